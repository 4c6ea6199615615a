#pragma once
#include <QString>
#include <QTextBrowser>

// A rich-text view of a text that came from a book or a peer. Such a text may name any path, device, program
// resource or address as a picture or a style sheet; a stock QTextBrowser would read whatever it names (a
// device or a FIFO without end). This one loads nothing by itself: a picture is shown only when it is a file of
// the folder it is handed (the record's own attachments), and every other resource is an empty one.
class SealedTextBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    // Deeper nesting than a written text ever has costs the layout more than in proportion.
    static constexpr int maxNesting = 200;
    static constexpr qint64 maxPictureBytes = 32 * 1024 * 1024;

    explicit SealedTextBrowser(QWidget* parent = nullptr);

    // The folder whose files the text may show as pictures, by their file names; empty: none.
    void setPictureFolder(const QString& folder);
    // The text as rich text, or as it stands when its markup nests deeper than `maxNesting`.
    void showHtml(const QString& html);

    // The deepest nesting of elements in `html`, counted no further than `limit` and one.
    static int nestingDepth(const QString& html, int limit);

    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString pictureFolder;
};

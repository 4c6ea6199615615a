#pragma once
#include <QHash>
#include <QImage>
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
    // A picture larger than a screen shows no more than its corner, and a small file may declare any size: a
    // picture of more pixels than this (8192 x 4096), or whose decoding would take more bytes, is not decoded.
    static constexpr qint64 maxPicturePixels = 8192LL * 4096;
    static constexpr qint64 maxPictureDecodedBytes = 160LL * 1024 * 1024;
    // What all the pictures of one text may hold together: each is decoded once however often the text names it.
    static constexpr qint64 maxShownPictureBytes = 256LL * 1024 * 1024;

    explicit SealedTextBrowser(QWidget* parent = nullptr);

    // The folder whose files the text may show as pictures, by their file names; empty: none.
    void setPictureFolder(const QString& folder);
    // The text as rich text, or as it stands when its markup nests deeper than `maxNesting`; a text that holds an
    // overlong word is wrapped anywhere (wrapModeFor).
    void showHtml(const QString& html);

    // The deepest nesting of elements in `html`, counted no further than `limit` and one.
    static int nestingDepth(const QString& html, int limit);

    QVariant loadResource(int type, const QUrl& name) override;

private:
    // The file's picture when it is one this view may decode, within what the text's pictures may still take.
    QImage decodedPicture(const QString& path, qint64 budget) const;

    QString pictureFolder;
    // The pictures decoded, by file name: a text that names one picture many times holds it once.
    QHash<QString, QImage> pictures;
    qint64 picturesBytes = 0;
};

#pragma once
#include <QListWidget>
#include <QStringList>

// The icon list of the attached-files box. Files dragged onto it from the desktop are handed on by their
// local paths; other drags are not taken.
class fileListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit fileListWidget(QWidget* parent);

    // The local files a drag carries, in its order; addresses that name no local file are left out.
    static QStringList localPathsOf(const QMimeData* data);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

signals:
    void FilesDropped(QStringList filePathes);
};

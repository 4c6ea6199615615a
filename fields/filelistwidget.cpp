/*
 * Takes file drags from the desktop by a single test, localPathsOf(), which enter, move and drop
 * each run on the event's data: at least one path accepts the proposed action, none ignores the
 * event, and a drop then emits the paths without adding rows itself.
 */
#include "filelistwidget.h"
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

fileListWidget::fileListWidget(QWidget* parent) : QListWidget(parent)
{
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

QStringList fileListWidget::localPathsOf(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        // Two files dragged with a web link yield two paths and are taken; the link alone yields
        // none and is refused.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    return paths;
}

void fileListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (localPathsOf(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void fileListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (localPathsOf(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void fileListWidget::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPathsOf(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit FilesDropped(paths);
}

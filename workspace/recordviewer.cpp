#include "recordviewer.h"

recordViewer::recordViewer(QWidget* parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("recordViewer"));
    resize(initialWidth, initialHeight);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // A closed viewer is of no further use; the form would otherwise keep every one it opened.
    setAttribute(Qt::WA_DeleteOnClose);
}

#include "dialogtitle.h"
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

void DialogTitle::widenToFit(QWidget* window)
{
    // Title bars mostly show their text in bold.
    QFont font = window->font();
    font.setBold(true);
    const int needed = QFontMetrics(font).horizontalAdvance(window->windowTitle()) + titleBarRoom;
    if (window->width() < needed)
        window->resize(needed, window->height());
}

#include "modaleventslist.h"
#include "translator.h"
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

modalEventsList::modalEventsList(QWidget* parent) : EventsListBase(parent)
{
    setObjectName(QStringLiteral("modalEventsList"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(uSingleton<Translator>::instance()->tr(QStringLiteral("Events")));
    auto* layout = new QVBoxLayout(this);
    list = new QListWidget(this);
    layout->addWidget(list);
}

void modalEventsList::placeOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    move(area.right() - screenRightGap - frame.width(), area.bottom() - screenBottomGap - frame.height());
}

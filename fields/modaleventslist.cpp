#include "modaleventslist.h"
#include "shell/translator.h"
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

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

void modalEventsList::setEvents(const QHash<QString, eventRecord>& events)
{
    QList<eventRecord> ordered = events.values();
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const eventRecord& a, const eventRecord& b) { return a.eventTime < b.eventTime; });
    list->clear();
    for (const eventRecord& event : qAsConst(ordered)) {
        const QString when = event.eventTime.toString(
            event.hasTime ? QStringLiteral("dd.MM.yyyy HH:mm") : QStringLiteral("dd.MM.yyyy"));
        list->addItem(when + QStringLiteral("  ") + event.bookName + QStringLiteral("  ") + event.comment);
    }
}

#pragma once
#include "shell/mainwindowparts.h"

class QListWidget;

// The window of due reminders. It lists nothing until the reminders of the books are gathered.
class modalEventsList : public EventsListBase
{
    Q_OBJECT
public:
    explicit modalEventsList(QWidget* parent);

    void placeOnScreen() override;
    // One line per due reminder, ordered by event time.
    void setEvents(const QHash<QString, eventRecord>& events) override;

    static constexpr int screenRightGap = 20;
    static constexpr int screenBottomGap = 50;

private:
    QListWidget* list;
};

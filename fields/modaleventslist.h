#pragma once
#include "bookstore/eventrecord.h"
#include "shell/mainwindowparts.h"
#include <QDateTime>
#include <QMultiMap>

class MainWindow;
class WindowServices;
namespace Ui {
class modalEventsList;
}

// The window of the due reminders of all books, in the order of their event times. It never touches a
// book: Open and Disable are the main window's to carry out, and the window hands back the new set.
class modalEventsList : public EventsListBase
{
    Q_OBJECT
public:
    // The parent is the main window, which the rows' buttons call back.
    explicit modalEventsList(QWidget* parent);
    ~modalEventsList() override;

    // Bottom right of the screen's available area.
    void placeOnScreen() override;
    // Replaces every row; without reminders the window closes.
    void setEvents(const QHash<QString, eventRecord>& events) override;

    static constexpr int screenRightGap = 20;
    static constexpr int screenBottomGap = 50;
    // More rows than this scroll.
    static constexpr int visibleRows = 9;
    static constexpr int minimumWidth = 300;

public slots:
    void openEventClicked(QString bookName, int recid);
    void disableEventClicked(QString bookName, int recid, int fieldSeq);

private:
    void rebuild();
    void addItem(const eventRecord& event);

    Ui::modalEventsList* ui;
    MainWindow* mainWindow;
    // The window's messages, overlay, settings and folders; null without a window.
    WindowServices* services;
    QMultiMap<QDateTime, eventRecord> events;
    int itemHeight = 0;
    int itemWidth = 0;
};

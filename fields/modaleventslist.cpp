/*
 * Shows a list of reminders as rows in a dialog at the screen's bottom right. A new set of events
 * goes into a map sorted by time, from which the rows are built afresh. Each build also measures
 * the rows, sizes the window from that and then places it. Clicks in a row are passed on to the
 * main window, and the list itself stays as it is until it is given a new set.
 */
#include "modaleventslist.h"
#include "ctrleventitem.h"
#include "shell/mainwindow.h"
#include "shell/usefulfunctions.h"
#include "shell/windowservices.h"
#include "storage/textlookup.h"
#include "ui_modaleventslist.h"
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayoutItem>
#include <QScreen>

modalEventsList::modalEventsList(QWidget* parent)
    : EventsListBase(parent)
    , ui(new Ui::modalEventsList)
    , mainWindow(qobject_cast<MainWindow*>(parent))
    , services(mainWindow ? &mainWindow->services() : nullptr)
{
    // The title is translated after this call, which is what sets it from the form.
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(TextLookup::tr(windowTitle()));
    adjustSize();
}

modalEventsList::~modalEventsList()
{
    delete ui;
}

void modalEventsList::placeOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The available size, counted from the screen's own corner: with the task bar at the top or left the
    // window simply sits that much further from the bottom right.
    const QRect area = screen->availableGeometry();
    const QPoint origin = screen->geometry().topLeft();
    move(origin.x() + area.width() - width() - screenRightGap, origin.y() + area.height() - height() - screenBottomGap);
}

void modalEventsList::setEvents(const QHash<QString, eventRecord>& bookEvents)
{
    events.clear();
    // The hash has no useful order, so the map sorts by time; as a multimap it keeps reminders
    // that share a time.
    for (auto it = bookEvents.cbegin(); it != bookEvents.cend(); ++it)
        events.insert(it->eventTime, *it);
    if (events.isEmpty())
        close();
    rebuild();
}

void modalEventsList::rebuild()
{
    itemHeight = 0;
    itemWidth = 0;
    QLayoutItem* old;
    // takeAt gives up the layout item but not its widget, so both are disposed of here. The
    // trailing stretch has no widget.
    while ((old = ui->vl_Events->takeAt(0)) != nullptr) {
        // A row's own button may be what asked for this rebuild: the row goes when that click is over.
        if (QWidget* row = old->widget()) {
            // Until the event loop deletes it, the row is still a child of the window and would
            // stay visible.
            row->hide();
            row->deleteLater();
        }
        delete old;
    }
    for (const eventRecord& event : qAsConst(events))
        addItem(event);
    ui->vl_Events->addStretch(1);
    adjustSize();
    usefulFunctions::instance()->styleLayout(ui->vl_Main);
    itemHeight += ui->vl_Events->spacing();
    if (itemHeight == 0)
        return;
    setMinimumHeight(itemHeight);
    setMaximumHeight(visibleRows * itemHeight);
    // With 40 pixels a row including spacing, 3 events give 120 and 12 events give 360, the height
    // of nine rows.
    const int height = qBound(itemHeight, events.size() * itemHeight, visibleRows * itemHeight);
    resize(qMax(itemWidth, minimumWidth), height);
    // Comes after the resize, as the position is worked out from the window's final size.
    placeOnScreen();
}

void modalEventsList::addItem(const eventRecord& event)
{
    QSize icon = services ? services->settings().iconSize : QSize();
    // Without services the size is a default QSize, which is invalid, so the icon follows the
    // font's height.
    if (!icon.isValid()) {
        const int side = QFontMetrics(font()).height() + Settings::iconPadding;
        icon = QSize(side, side);
    }
    auto* row = new ctrlEventItem(this, event, icon.width(), icon.height());
    connect(row, &ctrlEventItem::Open, this, &modalEventsList::openEventClicked);
    connect(row, &ctrlEventItem::Disable, this, &modalEventsList::disableEventClicked);
    row->adjustSize();
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    row->setFixedHeight(row->height());
    itemHeight = row->height();
    itemWidth = row->width();
    ui->vl_Events->addWidget(row);
}

void modalEventsList::openEventClicked(QString bookName, int recid)
{
    if (mainWindow)
        mainWindow->openBook(bookName, recid, false);
}

void modalEventsList::disableEventClicked(QString bookName, int recid, int fieldSeq)
{
    if (mainWindow)
        mainWindow->disableEvent(bookName, recid, fieldSeq);
}

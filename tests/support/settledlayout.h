#pragma once
#include <QApplication>
#include <QEvent>
#include <QRect>
#include <QVector>
#include <QWidget>

namespace SettledLayout {

// The place of every widget under `top`, in the order findChildren gives.
inline QVector<QRect> places(const QWidget* top)
{
    QVector<QRect> rects { top->geometry() };
    for (const QWidget* child : top->findChildren<QWidget*>())
        rects << child->geometry();
    return rects;
}

// Runs the layout requests and deletions the event loop holds until no widget under `top` moves. A pane lays out new
// rows through posted events, nested layouts each in a pass of their own, and a pass of a loaded machine's event loop
// that runs out of time leaves the rest; so no fixed wait is sure to see the rows in place. Whether the places
// settled within `passes`.
inline bool settle(QWidget* top, int passes = 100)
{
    QVector<QRect> before = places(top);
    for (int pass = 0; pass < passes; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        // Rows the pane replaced go too, so that a name finds the row in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVector<QRect> after = places(top);
        if (after == before)
            return true;
        before = std::move(after);
    }
    return false;
}

} // namespace SettledLayout

#pragma once
#include <QDialog>

// A separate window of a record, opened beside the main window without blocking it. It shows nothing yet.
class recordViewer : public QDialog
{
    Q_OBJECT
public:
    explicit recordViewer(QWidget* parent);

    static constexpr int initialWidth = 400;
    static constexpr int initialHeight = 300;
};

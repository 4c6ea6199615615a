#pragma once
#include <QWidget>

class MainWindow;

// The home page. It shows the page built into the program.
class sdiPromo : public QWidget
{
    Q_OBJECT
public:
    explicit sdiPromo(MainWindow* parent);
};

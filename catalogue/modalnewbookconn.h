#pragma once
#include <QDialog>

class Ui_modalNewBookConn;

// The choice of a new entry of the catalogue. Only a new book can be chosen: connections to other computers'
// books are shown, but not created here.
class modalNewBookConn : public QDialog
{
    Q_OBJECT
public:
    explicit modalNewBookConn(QWidget* parent);
    ~modalNewBookConn() override;

    static constexpr int choiceIconSide = 40;

signals:
    void NewBook();

public slots:
    void btnBookClicked();

private:
    Ui_modalNewBookConn* ui;
};

#pragma once
#include "shell/mainwindowparts.h"

class MainWindow;
class QLabel;

// The form of an open book. For now it shows which book is open; the tree and the field frame follow.
class formBook : public BookFormPage
{
    Q_OBJECT
public:
    formBook(MainWindow* parent, QString bookName, int passwordProtected, int recId, int openEdit);

    void response(int code, QByteArray data) override;
    void loadBook() override;
    bool gotoRecord(int recId) override;
    void reloadRecord() override;
    void closeThumbnailDb() override;
    void applyIconSizes() override;

    QString bookName;

private:
    MainWindow* mainWindow;
    QLabel* title;
};

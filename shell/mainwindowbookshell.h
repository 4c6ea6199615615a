#pragma once
#include "bookstore/bookshell.h"

class MainWindow;

// The book store's way to the main window: its translator, book folders, message boxes, busy overlay and
// "log" setting. Installed for the window's life, so book-store messages reach the user instead of vanishing.
class MainWindowBookShell : public BookShell
{
public:
    explicit MainWindowBookShell(MainWindow* window);
    ~MainWindowBookShell() override;

    QString bookDir(const QString& bookName, bool create) const override;
    void showMessage(MessageKind kind, const QString& title, const QString& text) override;
    void showProgress() override;
    void setProgressText(const QString& text) override;
    void hideProgress() override;
    void stillWorking() override;
    bool isLogOn() const override;
    QString programDir() const override;

private:
    MainWindow* window;
};

#pragma once
#include "windowservices.h"

class MainWindow;

// The main window's answers to the book session classes: its own message boxes, dialogs and overlay, all
// run through MainWindow::execDialog so that tests can answer them.
class MainWindowServices : public WindowServices
{
public:
    explicit MainWindowServices(MainWindow* window);

    void messageBox(const QString& title, const QString& text, int kind) override;
    void showMessage(const QString& text, int kind) override;
    int choiceBox(const QString& title, const QString& text, QMessageBox::Icon icon, const QStringList& buttonTexts,
        int escapeIndex = -1) override;
    using WindowServices::askPassword;
    bool askPassword(bool showChangeNote, const QString& refusal, QString* password) override;
    void showProgress(bool white) override;
    void setProgressText(const QString& text) override;
    void hideProgress() override;
    bool isProgressShown() const override;
    void showHome() override;
    void setProgramTitle() override;
    void requestAttention() override;
    void showNotice(const QString& text, const QPoint& rightTop, int ms) override;
    void trace(const QString& line) override;

private:
    MainWindow* window;
};

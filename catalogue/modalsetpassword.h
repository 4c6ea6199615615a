#pragma once
#include <QDialog>
#include <QString>

class BookSession;
class MainWindow;
class QCloseEvent;
class panelProgress;
class Ui_modalSetPassword;
class WindowServices;

// Sets, changes or removes a book's password once the caller has proven the present one (empty for a book
// without one). An empty new password removes it. While the password is hidden it must be typed twice.
class modalSetPassword : public QDialog
{
    Q_OBJECT
public:
    modalSetPassword(MainWindow* mainWindow, QString bookName, QString currentPassword, QWidget* parent);
    ~modalSetPassword() override;

    static constexpr int focusDelayMs = 100;
    // How long the overlay may take to fade in before the change begins.
    static constexpr int fadeInMs = 150;

    // A change under way holds the dialog: it goes only once the book is in its new state.
    void reject() override;

public slots:
    void passwordConfirmEdited();
    void showPassChanged();
    void btnSetClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool isPasswordShown() const;
    void showOverlay();
    void hideOverlay();
    // Inside the change: the overlay keeps fading in and the window paints, while the user's input waits.
    void goOnWorking();

    Ui_modalSetPassword* ui;
    MainWindow* window;
    panelProgress* progress;
    bool isWorking = false;
    WindowServices& services;
    BookSession& session;
    QString bookName;
    QString currentPassword;
};

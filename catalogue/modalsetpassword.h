#pragma once
#include <QDialog>
#include <QString>

class BookSession;
class MainWindow;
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

public slots:
    void passwordConfirmEdited();
    void showPassChanged();
    void btnSetClicked();

private:
    bool isPasswordShown() const;
    void showOverlay();
    void hideOverlay();

    Ui_modalSetPassword* ui;
    panelProgress* progress;
    WindowServices& services;
    BookSession& session;
    QString bookName;
    QString currentPassword;
};

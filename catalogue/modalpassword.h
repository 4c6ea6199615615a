#pragma once
#include "shell/mainwindowparts.h"

class Ui_modalPassword;

// Asks for the password of a book whose database does not open without one. The caller asks again with a new
// dialog while the password is wrong.
class modalPassword : public PasswordDialogBase
{
    Q_OBJECT
public:
    // `showChangeNote` adds the note that the present password is needed before it can be changed.
    modalPassword(QWidget* parent, bool showChangeNote);
    ~modalPassword() override;

    QString password() const override;
    void showRefusal(const QString& text) override;

    static constexpr int focusDelayMs = 100;

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    void btnOkClicked();
    void btnCancelClicked();

private:
    Ui_modalPassword* ui;
};

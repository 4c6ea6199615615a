#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "shell/mainwindowparts.h"

// The window's password question for the shell's own tests, which cannot build the catalogue's dialog: the
// test's dialog answerer types with setTextValue and accepts or rejects it.
class PasswordDialogDouble : public PasswordDialogBase
{
    Q_OBJECT
public:
    PasswordDialogDouble(QWidget* parent, bool showChangeNote);
    QString password() const override;
    void setTextValue(const QString& text);

    bool showsChangeNote;

private:
    QString typed;
};

/*
 * Keeps the password in memory without an input field: password() returns the last text given to
 * setTextValue, empty until then.
 */
#include "passworddialogdouble.h"

PasswordDialogDouble::PasswordDialogDouble(QWidget* parent, bool showChangeNote)
    : PasswordDialogBase(parent), showsChangeNote(showChangeNote)
{ }

QString PasswordDialogDouble::password() const
{
    return typed;
}

void PasswordDialogDouble::setTextValue(const QString& text)
{
    typed = text;
}

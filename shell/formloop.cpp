#include "formloop.h"
#include "mainwindowparts.h"
#include "sizesavingdialog.h"
#include <QDialog>
#include <QDrag>
#include <QList>

FormLoop::FormLoop(const QObject* owner) : form(formOf(owner))
{
    hasForm = !form.isNull();
    if (form)
        ++form->runningLoops;
}

FormLoop::~FormLoop()
{
    if (form)
        --form->runningLoops;
}

bool FormLoop::isKept() const
{
    return !hasForm || (form && form->isBookHeld());
}

BookFormPage* FormLoop::formOf(const QObject* object)
{
    for (const QObject* up = object; up; up = up->parent()) {
        if (const auto* found = qobject_cast<const BookFormPage*>(up))
            return const_cast<BookFormPage*>(found);
    }
    return nullptr;
}

bool FormLoop::isRunning(const BookFormPage* form)
{
    // Qt deletes a drag object only once its loop has returned.
    return form->runningLoops > 0 || !form->findChildren<QDrag*>().isEmpty();
}

void FormLoop::endAll(BookFormPage* form)
{
    // A pop-up is on top of whatever opened it, a dialog's list on the dialog.
    sizeSavingDialog::closePopupsOf(form);
    // The innermost first, as the user would close them; the end of one may delete another (one deleted on
    // closing, a handler of its end).
    QList<QPointer<QDialog>> shown;
    for (QDialog* dialog : form->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            shown.prepend(dialog);
    }
    for (const QPointer<QDialog>& dialog : qAsConst(shown)) {
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
    if (!form->findChildren<QDrag*>().isEmpty())
        QDrag::cancel();
}

#pragma once
#include <QPointer>

class BookFormPage;
class QObject;

// A loop of its own that code of an open book's form waits in: a dialog's, a menu's or a drag's exec(), or the
// wait of a dialog about to run. The window may leave the book meanwhile (another book opened from the due-events list,
// the book's connection ended): it then ends the loop without saving anything, and keeps the form until every such loop
// has returned, so that the code below one never goes on in a deleted form.
class FormLoop
{
public:
    // Counts a loop of the book form that holds `owner` (the form itself, one of its widgets, or a dialog or menu
    // of theirs) for as long as this lives; a loop of no form counts nowhere.
    explicit FormLoop(const QObject* owner);
    ~FormLoop();
    FormLoop(const FormLoop&) = delete;
    FormLoop& operator=(const FormLoop&) = delete;

    // Whether the window still holds the form's book: the form is there, and its book neither closed nor left for
    // another. A loop of no form is always kept.
    bool isKept() const;

    // The book form that holds `object`, if any.
    static BookFormPage* formOf(const QObject* object);
    // Whether code of the form waits below a loop of its own: a counted one, or a drag that one of its widgets
    // starts by itself (a selected text's), whose loop Qt runs inside the widget's own mouse handling, where
    // nothing counts it.
    static bool isRunning(const BookFormPage* form);
    // Ends whatever the form has up, as if the user had given each up: its pop-ups (menus, lists, suggestions) are
    // closed, its dialogs rejected and its drag cancelled. The loops return as the stack unwinds.
    static void endAll(BookFormPage* form);

private:
    QPointer<BookFormPage> form;
    bool hasForm = false;
};

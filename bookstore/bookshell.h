#pragma once
#include <QString>

// What the book store needs of the program around it: book folders, messages, the busy overlay,
// the "log" setting and the program folder. The main window installs its own implementation; until then (and
// in tests without a window) the default one answers: no messages, no overlay, folders under the program folder.
class BookShell
{
public:
    // Message kinds as the main window knows them.
    enum MessageKind { Error = 0, Warning = 1, Information = 2, Alert = 4 };

    virtual ~BookShell();

    // Folder of a book by name in the books folder; created when `create` is true and it is missing. A missing
    // folder is returned as the path it would have; an empty path for an empty name.
    virtual QString bookDir(const QString& bookName, bool create) const;
    virtual void showMessage(MessageKind kind, const QString& title, const QString& text);
    virtual void showProgress();
    virtual void setProgressText(const QString& text);
    virtual void hideProgress();
    // Called at short intervals inside long work under the overlay: the window repaints meanwhile.
    virtual void stillWorking();
    // The program setting "log": whether diagnostic lines are written to trace logs.
    virtual bool isLogOn() const;
    // Program folder: BookFolder::programFolder(), the same folder the window uses.
    virtual QString programDir() const;

    // The installed shell, or the default one; never null.
    static BookShell* instance();
    // Installs `shell` (not owned); null goes back to the default.
    static void install(BookShell* shell);
};

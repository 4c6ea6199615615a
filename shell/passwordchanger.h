#pragma once
#include "bookstore/attachedfiles.h"
#include <QString>
#include <QStringList>
#include <functional>

class BookOpener;

// Sets, changes or removes a book's password. The encrypted driver does the key work while opening; a book
// that gets a password also takes its attached files from the folder "_files" into its own tables, so that
// they are encrypted with it, and one that loses it gives them back to the folder.
class PasswordChanger
{
public:
    static constexpr int settlePauseMs = 100;

    explicit PasswordChanger(BookOpener& opener);

    // Proves that the user knows the book's current password, asking for it while it is wrong (the question
    // then says so); false when the book has no database, no password opens it, or the user gives up.
    bool proveCurrentPassword(const QString& name, QString* currentPassword);

    // `failed` gets what went wrong on the way: files that were not moved, or why the key could not change. A disk
    // without the room the change needs changes nothing, and `failed` says how much is needed. `progress` hears of
    // the files as they move.
    bool changeBookPassword(const QString& name, const QString& oldPassword, const QString& newPassword,
        QStringList* failed, const AttachedFiles::Progress& progress = AttachedFiles::Progress());

    // The bytes a change needs free on the book's disk: the key change keeps an undo copy of the whole database until
    // it stands, then the files move one at a time, each in both places for a moment (into the tables under a
    // password; out of them without one, where the database keeps its size until it is cleaned); with a margin.
    qint64 neededBytes(const QString& name, bool isProtectedAfter) const;

    // Closes the book (with its reminders and routing state) before the change; the bare connection when unset.
    std::function<void(const QString& name)> closeBook;
    int pauseMs = settlePauseMs;

private:
    BookOpener& opener;
};

#pragma once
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

    // `failed` gets what went wrong on the way: files that were not moved, or why the key could not change.
    bool changeBookPassword(
        const QString& name, const QString& oldPassword, const QString& newPassword, QStringList* failed);

    // Closes the book (with its reminders and routing state) before the change; the bare connection when unset.
    std::function<void(const QString& name)> closeBook;
    int pauseMs = settlePauseMs;

private:
    BookOpener& opener;
};

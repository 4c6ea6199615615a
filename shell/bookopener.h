#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>

class WindowServices;

// Opens the books kept on this computer in this process: finds a book's folder and kind, opens its
// database through the encrypted driver with or without its password, asks for the password until it is
// right or the user gives up, and brings the schema up to date.
class BookOpener
{
public:
    enum class OpenResult { Opened, Cancelled, Failed };
    // What the first bytes of a database file say it is, before any key is tried: a plain database (an empty
    // file is a new one), a page-encrypted one whose header and size fit, or something no password opens.
    enum class FileShape { Plain, PageEncrypted, NotADatabase };

    // The kind of a book whose folder is missing; other kinds are those of BookFolder::BookKind.
    static constexpr int unknownKind = -1;

    explicit BookOpener(WindowServices& window);
    // The same opener, asking and telling through `asker` (whose boxes are a book form's own dialogs) in place of
    // the services it was made with.
    BookOpener askingThrough(WindowServices& asker) const;

    QString bookFolder(const QString& name) const;
    QString databasePath(const QString& name) const;
    QString settingsPath(const QString& name) const;

    int bookType(const QString& name) const;
    // False for a missing folder (silently) and for a book whose database lies on another computer's disk.
    bool checkLocalBookDrive(const QString& name);

    // Opens the book's connection with `password` and proves it with the checking statements.
    QSqlDatabase openBookDatabase(const QString& name, bool* ok, const QString& password, bool showErrors = false,
        bool closeAfter = false, bool acceptOpen = false);
    // First without a password, then asking for it; on success `db` is the open connection and
    // `passwordProtected` tells whether a password was needed. The user is told of a missing database and
    // of a schema that cannot be made.
    OpenResult openInProcess(const QString& name, QSqlDatabase* db, bool* passwordProtected);
    // For a book that did not open without a password: asks for it until the book opens, the user gives up,
    // or it is plain that no password opens it (the user is told why). A wrong password is asked again, the
    // dialog saying it was wrong. On success `db` is the open connection and `password` the one that fit.
    // `shownName` names the book in what the user is told, where `name` is not one the user knows.
    OpenResult openWithPassword(const QString& name, bool showChangeNote, QSqlDatabase* db, QString* password,
        const QString& shownName = QString());
    // Opens the book without a password, else as openWithPassword does; `password` stays empty for a book
    // that needs none.
    OpenResult openAskingPassword(const QString& name, bool showChangeNote, QSqlDatabase* db, QString* password,
        const QString& shownName = QString());
    static FileShape fileShape(const QString& path);
    // Closes and removes the book's connection, if any.
    void closeConnection(const QString& name);

    QString booksPath;
    // Whether the last failed openBookDatabase failed because another connection (another program, as a
    // rule) holds the database, rather than for a wrong or missing password.
    bool isBusyFailure = false;
    // Whether the last failed openBookDatabase got through the driver's open (with a key, the key fit the
    // file) and failed only the checking statements.
    bool isCheckFailure = false;
    // Whether the last openBookDatabase() opened the book but could not bring its tables up to date.
    bool isUpgradeFailure = false;
    // The statements that prove an open: they read the file (so they fail on a protected book opened
    // without its password) and take the write lock for a moment (so they fail while another program
    // holds the book). Kept enciphered, deciphered just before use.
    static QStringList defaultCheckStatements();
    static QString decipherStored(const QString& stored);
    std::function<QString(const QString& stored)> decipher;
    QStringList storedCheckStatements = defaultCheckStatements();

    static const char* const driverName;
    static const char* const busyTimeoutOption;
    // The connect options of every book opened here; tests shorten the wait for a book another program holds.
    QString connectOptions = QLatin1String(busyTimeoutOption);

    // Tells the user that another program holds the book.
    void showBusyMessage();
    // Tells the user that the book's file is damaged or no book database at all.
    void showNotABookMessage(const QString& name);

private:
    bool passesChecks(QSqlDatabase& db);

    WindowServices* window;
};

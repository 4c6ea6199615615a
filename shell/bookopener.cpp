#include "bookopener.h"
#include "bookconnection.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "booktext.h"
#include "encipheredtexts.h"
#include "platform.h"
#include "stringcipher.h"
#include "usefulfunctions.h"
#include "windowservices.h"
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

const char* const BookOpener::driverName = "KSQLITE";
const char* const BookOpener::busyTimeoutOption = "QSQLITE_BUSY_TIMEOUT=2000;";

BookOpener::BookOpener(WindowServices& window) : window(window) { }

QStringList BookOpener::defaultCheckStatements()
{
    return { QLatin1String(EncipheredTexts::bookCheck1), QLatin1String(EncipheredTexts::bookCheck2),
        QLatin1String(EncipheredTexts::bookCheck3) };
}

QString BookOpener::decipherStored(const QString& stored)
{
    if (usefulFunctions* utility = uSingleton<usefulFunctions>::instance())
        return utility->cipher.decryptText(stored);
    // Tools and tests that build no utility singleton use a cipher under the same key.
    StringCipher cipher((quint64(EncipheredTexts::keyHigh) << 32) | EncipheredTexts::keyLow);
    return cipher.decryptText(stored);
}

QString BookOpener::bookFolder(const QString& name) const
{
    return booksPath + '/' + name;
}

QString BookOpener::databasePath(const QString& name) const
{
    return bookFolder(name) + '/' + BookFolder::databaseFile;
}

QString BookOpener::settingsPath(const QString& name) const
{
    return bookFolder(name) + '/' + BookFolder::settingsFile;
}

int BookOpener::bookType(const QString& name) const
{
    if (name.isEmpty() || !QFileInfo(bookFolder(name)).isDir())
        return unknownKind;
    return BookFolder::kind(bookFolder(name));
}

// Windows compares the drive letter with those of the local disks; here the file system of the book folder
// tells whether it is local.
bool BookOpener::checkLocalBookDrive(const QString& name)
{
    if (name.isEmpty() || !QFileInfo(bookFolder(name)).isDir())
        return false;
    if (Platform::isLocalPath(bookFolder(name)))
        return true;
    window.showMessage(BookText::tr("Cannot connect to local book on another computer."), WindowServices::ErrorMessage);
    return false;
}

bool BookOpener::passesChecks(QSqlDatabase& db) const
{
    QSqlQuery query(db);
    for (const QString& stored : storedCheckStatements) {
        const QString statement = decipher ? decipher(stored) : decipherStored(stored);
        if (statement.isEmpty() || !query.exec(statement))
            return false;
    }
    return true;
}

QSqlDatabase BookOpener::openBookDatabase(
    const QString& name, bool* ok, const QString& password, bool showErrors, bool closeAfter, bool acceptOpen)
{
    Q_UNUSED(showErrors)
    *ok = false;
    const QString connection = BookConnection::name(name);
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false) : QSqlDatabase();
    if (name.isEmpty() || !QFileInfo(bookFolder(name)).isDir())
        return db;
    if (db.isValid() && db.isOpen()) {
        if (acceptOpen || db.password() == password) {
            *ok = true;
            return db;
        }
        closeConnection(name);
        db = QSqlDatabase();
    }
    // The driver creates a missing file on open; only the catalogue's creation of a book may make one.
    if (!QFileInfo(databasePath(name)).isFile())
        return db;
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QLatin1String(driverName), connection);
        db.setDatabaseName(databasePath(name));
    }
    db.setConnectOptions(connectOptions);
    db.setPassword(password);
    if (!db.open()) {
        db.setConnectOptions(QString());
        return db;
    }
    if (!passesChecks(db)) {
        db = QSqlDatabase();
        closeConnection(name);
        return db;
    }
    bookDb::upgradeTables(db);
    *ok = true;
    if (closeAfter) {
        db = QSqlDatabase();
        closeConnection(name);
    }
    return db;
}

BookOpener::OpenResult BookOpener::openInProcess(const QString& name, QSqlDatabase* db, bool* passwordProtected)
{
    *passwordProtected = false;
    if (!QFileInfo(databasePath(name)).isFile()) {
        window.showMessage(BookText::tr("The database of book %1 is missing.").arg(name), WindowServices::ErrorMessage);
        return OpenResult::Failed;
    }
    bool ok = false;
    *db = openBookDatabase(name, &ok, QString());
    while (!ok) {
        QString password;
        if (!window.askPassword(false, &password)) {
            *db = QSqlDatabase();
            closeConnection(name);
            return OpenResult::Cancelled;
        }
        *db = openBookDatabase(name, &ok, password);
        *passwordProtected = true;
    }
    // A book whose tables cannot be made would show a broken form; bookDb has told the user why.
    if (!bookDb::createTables(*db)) {
        *db = QSqlDatabase();
        closeConnection(name);
        return OpenResult::Failed;
    }
    bookDb::upgradeTables(*db);
    return OpenResult::Opened;
}

void BookOpener::closeConnection(const QString& name)
{
    const QString connection = BookConnection::name(name);
    if (!QSqlDatabase::contains(connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

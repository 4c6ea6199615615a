#include "bookopener.h"
#include "bookconnection.h"
#include "bookstore/attachedfiles.h"
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "encipheredtexts.h"
#include "platform.h"
#include "storage/pagecodec.h"
#include "storage/textlookup.h"
#include "stringcipher.h"
#include "usefulfunctions.h"
#include "windowservices.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <sqlite3.h>

const char* const BookOpener::driverName = "KSQLITE";
const char* const BookOpener::busyTimeoutOption = "QSQLITE_BUSY_TIMEOUT=2000;";

namespace {
constexpr int openerPrimaryCodeMask = 0xff;

// SQLite's busy and locked codes (in any of their extended forms): another connection holds the database.
bool openerIsBusy(const QSqlError& error)
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber) & openerPrimaryCodeMask;
    return isNumber && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}
} // namespace

BookOpener::BookOpener(WindowServices& window) : window(&window) { }

BookOpener BookOpener::askingThrough(WindowServices& asker) const
{
    BookOpener opener(*this);
    opener.window = &asker;
    return opener;
}

QStringList BookOpener::defaultCheckStatements()
{
    return { QLatin1String(EncipheredTexts::bookCheck1), QLatin1String(EncipheredTexts::bookCheck2),
        QLatin1String(EncipheredTexts::bookCheck3) };
}

QString BookOpener::decipherStored(const QString& stored)
{
    if (usefulFunctions* utility = usefulFunctions::instance())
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
    window->showMessage(
        TextLookup::tr("Cannot connect to local book on another computer."), WindowServices::ErrorMessage);
    return false;
}

void BookOpener::showBusyMessage()
{
    window->showMessage(TextLookup::tr("Database is used by another application."), WindowServices::ErrorMessage);
}

void BookOpener::showNotABookMessage(const QString& name)
{
    window->showMessage(
        TextLookup::tr(
            QStringLiteral("Book %1 cannot be opened: its database file is damaged or is not a book database."))
            .arg(name),
        WindowServices::ErrorMessage);
}

BookOpener::FileShape BookOpener::fileShape(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileShape::NotADatabase;
    const QByteArray head = file.read(PageCodec::storedFormBytes);
    switch (PageCodec::storedForm(reinterpret_cast<const unsigned char*>(head.constData()), head.size(), file.size())) {
    case PageCodec::StoredForm::Plain:
        return FileShape::Plain;
    case PageCodec::StoredForm::Encrypted:
        return FileShape::PageEncrypted;
    case PageCodec::StoredForm::NotADatabase:
        break;
    }
    return FileShape::NotADatabase;
}

bool BookOpener::passesChecks(QSqlDatabase& db)
{
    QSqlQuery query(db);
    for (const QString& stored : storedCheckStatements) {
        const QString statement = decipher ? decipher(stored) : decipherStored(stored);
        if (statement.isEmpty())
            return false;
        if (!query.exec(statement)) {
            isBusyFailure = openerIsBusy(query.lastError());
            isCheckFailure = !isBusyFailure;
            return false;
        }
    }
    return true;
}

QSqlDatabase BookOpener::openBookDatabase(
    const QString& name, bool* ok, const QString& password, bool showErrors, bool closeAfter, bool acceptOpen)
{
    Q_UNUSED(showErrors)
    *ok = false;
    isBusyFailure = false;
    isCheckFailure = false;
    isUpgradeFailure = false;
    const QString connection = BookConnection::name(name);
    QSqlDatabase db = QSqlDatabase::contains(connection) ? QSqlDatabase::database(connection, false) : QSqlDatabase();
    if (name.isEmpty() || !QFileInfo(bookFolder(name)).isDir())
        return db;
    if (db.isValid() && db.isOpen()) {
        if (acceptOpen || db.password() == password) {
            *ok = true;
            return db;
        }
        // This handle goes first: removing a connection that a handle still holds leaves it open.
        db = QSqlDatabase();
        closeConnection(name);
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
        isBusyFailure = openerIsBusy(db.lastError());
        db.setConnectOptions(QString());
        return db;
    }
    if (!passesChecks(db)) {
        db = QSqlDatabase();
        closeConnection(name);
        return db;
    }
    // An older book that cannot be brought up to date would show a broken form; bookDb has told the user why.
    if (!bookDb::upgradeTables(db)) {
        isUpgradeFailure = true;
        db = QSqlDatabase();
        closeConnection(name);
        return db;
    }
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
        window->showMessage(
            TextLookup::tr("The database of book %1 is missing.").arg(name), WindowServices::ErrorMessage);
        return OpenResult::Failed;
    }
    QString password;
    const OpenResult result = openAskingPassword(name, false, db, &password);
    if (result != OpenResult::Opened)
        return result;
    *passwordProtected = !password.isEmpty();
    // A book whose tables cannot be made would show a broken form; bookDb has told the user why.
    if (!bookDb::createTables(*db)) {
        *db = QSqlDatabase();
        closeConnection(name);
        return OpenResult::Failed;
    }
    if (!bookDb::upgradeTables(*db)) {
        *db = QSqlDatabase();
        closeConnection(name);
        return OpenResult::Failed;
    }
    // The attached files go where the book's kind keeps them, also those a move cut short left behind, before
    // anything lists them.
    const QStringList failed = AttachedFiles::settle(*db, QDir(bookFolder(name)).filePath(BookFolder::filesFolder),
        BookConnection::thumbsName(name), *passwordProtected);
    if (!failed.isEmpty())
        window->showMessage(failed.join(QLatin1Char('\n')), WindowServices::WarningMessage);
    return OpenResult::Opened;
}

BookOpener::OpenResult BookOpener::openAskingPassword(
    const QString& name, bool showChangeNote, QSqlDatabase* db, QString* password, const QString& shownName)
{
    password->clear();
    bool ok = false;
    *db = openBookDatabase(name, &ok, QString());
    if (ok)
        return OpenResult::Opened;
    // The handle of the failed attempt is let go first, so a failed check can remove the connection.
    *db = QSqlDatabase();
    return openWithPassword(name, showChangeNote, db, password, shownName);
}

BookOpener::OpenResult BookOpener::openWithPassword(
    const QString& name, bool showChangeNote, QSqlDatabase* db, QString* password, const QString& shownName)
{
    password->clear();
    // A password cannot help while another program holds the book, nor for a file that is no encrypted
    // book: the user would be asked again and again for a password that opens nothing.
    bool isHopeless = !isBusyFailure && fileShape(databasePath(name)) != FileShape::PageEncrypted;
    QString refusal;
    bool ok = false;
    while (!ok) {
        // The key fitted, and bookDb has told why the book could not be brought up to date.
        if (isUpgradeFailure) {
            *db = QSqlDatabase();
            closeConnection(name);
            return OpenResult::Failed;
        }
        if (isBusyFailure || isHopeless) {
            if (isBusyFailure)
                showBusyMessage();
            else
                showNotABookMessage(shownName.isEmpty() ? name : shownName);
            *db = QSqlDatabase();
            closeConnection(name);
            return OpenResult::Failed;
        }
        if (!window->askPassword(showChangeNote, refusal, password)) {
            *db = QSqlDatabase();
            closeConnection(name);
            return OpenResult::Cancelled;
        }
        *db = QSqlDatabase();
        *db = openBookDatabase(name, &ok, *password);
        // With a key that did not fit, the driver's open fails; one that fits but leaves the checks failing
        // opened a damaged file. No key at all (Open pressed on an empty field) opens any file and proves nothing.
        isHopeless = isCheckFailure && !password->isEmpty();
        refusal = TextLookup::tr(QStringLiteral("Wrong password. Try again."));
    }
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

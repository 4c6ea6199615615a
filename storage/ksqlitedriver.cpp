/*
 * Opens, keys, queries and closes SQLite connections for Qt's SQL classes. open reads the connect
 * options, gets a handle through PageCodec and prepares it; given a password, it then either
 * encrypts the database under it or proves it with a first read before any key change.
 * Transactions and schema lookups run as ordinary queries on results from createResult. close has
 * to release the statements of the driver's results before the handle goes, since the engine
 * refuses to close a connection while statements are alive.
 */
#include "ksqlitedriver.h"
#include "ksqliteconnectoptions.h"
#include "pagecodec.h"
#include "sqliteresult.h"
#include "textlookup.h"
#include "unicodeextension.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>
#include <mutex>

namespace {
const char* const ksqliteDriverName = "KSQLITE";
const char* const ksqlitePasswordTest = "SELECT count(*) FROM sqlite_master LIMIT 1";
constexpr int ksqliteErrorNumber = -1;

// The text is copied out of the engine. failOpen relies on that: its callers read the message
// first, and it then closes the handle the message came from.
QString ksqliteMessage(sqlite3* connection)
{
    return connection ? QString::fromUtf8(sqlite3_errmsg(connection)) : QString();
}

QSqlError ksqliteConnectionError(const QString& driverText, const QString& databaseText)
{
    return QSqlError(driverText, databaseText, QSqlError::ConnectionError, QString::number(ksqliteErrorNumber));
}

// Key bytes as stored files expect them: the UTF-8 form cut to as many bytes as the text has UTF-16 units.
QByteArray ksqliteKeyMaterial(const QString& text)
{
    return text.toUtf8().left(text.size());
}

// Inner quotes are doubled before the outer ones go on, so a"b becomes "a""b". A dot stays part of
// the name, unlike in escapeIdentifier.
QString ksqliteQuoted(QString name)
{
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

KSqliteDriver::KSqliteDriver(QObject* parent) : QSqlDriver(parent) { }

// The driver takes the handle over, and close ends it. The busy timeout and the Unicode functions
// are set up in open alone, so an adopted handle keeps what it came with.
KSqliteDriver::KSqliteDriver(sqlite3* connection, QObject* parent) : QSqlDriver(parent), connection(connection)
{
    setOpen(true);
    setOpenError(false);
}

KSqliteDriver::~KSqliteDriver()
{
    // A driver deleted while open would leave its connection and its file lock behind.
    close();
    // close returns early on a driver that is not open, so results still listed are released here
    // as well.
    for (SQLiteResult* result : qAsConst(results))
        result->releaseStatement();
}

// Features not listed are refused, and Qt does without them: lacking QuerySize, for instance,
// QSqlQuery::size gives -1.
bool KSqliteDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case SimpleLocking:
    case LowPrecisionNumbers:
    case FinishQuery:
        return true;
    default:
        return false;
    }
}

// Puts the driver back to closed, whether or not the engine handed out a handle before it failed.
// The result is always false, so open can return it directly.
bool KSqliteDriver::failOpen(const QString& driverText, const QString& databaseText)
{
    setLastError(ksqliteConnectionError(driverText, databaseText));
    if (connection) {
        sqlite3_close(connection);
        connection = nullptr;
    }
    setOpen(false);
    setOpenError(true);
    return false;
}

bool KSqliteDriver::changeKey(const QByteArray& newKey, bool hasNewKey)
{
    // A null key of length 0 asks for the encryption to be taken off.
    const int rc = hasNewKey ? sqlite3_rekey(connection, newKey.constData(), newKey.size())
                             : sqlite3_rekey(connection, nullptr, 0);
    if (rc == SQLITE_OK)
        return true;
    // The codec keeps the previous key, so the connection stays usable as it was; the caller learns why.
    const QString message = ksqliteMessage(connection);
    // When the handle has recorded no error, its message would read "not an error"; the text of rc
    // is used then.
    setLastError(ksqliteConnectionError(TextLookup::tr("Unable to change the database key"),
        message.isEmpty() || sqlite3_errcode(connection) == SQLITE_OK ? QString::fromUtf8(sqlite3_errstr(rc))
                                                                      : message));
    return false;
}

bool KSqliteDriver::open(
    const QString& db, const QString&, const QString& password, const QString&, int, const QString& connOpts)
{
    if (isOpen())
        close();
    const KSqliteConnectOptions options = KSqliteConnectOptions::parse(connOpts);

    // This switch belongs to the whole process and holds for connections opened after it, so it is
    // set on each open, to off as well.
    sqlite3_enable_shared_cache(options.hasSharedCache ? 1 : 0);
    int flags = options.isReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (options.isUri)
        flags |= SQLITE_OPEN_URI;
    // A connection is used by one thread at a time, as Qt's drivers require: without the connection's own lock,
    // which every column read of a row takes and leaves again, and a scan of many rows spent its time there.
    flags |= SQLITE_OPEN_NOMUTEX;
    const QByteArray fileName = db.toUtf8();
    const int rc = PageCodec::openEncryptable(fileName.constData(), &connection, flags);
    if (rc != SQLITE_OK) {
        const QString message = connection ? ksqliteMessage(connection) : QString::fromUtf8(sqlite3_errstr(rc));
        return failOpen(TextLookup::tr("Error opening database"), message);
    }
    sqlite3_busy_timeout(connection, options.busyTimeout);
    // Installed on this handle only: no process-wide list that a close on another thread could empty.
    if (unicodeInit(connection) != SQLITE_OK)
        return failOpen(TextLookup::tr("Error opening database"), ksqliteMessage(connection));
    // Marked open before the key is applied: a failed changeKey leaves the connection open, while
    // failOpen takes the mark back.
    setOpen(true);
    setOpenError(false);

    // Without a password the key options have no effect.
    if (password.isEmpty())
        return true;
    const QByteArray key = ksqliteKeyMaterial(password);
    using KeyOperation = KSqliteConnectOptions::KeyOperation;
    // Create goes straight to the key change with no password test: the database is taken to have
    // no key yet.
    if (options.keyOperation == KeyOperation::Create)
        return changeKey(key, true);

    // A wrong key shows only once a page is read, so counting the schema's rows forces a read of
    // page 1.
    sqlite3_key(connection, key.constData(), key.size());
    if (sqlite3_exec(connection, ksqlitePasswordTest, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Only a key that does not open the file is a wrong password: a failing disk or a lock held elsewhere
        // (met while a hot journal is played back) is no reason to ask for the password again.
        const bool isWrongKey = sqlite3_errcode(connection) == SQLITE_NOTADB;
        return failOpen(
            isWrongKey ? TextLookup::tr(QStringLiteral("Invalid password")) : TextLookup::tr("Error opening database"),
            ksqliteMessage(connection));
    }

    switch (options.keyOperation) {
    case KeyOperation::Update:
        // An empty new key, from QSQLITE_UPDATE_KEY= with nothing after it, takes the encryption
        // off just as QSQLITE_REMOVE_KEY does.
        return changeKey(ksqliteKeyMaterial(options.newKey), !options.newKey.isEmpty());
    case KeyOperation::Remove:
        return changeKey(QByteArray(), false);
    default:
        return true;
    }
}

void KSqliteDriver::close()
{
    if (!isOpen())
        return;
    for (SQLiteResult* result : qAsConst(results))
        result->releaseStatement();
    if (connection && sqlite3_close(connection) != SQLITE_OK) {
        setLastError(ksqliteConnectionError(TextLookup::tr("Error closing database"), ksqliteMessage(connection)));
        // Statements made outside this driver keep the handle busy: let the engine close it after them.
        sqlite3_close_v2(connection);
    }
    connection = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult* KSqliteDriver::createResult() const
{
    return new SQLiteResult(this);
}

bool KSqliteDriver::runTransactionStatement(const char* statementText, const QString& failureText)
{
    if (!isOpen() || isOpenError())
        return false;
    // The query owns the result and deletes it on return, so the engine's text is copied into the
    // driver's error before that.
    QSqlQuery query(createResult());
    if (!query.exec(QLatin1String(statementText))) {
        setLastError(QSqlError(failureText, query.lastError().databaseText(), QSqlError::TransactionError));
        return false;
    }
    return true;
}

bool KSqliteDriver::beginTransaction()
{
    return runTransactionStatement("BEGIN", TextLookup::tr("Unable to begin transaction"));
}

bool KSqliteDriver::commitTransaction()
{
    return runTransactionStatement("COMMIT", TextLookup::tr("Unable to commit transaction"));
}

bool KSqliteDriver::rollbackTransaction()
{
    return runTransactionStatement("ROLLBACK", TextLookup::tr("Unable to rollback transaction"));
}

// The condition's marker stands twice in the query and arg fills both places, so lasting and
// temporary tables are filtered alike. Asked for system tables alone, it runs no query and adds
// just sqlite_master.
QStringList KSqliteDriver::tables(QSql::TableType type) const
{
    QStringList names;
    if (!isOpen())
        return names;
    QString condition;
    if ((type & QSql::Tables) && (type & QSql::Views))
        condition = QStringLiteral("type='table' OR type='view'");
    else if (type & QSql::Tables)
        condition = QStringLiteral("type='table'");
    else if (type & QSql::Views)
        condition = QStringLiteral("type='view'");
    if (!condition.isEmpty()) {
        QSqlQuery query(createResult());
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE %1 UNION ALL "
                                      "SELECT name FROM sqlite_temp_master WHERE %1")
                           .arg(condition))) {
            while (query.next())
                names.append(query.value(0).toString());
        }
    }
    if (type & QSql::SystemTables)
        names.append(QStringLiteral("sqlite_master"));
    return names;
}

QSqlIndex KSqliteDriver::describeTable(const QString& table, bool onlyPrimaryKey) const
{
    if (!isOpen())
        return QSqlIndex();
    QString name = table;
    // tableInfo quotes the name itself; quotes left on here would be doubled and looked up as part
    // of the name.
    if (isIdentifierEscaped(name, QSqlDriver::TableName))
        name = stripDelimiters(name, QSqlDriver::TableName);
    QSqlQuery query(createResult());
    query.setForwardOnly(true);
    return tableInfo(query, name, onlyPrimaryKey);
}

QSqlIndex KSqliteDriver::primaryIndex(const QString& table) const
{
    return describeTable(table, true);
}

QSqlRecord KSqliteDriver::record(const QString& table) const
{
    return describeTable(table, false);
}

// A name that begins or ends with a quote is taken as escaped already. Otherwise inner quotes are
// doubled first, because those put round a dot afterwards must stay single: main.notes becomes
// "main.notes", then "main"."notes".
QString KSqliteDriver::escapeIdentifier(const QString& identifier, IdentifierType) const
{
    const QChar quote = QLatin1Char('"');
    if (identifier.isEmpty() || identifier.startsWith(quote) || identifier.endsWith(quote))
        return identifier;
    QString escaped = identifier;
    escaped.replace(quote, QLatin1String("\"\""));
    escaped = quote + escaped + quote;
    escaped.replace(QLatin1Char('.'), QLatin1String("\".\""));
    return escaped;
}

// The driver still owns the handle, so a pointer taken from here must not be used after close.
QVariant KSqliteDriver::handle() const
{
    static const int typeId = qRegisterMetaType<sqlite3*>("sqlite3*");
    Q_UNUSED(typeId)
    return QVariant::fromValue(connection);
}

QSqlIndex tableInfo(QSqlQuery& query, const QString& table, bool onlyPrimaryKey)
{
    QString schema;
    QString name = table;
    const int dot = table.indexOf(QLatin1Char('.'));
    // Both parts are quoted whole: neither can be bound, and neither may reach the PRAGMA as raw text.
    if (dot >= 0) {
        schema = ksqliteQuoted(table.left(dot)) + QLatin1Char('.');
        name = table.mid(dot + 1);
    }
    QSqlIndex index;
    if (!query.exec(
            QLatin1String("PRAGMA ") + schema + QLatin1String("table_info (") + ksqliteQuoted(name) + QLatin1Char(')')))
        return index;
    constexpr int nameColumn = 1;
    constexpr int typeColumn = 2;
    constexpr int notNullColumn = 3;
    constexpr int defaultColumn = 4;
    constexpr int primaryKeyColumn = 5;
    while (query.next()) {
        const bool isPrimaryKey = query.value(primaryKeyColumn).toInt() != 0;
        if (onlyPrimaryKey && !isPrimaryKey)
            continue;
        const QString declaredType = query.value(typeColumn).toString().toLower();
        QSqlField field(query.value(nameColumn).toString(), sqliteTypeToVariant(declaredType));
        // SQLite makes a key column an alias of the row id only when it is declared INTEGER, in
        // any case; INT does not count, although both map to the same value type.
        if (isPrimaryKey && declaredType == QLatin1String("integer"))
            field.setAutoValue(true);
        field.setRequired(query.value(notNullColumn).toInt() != 0);
        field.setDefaultValue(query.value(defaultColumn));
        index.append(field);
    }
    return index;
}

// Names must match whole, except that numeric may carry a size: numeric(10,2) gives Double, while
// varchar(20) and bigint fall through to String.
QVariant::Type sqliteTypeToVariant(const QString& declaredType)
{
    const QString type = declaredType.toLower();
    if (type == QLatin1String("integer") || type == QLatin1String("int"))
        return QVariant::Int;
    if (type == QLatin1String("double") || type == QLatin1String("float") || type == QLatin1String("real")
        || type.startsWith(QLatin1String("numeric")))
        return QVariant::Double;
    if (type == QLatin1String("blob"))
        return QVariant::ByteArray;
    if (type == QLatin1String("boolean") || type == QLatin1String("bool"))
        return QVariant::Bool;
    return QVariant::String;
}

void registerKSqliteDriver()
{
    // Qt owns the creator and deletes the one registered earlier under the same name, so a single
    // registration keeps the creator in place for threads that are opening connections.
    static std::once_flag registered;
    std::call_once(registered, [] {
        QSqlDatabase::registerSqlDriver(QLatin1String(ksqliteDriverName), new QSqlDriverCreator<KSqliteDriver>);
    });
}

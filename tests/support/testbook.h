#pragma once
// Temporary book databases for tests of the book store and of what builds on it. Header only, so test support
// needs no link to the book store; a test that includes it links the book store and storage itself.
#include "bookstore/bookdb.h"
#include "bookstore/bookfolder.h"
#include "storage/ksqlitedriver.h"
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtTest>

namespace TestBook {

inline const QString& fileName()
{
    static const QString name = BookFolder::databaseFile;
    return name;
}

// Registers the book driver; safe to call in every test.
inline void registerDriver()
{
    registerKSqliteDriver();
}

// A connection named `name` to `path` through the book driver, not yet open; a password makes it a protected book.
inline QSqlDatabase connection(const QString& path, const QString& name, const QString& password = QString())
{
    registerDriver();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), name);
    db.setDatabaseName(path);
    if (!password.isEmpty())
        db.setPassword(password);
    return db;
}

// A new book with the full schema (created and upgraded), open on return; an invalid handle when that failed.
inline QSqlDatabase create(const QString& path, const QString& name, const QString& password = QString())
{
    QSqlDatabase db = connection(path, name, password);
    if (!bookDb::createTables(db) || !bookDb::upgradeTables(db) || !db.isOpen())
        return QSqlDatabase();
    return db;
}

// A book of the layout written before records had parents and creation times and events had a date, a time,
// reminder units and a state: every table of its time (no templates), with `records` at its top, in order, each
// holding a daily event of its own text. Closed on return; false when it could not be written.
inline bool createOlder(
    const QString& path, const QString& name, const QStringList& records, const QString& password = QString())
{
    bool isWritten = false;
    {
        QSqlDatabase db = connection(path, name, password);
        const QString fields = QStringLiteral("recId INTEGER, sequence INTEGER, name TEXT default \"\", value TEXT "
                                              "default \"\", color TEXT default \"\"");
        QStringList statements { QStringLiteral(
            "CREATE TABLE tMain (id INTEGER PRIMARY KEY AUTOINCREMENT, sequence INTEGER, del INTEGER default 0, value "
            "TEXT default \"\", name TEXT default \"\", color TEXT default \"\", icon TEXT default \"\")") };
        for (const char* table : { "tString", "tText", "tNumber", "tLink", "tDateTime", "tTags" })
            statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(table), fields);
        statements << QStringLiteral("CREATE TABLE tEvent (%1, repeat INTEGER default 0)").arg(fields)
                   << QStringLiteral("CREATE TABLE tBookmarks (recId INTEGER)");
        for (int i = 0; i < records.size(); ++i) {
            statements
                << QStringLiteral("INSERT INTO tMain (sequence, value) VALUES (%1, '%2')").arg(i + 1).arg(records.at(i))
                << QStringLiteral("INSERT INTO tEvent (recId, sequence, value, repeat) VALUES (%1, 1, '%2', 1)")
                       .arg(i + 1)
                       .arg(records.at(i));
        }
        isWritten = db.open();
        QSqlQuery query(db);
        for (const QString& statement : statements)
            isWritten = isWritten && query.exec(statement);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return isWritten;
}

// Closes and forgets a connection; handles the caller still holds become invalid.
inline void drop(const QString& name)
{
    if (!QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

// The book at `path` with the table `table` replaced by an index of that name: the schema's statement that makes
// the table fails there, as on a book no upgrade can mend.
inline bool shadowTable(const QString& path, const QString& table)
{
    bool isShadowed = false;
    {
        QSqlDatabase db = connection(path, QStringLiteral("shadow-maker"));
        QSqlQuery query(db);
        isShadowed = db.open() && query.exec(QStringLiteral("DROP TABLE %1").arg(table))
            && query.exec(QStringLiteral("CREATE INDEX %1 ON tMain (value)").arg(table));
        query.finish();
        db.close();
    }
    drop(QStringLiteral("shadow-maker"));
    return isShadowed;
}

// Whether a password really encrypts a book file in that folder, so that a protected case tests a protected book.
inline bool canEncrypt(const QString& folder)
{
    const QString path = folder + QStringLiteral("/encryption-probe.kdb");
    const QString name = QStringLiteral("testbook-probe");
    bool isEncrypted = false;
    {
        QSqlDatabase db = connection(path, name, QStringLiteral("probe-password"));
        if (db.open()) {
            QSqlQuery query(db);
            const bool isWritten = query.exec(QStringLiteral("CREATE TABLE probe (a TEXT)"))
                && query.exec(QStringLiteral("INSERT INTO probe VALUES ('clear text')"));
            db.close();
            QFile file(path);
            if (isWritten && file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                isEncrypted = !content.startsWith("SQLite format 3") && !content.contains("clear text");
            }
        }
    }
    drop(name);
    QFile::remove(path);
    return isEncrypted;
}

// The book-database tests run every case on a plain book and on one protected by `password`: the rows of their
// initTestCase_data.
inline void addPlainAndProtectedRows(const QString& password)
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QString();
    QTest::newRow("encrypted") << password;
}

inline constexpr char notEncryptedMessage[] = "the book driver did not encrypt a book with a password";

// The password of the running row into `into`, empty for the plain book; false when that password would not
// really encrypt a book in `folder` (see notEncryptedMessage).
inline bool fetchRowPassword(const QString& folder, QString* into)
{
    QFETCH_GLOBAL(QString, password);
    *into = password;
    return password.isEmpty() || canEncrypt(folder);
}

// Adds a record; its new id, or -1.
inline qint64 addRecord(QSqlDatabase db, qint64 parentId, int sequence, const QString& value, int hidden = 0)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO tMain (parId, sequence, createTime, del, value, name, color, icon) "
                                 "VALUES (?, ?, ?, ?, ?, 'Key', '#112233', '')"));
    query.addBindValue(parentId);
    query.addBindValue(sequence);
    query.addBindValue(qint64(1700000000000) + sequence);
    query.addBindValue(hidden);
    query.addBindValue(value);
    if (!query.exec() || !query.exec(QStringLiteral("SELECT last_insert_rowid()")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Adds a field row of a non-event table.
inline bool addField(QSqlDatabase db, const QString& table, qint64 recId, int sequence, const QString& name,
    const QString& value, const QString& color = QString())
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO ") + table
        + QStringLiteral(" (recId, sequence, name, value, color) VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(recId);
    query.addBindValue(sequence);
    query.addBindValue(name);
    query.addBindValue(value);
    query.addBindValue(color);
    return query.exec();
}

// One event row; the reminder columns not given keep their defaults.
struct Event
{
    QString value;
    int repeat = 0;
    QString eventDate;
    QString eventTime;
    int state = 1;
    int remindIn = 0;
    int remindInUnit = 0;
    int actual = 1;
    int actualUnit = 1;
};

inline bool addEvent(QSqlDatabase db, qint64 recId, int sequence, const Event& event)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO tEvent (recId, sequence, name, value, color, eventDate, eventTime, "
                                 "repeat, state, remindIn, remindInUnit, actual, actualUnit) VALUES (?, ?, 'Event', "
                                 "?, '', ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(recId);
    query.addBindValue(sequence);
    query.addBindValue(event.value);
    query.addBindValue(event.eventDate);
    query.addBindValue(event.eventTime);
    query.addBindValue(event.repeat);
    query.addBindValue(event.state);
    query.addBindValue(event.remindIn);
    query.addBindValue(event.remindInUnit);
    query.addBindValue(event.actual);
    query.addBindValue(event.actualUnit);
    return query.exec();
}

// The small tree the window's tests walk: Alpha (1) with Beta (2) and the hidden Gamma (3), then Delta (4).
inline bool addHiddenChildTree(QSqlDatabase db)
{
    return addRecord(db, 0, 1, QStringLiteral("Alpha")) == 1 && addRecord(db, 1, 1, QStringLiteral("Beta")) == 2
        && addRecord(db, 1, 2, QStringLiteral("Gamma"), 1) == 3 && addRecord(db, 0, 2, QStringLiteral("Delta")) == 4;
}

// What differs between the tests that give a record a field of every type (addEveryField).
struct EveryField
{
    QString siteColor;
    QString notes;
    QString link;
    QString eventValue;
    QString eventDate;
};

// A field of every type on the record, numbered 1 to 7 in the order of the types: the string "Site", the text
// "Notes", the number "Price" (42), the date-time "Due" (15 March 2024 at 09:30), the link "See", the tags "Tags"
// ("home, work") and a yearly event at 09:30.
inline bool addEveryField(QSqlDatabase db, qint64 recId, const EveryField& fields)
{
    Event event;
    event.value = fields.eventValue;
    event.eventDate = fields.eventDate;
    event.eventTime = QStringLiteral("0930");
    event.repeat = 3;
    return addField(db, QStringLiteral("tString"), recId, 1, QStringLiteral("Site"), QStringLiteral("www.example.org"),
               fields.siteColor)
        && addField(db, QStringLiteral("tText"), recId, 2, QStringLiteral("Notes"), fields.notes)
        && addField(db, QStringLiteral("tNumber"), recId, 3, QStringLiteral("Price"), QStringLiteral("42"))
        && addField(db, QStringLiteral("tDateTime"), recId, 4, QStringLiteral("Due"), QStringLiteral("20240315 0930"))
        && addField(db, QStringLiteral("tLink"), recId, 5, QStringLiteral("See"), fields.link)
        && addField(db, QStringLiteral("tTags"), recId, 6, QStringLiteral("Tags"), QStringLiteral("home, work"))
        && addEvent(db, recId, 7, event);
}

// The three changes of a book's password as the rows of a data table of the columns "oldPassword" and
// "newPassword": set, changed and removed.
inline void addPasswordChangeRows()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::newRow("set") << QString() << QStringLiteral("new");
    QTest::newRow("changed") << QStringLiteral("old") << QStringLiteral("new");
    QTest::newRow("removed") << QStringLiteral("old") << QString();
}

// The first column of every row of a statement, as texts; "<error: ...>" when it fails.
inline QStringList column(QSqlDatabase db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        return { QStringLiteral("<error: ") + query.lastError().text() + QLatin1Char('>') };
    QStringList values;
    while (query.next())
        values << query.value(0).toString();
    return values;
}

} // namespace TestBook

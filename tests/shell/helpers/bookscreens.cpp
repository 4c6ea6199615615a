// Screenshots of opening a protected book from its button (the password dialog, then the open book) and of
// the reminder notice, for looking at them. Run it under a display with a tray (scripts/book-screenshots.sh).
//   pelvanor-book-screenshots <output folder> <language code>
#include "bookstore/bookdb.h"
#include "catalogue/sdibooks.h"
#include "catalogue/sdipromo.h"
#include "fields/modaleventslist.h"
#include "mainwindow.h"
#include "settings.h"
#include "storage/ksqlitedriver.h"
#include "translator.h"
#include "usefulfunctions.h"
#include "velkstyle.h"
#include "workspace/formbook.h"
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QInputDialog>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

namespace {
constexpr int bookScreensSettleMs = 1200;
const char bookScreensPassword[] = "secret";

// Waits in a nested event loop, so windows go on painting and timers go on firing. Sleeping in the
// thread would leave the screen as it was before the wait.
void bookScreensWait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes the whole primary screen and not one widget, so dialogs and tray notices are in the
// picture too. The result is false when the file could not be written.
bool bookScreensGrab(const QString& path)
{
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// A book with one record, under a password.
bool bookScreensMake(const QString& books, const QString& name, const QString& password)
{
    QDir(books).mkpath(name);
    bool made = false;
    {
        // The inner block ends the lives of `db` and `query` before removeDatabase() is called; Qt
        // warns about a connection that is removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("screens-maker"));
        db.setDatabaseName(QDir(books).filePath(name + QStringLiteral("/Pelvanor1_0.kdb")));
        db.setPassword(password);
        made = bookDb::createTables(db) && bookDb::upgradeTables(db);
        QSqlQuery query(db);
        // The chain stops at the first step that fails, so the result is true only if the tables
        // and the record were both made.
        made = made
            && query.exec(QStringLiteral("INSERT INTO tMain (parId, sequence, del, value, name, color, icon) "
                                         "VALUES (0, 1, 0, 'Shopping', 'Key', '#336699', '')"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("screens-maker"));
    return made;
}

// Puts the reminder an hour before the event and the end an hour after it: an event at 10:00
// reminds at 09:00 and ends at 11:00.
eventRecord bookScreensEvent(const QString& book, int recId, const QString& comment, const QDateTime& when)
{
    eventRecord event;
    event.bookName = book;
    event.recId = recId;
    event.fieldSeq = 1;
    event.comment = comment;
    event.hasTime = true;
    event.eventTime = when;
    event.remindTime = when.addSecs(-3600);
    event.endTime = when.addSecs(3600);
    return event;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelvanor-book-screenshots <output folder> <language code>\n");
        return 1;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(output);

    // Settings, secrets and books go under this temporary folder, which is deleted when main
    // returns. The two variables are set before the first use of Settings, so the language is
    // written after the folder is known.
    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    qputenv("PELVANOR_SECRET_DIR", program.filePath(QStringLiteral("secrets")).toUtf8());
    Settings::writeValue(Settings::programIniPath(), QStringLiteral("Lg"), language);
    // Has to come before the first addDatabase() that names this driver.
    registerKSqliteDriver();

    Translator translator(language);
    translator.load();
    usefulFunctions utility(nullptr);
    QApplication::setStyle(new VelkStyle());
    // The window makes its pages and forms through these factories, so they are set before a
    // MainWindow exists.
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new sdiPromo(window); };
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };

    const QString books = QDir(program.path()).filePath(QStringLiteral("Books"));
    if (!bookScreensMake(books, QStringLiteral("Diary"), QLatin1String(bookScreensPassword))) {
        std::fprintf(stderr, "could not make the book\n");
        return 1;
    }
    // Just an empty folder: the second reminder needs a book's name and no records.
    QDir(books).mkpath(QStringLiteral("Work"));

    int failures = 0;
    MainWindow window;
    window.show();
    window.init(QString());
    bookScreensWait(bookScreensSettleMs);

    bool asked = false;
    // Answers dialogs in place of a user. Only the first password dialog is filled in; another
    // one, as after a refused password, is rejected, so the opening cannot go round for ever. The
    // lambda refers to locals of main and is taken out again once the book is open.
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        auto* password = qobject_cast<QInputDialog*>(dialog);
        if (!password || asked)
            return int(QDialog::Rejected);
        asked = true;
        bookScreensWait(bookScreensSettleMs);
        // Negating the result adds 1 for a picture that was not saved and 0 otherwise.
        failures += !bookScreensGrab(QDir(output).filePath(QStringLiteral("book-password-%1.png").arg(language)));
        password->setTextValue(QLatin1String(bookScreensPassword));
        return int(QDialog::Accepted);
    });
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == QLatin1String("Diary"))
            button->click();
    }
    bookScreensWait(bookScreensSettleMs);
    if (!asked)
        std::fprintf(stderr, "the password dialog was not shown\n");
    // A dialog that never came counts as a failure too, even if the later pictures were written.
    failures += !asked;
    failures += !bookScreensGrab(QDir(output).filePath(QStringLiteral("book-open-%1.png").arg(language)));
    MainWindow::setDialogAnswerer({});

    const QDateTime now = QDateTime::currentDateTime();
    EventCollection due;
    // The comment holds characters that rich text reads as markup, so the picture shows whether
    // they appear as written.
    due.insert(QStringLiteral("Diary"),
        bookScreensEvent(QStringLiteral("Diary"), 1, QStringLiteral("Buy <milk> & bread"), now));
    // This event is 30 minutes ahead and reminds an hour before that, so 30 minutes ago; both
    // reminders are already due.
    due.insert(QStringLiteral("Work"),
        bookScreensEvent(QStringLiteral("Work"), 4, QStringLiteral("Call the office"), now.addSecs(1800)));
    window.updateEvents(due);
    bookScreensWait(bookScreensSettleMs);
    failures += !bookScreensGrab(QDir(output).filePath(QStringLiteral("reminder-notice-%1.png").arg(language)));
    return failures == 0 ? 0 : 1;
}

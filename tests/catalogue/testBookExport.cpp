// Export and import of whole books from the catalogue page, and the automatic archive, driven as a user would:
// the export and import dialogs typed into and clicked, the file dialogs and questions answered in place of
// the user, on real book files; archives that must not become books told to the user by name; and a branch
// import cut short after its commit, finished when its book is opened.
#include "bookstore/bookarchive.h"
#include "bookstore/bookfolder.h"
#include "catalogue/modalexport.h"
#include "catalogue/modalimport.h"
#include "catalogue/sdibooks.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "storage/codecvfs.h"
#include "tests/support/archivebytes.h"
#include "tests/support/bookfolders.h"
#include "tests/support/bookformdouble.h"
#include "tests/support/failingdisk.h"
#include "tests/support/framepeer.h"
#include "tests/support/hostrig.h"
#include "tests/support/modaldriver.h"
#include "tests/support/testbook.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowtestprogram.h"
#include "ui_modalexport.h"
#include "ui_modalimport.h"
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>

namespace {
// Where the attachments of the branch import below wait while it is held at its commit.
QString heldIncoming;
QString bookIncoming;
void holdIncomingAtCommit(const char* stage, int)
{
    if (qstrcmp(stage, "branch-committed") == 0)
        QDir().rename(bookIncoming, heldIncoming);
}

// A file named in a file dialog as a user does: typed into its name box, confirmed with Enter.
void typeFileName(QFileDialog* files, const QString& path)
{
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->clear();
    QTest::keyClicks(name, path);
    QTest::keyClick(name, Qt::Key_Return);
}

QString shownLine(QWidget* dialog, const char* name)
{
    auto* line = dialog->findChild<QLabel*>(QLatin1String(name));
    return line && line->isVisible() ? line->text() : QString();
}

// A client of a served book that adds records through its host, one at a time, on a thread of its own until it
// is told to finish.
class RecordWriter
{
public:
    explicit RecordWriter(quint16 port)
    {
        thread.reset(QThread::create([this, port] { write(port); }));
        thread->start();
    }
    ~RecordWriter() { finish(); }

    int written() const { return answered.load(); }
    int sent() const { return requested.load(); }
    bool waitForWritten(int count) const
    {
        return QTest::qWaitFor([&] { return answered.load() >= count || hasFailed.load(); }, FramePeer::waitMs)
            && !hasFailed.load();
    }
    // Whether every request it sent was answered.
    bool finish()
    {
        isFinishing.store(true);
        if (thread)
            thread->wait();
        return !hasFailed.load();
    }

private:
    static constexpr int numbers = 250;
    void write(quint16 port)
    {
        FramePeer peer;
        if (!peer.logIn(port, FramePeer::loginText(QString::fromLatin1(HostBook::key)))) {
            hasFailed.store(true);
            return;
        }
        for (int i = 1; !isFinishing.load(); ++i) {
            // A new content for every request, so that none counts as a repetition of an earlier one.
            const quint8 number = quint8(1 + i % numbers);
            requested.store(i);
            peer.request(
                Enums::RC_AddRecord, number, QStringLiteral("{\"parentId\":0,\"prevSeq\":%1}").arg(i).toUtf8());
            packet32 answer;
            if (!peer.nextAnswer(Enums::RC_AddRecord, &answer, number)) {
                hasFailed.store(true);
                return;
            }
            answered.store(i);
        }
    }
    std::unique_ptr<QThread> thread;
    std::atomic<int> answered { 0 };
    std::atomic<int> requested { 0 };
    std::atomic<bool> hasFailed { false };
    std::atomic<bool> isFinishing { false };
};
} // namespace

class testBookExport : public QObject, public WindowTestProgram
{
    Q_OBJECT

    // What the user does with each dialog as it comes up, in order; a dialog without a step is rejected.
    QList<std::function<int(QDialog*)>> steps;
    QStringList boxes;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString book(const QString& name) const { return books() + '/' + name; }
    sdiBooks* catalogue(MainWindow& window) { return static_cast<sdiBooks*>(window.booksPage); }

    void makeBook(const QString& name, const QString& record)
    {
        QDir(books()).mkpath(name);
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book(name)), "maker");
            QVERIFY(db.isOpen());
            QVERIFY(TestBook::addRecord(db, 0, 1, record) > 0);
            db.close();
        }
        TestBook::drop("maker");
    }
    // The records of the book in an archive: n when its database is whole and holds the records 1 to n without a
    // gap, else -1.
    int archivedRecords(const QString& archive)
    {
        const QString look = program.filePath("look");
        QDir(look).removeRecursively();
        if (!QDir().mkpath(look) || !velkZip::unpack(archive, look))
            return -1;
        QStringList ids;
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(look), "archived");
            if (db.open() && TestBook::column(db, "PRAGMA integrity_check") == QStringList { "ok" })
                ids = TestBook::column(db, "SELECT id FROM tMain ORDER BY id");
            db.close();
        }
        TestBook::drop("archived");
        QDir(look).removeRecursively();
        for (int i = 0; i < ids.size(); ++i) {
            if (ids.at(i).toInt() != i + 1)
                return -1;
        }
        return ids.isEmpty() ? -1 : int(ids.size());
    }
    // A protected book whose first password set a kill cut short: some of its files still in the clear in its
    // record folders, with the thumbnails of the time before the password.
    void makeHalfMovedBook()
    {
        if (!TestBook::canEncrypt(program.path()))
            QFAIL(TestBook::notEncryptedMessage);
        QDir(books()).mkpath("Half");
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(book("Half")), "maker", "pw");
            QVERIFY(db.isOpen());
            QVERIFY(TestBook::addRecord(db, 0, 1, "record") > 0);
            db.close();
        }
        TestBook::drop("maker");
        QVERIFY(TestFiles::write(book("Half/_files/1/clear.txt"), "clear text of a file"));
        QVERIFY(TestFiles::write(book("Half/_files/2/deep/other.txt"), "clear text of another"));
        QVERIFY(TestFiles::write(book("Half/_files/thumbnails.db"), "clear text of a picture"));
    }
    void select(MainWindow& window, const QString& name)
    {
        catalogue(window)->showCreateHint(name);
        QCOMPARE(catalogue(window)->selectedName, name);
    }
    // The file dialog answered with a file.
    static std::function<int(QDialog*)> pick(const QString& file)
    {
        return [file](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (!files)
                return int(QDialog::Rejected);
            files->selectFile(file);
            return int(QDialog::Accepted);
        };
    }
    // The export dialog's file chosen through its file dialog, `beforeExport` done, then Export pressed.
    std::function<int(QDialog*)> exportTo(const QString& file, std::function<void(modalExport*)> beforeExport = {})
    {
        return [this, file, beforeExport](QDialog* dialog) {
            auto* exporter = qobject_cast<modalExport*>(dialog);
            if (!exporter)
                return int(QDialog::Rejected);
            steps.prepend(pick(file));
            QTest::mouseClick(exporter->ui->goto_Tree, Qt::LeftButton);
            if (beforeExport)
                beforeExport(exporter);
            QTest::mouseClick(exporter->ui->ctrl_Ok, Qt::LeftButton);
            return exporter->result();
        };
    }
    // The window made, the book `name` selected on its catalogue page and its export into `file` of the test's
    // folder planned: the archive's path, for the export button.
    QString planExport(MainWindow& window, const QString& name, const QString& file)
    {
        window.init(QString());
        window.lastPath = program.path();
        select(window, name);
        const QString archive = program.filePath(file);
        steps << exportTo(archive);
        return archive;
    }
    // The import dialog answered with the name typed in.
    static std::function<int(QDialog*)> importAs(const QString& name)
    {
        return [name](QDialog* dialog) {
            auto* importer = qobject_cast<modalImport*>(dialog);
            if (!importer)
                return int(QDialog::Rejected);
            importer->ui->editName->clear();
            QTest::keyClicks(importer->ui->editName, name);
            QTest::mouseClick(importer->ui->ctrl_Ok, Qt::LeftButton);
            return importer->result();
        };
    }
    // The first column of a statement on a book's database, through a connection of its own.
    QStringList bookColumn(const QString& name, const QString& statement)
    {
        QStringList values;
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(book(name)), "check");
            if (db.open())
                values = TestBook::column(db, statement);
            db.close();
        }
        TestBook::drop("check");
        return values;
    }
    static bool isHighlighted(QWidget* widget) { return widget->styleSheet().contains("#fff899"); }
    static bool isMarkedInvalid(QWidget* widget) { return widget->styleSheet().contains("#ffaaaa"); }

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        return [this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes << box->text();
                if (steps.isEmpty() || box->standardButtons() == QMessageBox::Ok)
                    return int(QMessageBox::Ok);
            }
            if (steps.isEmpty())
                return int(QDialog::Rejected);
            return steps.takeFirst()(dialog);
        };
    }

private slots:
    void initTestCase()
    {
        startProgram();
        BookArchive::registerTypes();
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindow::setDialogAnswerer(answerer());
        makeBook("Diary", "first record");
    }
    void init()
    {
        steps.clear();
        boxes.clear();
    }

    void exportDialogProposesAndChecks()
    {
        MainWindow window;
        window.lastPath = program.path();
        projectInfo info;
        info.version = "1.0";
        info.recId = 7;
        QVERIFY(TestFiles::write(program.filePath("Notes2024.tamvo"), "there already"));
        modalExport dialog("Notes:2024", info, &window, nullptr);
        QCOMPARE(dialog.ui->editPath->text(), QDir::toNativeSeparators(program.filePath("Notes2024.tamvo")));
        QCOMPARE(dialog.ui->editPath->cursorPosition(), 0);
        QVERIFY2(isHighlighted(dialog.ui->editPath), "an existing file is marked at once");
        QCOMPARE(dialog.ui->editName->text(), QStringLiteral("Notes2024"));
        QTest::keyClick(dialog.ui->editName, Qt::Key_End);
        QTest::keyClicks(dialog.ui->editName, "a|b<c>=\"&:;*?\\/d");
        QCOMPARE(dialog.ui->editName->text(), QStringLiteral("Notes2024abcd"));
        dialog.ui->editName->setText("  Spring  ");
        dialog.ui->plainTextRemarks->setPlainText("  Tom & Jerry  ");

        // Cancel at the replace question keeps the dialog and writes nothing.
        QSignalSpy exports(&dialog, &ExportDialogBase::Export);
        dialog.show();
        steps << [](QDialog*) { return int(QMessageBox::No); };
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(boxes, QStringList({ "Replace existing file?" }));
        QCOMPARE(exports.count(), 0);
        QVERIFY(dialog.isVisible());

        steps << [](QDialog*) { return int(QMessageBox::Yes); };
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(exports.count(), 1);
        const projectInfo sent = exports.first().first().value<projectInfo>();
        QCOMPARE(sent.name, QStringLiteral("Spring"));
        QCOMPARE(sent.comment, QStringLiteral("Tom  Jerry"));
        QCOMPARE(sent.version, QStringLiteral("1.0"));
        QCOMPARE(sent.path, program.filePath("Notes2024.tamvo"));
        QCOMPARE(sent.recId, 7);
        QCOMPARE(sent.prevSeq, -1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The export dialog says what it exports: a whole book (no record) or the branch of a record, in the
    // interface language, as the imports do.
    void exportDialogIsTitledByWhatItExports_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("recId");
        QTest::addColumn<QString>("title");
        QTest::newRow("book") << "en" << -1 << "Book export";
        QTest::newRow("branch") << "en" << 7 << "Branch export";
        QTest::newRow("book in Russian") << "ru" << -1 << "Экспорт книги";
        QTest::newRow("branch in Russian") << "ru" << 7 << "Экспорт ветки";
    }
    void exportDialogIsTitledByWhatItExports()
    {
        QFETCH(QString, language);
        QFETCH(int, recId);
        QFETCH(QString, title);
        MainWindow window;
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        projectInfo info;
        info.recId = recId;
        modalExport dialog("Notes", info, &window, nullptr);
        QCOMPARE(dialog.windowTitle(), title);
    }

    // The file choosers of Export and Import name the archives in the interface language.
    void archiveChoosersReadInTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("exportFilter");
        QTest::addColumn<QString>("importFilter");
        QTest::newRow("English") << "en"
                                 << "Velk book (*.tamvo)"
                                 << "Velk books (*.tamvo)";
        QTest::newRow("Russian") << "ru"
                                 << "Книга Велк (*.tamvo)"
                                 << "Книги Велк (*.tamvo)";
    }
    void archiveChoosersReadInTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, exportFilter);
        QFETCH(QString, importFilter);
        MainWindow window;
        window.init(QString());
        translator.currentLanguage = language;
        const auto english = qScopeGuard([this] { translator.currentLanguage = QStringLiteral("en"); });
        window.lastPath = program.path();
        select(window, "Diary");
        QStringList filters;
        const auto seen = [&filters](QDialog* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog))
                filters << files->nameFilters();
            return int(QDialog::Rejected);
        };
        steps << [this, seen](QDialog* dialog) {
            auto* exporter = qobject_cast<modalExport*>(dialog);
            if (!exporter)
                return int(QDialog::Rejected);
            steps.prepend(seen);
            QTest::mouseClick(exporter->ui->goto_Tree, Qt::LeftButton);
            return int(QDialog::Rejected);
        };
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(filters, QStringList { exportFilter });
        steps << seen;
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(filters, QStringList({ exportFilter, importFilter }));
        QVERIFY(steps.isEmpty());
        QCOMPARE(boxes, QStringList());
    }

    void exportDialogTakesTheChosenFile()
    {
        MainWindow window;
        window.lastPath = program.path();
        projectInfo info;
        info.name = "Shown name";
        info.comment = "earlier remarks";
        auto* dialog = new modalExport("Book", info, &window, nullptr);
        QVERIFY(!isHighlighted(dialog->ui->editPath));
        QCOMPARE(dialog->ui->editName->text(), QStringLiteral("Shown name"));
        QCOMPARE(dialog->ui->plainTextRemarks->toPlainText(), QStringLiteral("earlier remarks"));
        QDir(program.path()).mkpath("chosen");
        steps << pick(program.filePath("chosen/other"));
        QTest::mouseClick(dialog->ui->goto_Tree, Qt::LeftButton);
        QCOMPARE(dialog->ui->editPath->text(), QDir::toNativeSeparators(program.filePath("chosen/other.tamvo")));
        QCOMPARE(window.lastPath, program.filePath("chosen"));
        delete dialog;
    }

    void importDialogRefusesTakenNames()
    {
        projectInfo info;
        info.name = "diary";
        info.version = "0.9";
        info.comment = "from a friend";
        modalImport dialog("/somewhere/a.tamvo", info, { "Diary", "_import" }, false, nullptr);
        QSignalSpy confirmed(&dialog, &ImportDialogBase::ImportConfirm);
        QSignalSpy cancelled(&dialog, &ImportDialogBase::ImportCancel);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Book import"));
        QCOMPARE(dialog.ui->editVelkVersion->text(), QStringLiteral("0.9"));
        QCOMPARE(dialog.ui->plainTextRemarks->toPlainText(), QStringLiteral("from a friend"));
        QVERIFY2(isMarkedInvalid(dialog.ui->editName), "a name taken in another letter case is marked at once");
        dialog.show();
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(confirmed.count(), 0);
        QVERIFY(dialog.isVisible());
        dialog.ui->editName->clear();
        QTest::keyClicks(dialog.ui->editName, "_IMPORT");
        QVERIFY(isMarkedInvalid(dialog.ui->editName));
        dialog.ui->editName->clear();
        QTest::keyClicks(dialog.ui->editName, " New; book ");
        QVERIFY(!isMarkedInvalid(dialog.ui->editName));
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.first().first().value<projectInfo>().name, QStringLiteral("New; book"));
        QCOMPARE(cancelled.count(), 0);
    }

    void importDialogOfABranch()
    {
        projectInfo info;
        info.name = "\"/:*?<>|";
        info.recId = 5;
        info.prevSeq = 2;
        modalImport dialog("/somewhere/branch.tamvo", info, {}, true, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Branch import"));
        QCOMPARE(dialog.ui->labelName->text(), QStringLiteral("Branch name"));
        QVERIFY(dialog.ui->editName->isReadOnly());
        QCOMPARE(dialog.ui->editName->text(), QStringLiteral("/somewhere/branch.tamvo"));
        QSignalSpy confirmed(&dialog, &ImportDialogBase::ImportConfirm);
        QSignalSpy cancelled(&dialog, &ImportDialogBase::ImportCancel);
        QTest::mouseClick(dialog.ui->ctrl_Cancel, Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(confirmed.count(), 1);
        const projectInfo sent = confirmed.first().first().value<projectInfo>();
        QCOMPARE(sent.recId, 5);
        QCOMPARE(sent.prevSeq, 2);
    }

    void exportAndImportThroughThePage()
    {
        MainWindow window;
        window.init(QString());
        window.lastPath = program.path();
        select(window, "Diary");
        const QString archive = program.filePath("diary-copy.tamvo");
        steps << exportTo(
            archive, [](modalExport* exporter) { exporter->ui->plainTextRemarks->setPlainText("a copy"); });
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        QVERIFY(QFileInfo(archive).size() > 0);
        QVERIFY2(!QFileInfo::exists(book("Diary/bookinfo.json_old")), "the book's folder is as before");
        QCOMPARE(TestFiles::read(book("Diary/bookinfo.json")),
            QByteArray("{\"comment\":\"a copy\",\"name\":\"Diary\",\"version\":\"1.0\"}"));

        // Cancel in the import dialog removes the work folder and nothing else.
        steps << pick(archive) << [](QDialog* dialog) {
            auto* importer = qobject_cast<modalImport*>(dialog);
            QTest::mouseClick(importer->ui->ctrl_Cancel, Qt::LeftButton);
            return importer->result();
        };
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QVERIFY(QFileInfo::exists(BookFolder::databasePath(book("Diary"))));
        // Escape gives the import up the same way.
        steps << pick(archive) << [](QDialog* dialog) {
            dialog->show();
            QTest::keyClick(dialog, Qt::Key_Escape);
            return dialog->result();
        };
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(books() + "/_import"));

        steps << pick(archive) << importAs("Restored");
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QCOMPARE(catalogue(window)->selectedName, QStringLiteral("Restored"));
        QCOMPARE(BookFolder::kind(book("Restored")), int(BookFolder::BookKind::Personal));
        QVERIFY(QFileInfo::exists(BookFolder::settingsPath(book("Restored"))));
        QCOMPARE(bookColumn("Restored", "SELECT value FROM tMain"), QStringList({ "first record" }));
        window.closeBook("Restored");
    }

    void importRefusals_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("message");
        QTest::newRow("later version") << QByteArray("{\"name\":\"A\",\"version\":\"1.5\"}")
                                       << "Project was created in a later version - import is impossible.";
        QTest::newRow("no description") << QByteArray() << "Book import error";
        QTest::newRow("not a book database") << QByteArray("{\"name\":\"A\",\"version\":\"1.0\"}")
                                             << "Book import error\nThe archive holds no book database.";
    }
    void importRefusals()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, message);
        const QString source = program.filePath("later");
        QDir(source).removeRecursively();
        QVERIFY(TestFiles::write(source + "/Pelvanor1_0.kdb", "db"));
        if (!description.isEmpty())
            QVERIFY(TestFiles::write(source + "/bookinfo.json", description));
        QVERIFY(velkZip().pack(source, program.filePath("later.tamvo"), "Later"));
        MainWindow window;
        window.init(QString());
        steps << pick(program.filePath("later.tamvo"));
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList({ message }));
        QVERIFY2(!QFileInfo::exists(books() + "/_import"), "a refused archive stays unpacked in the books folder");
        // An archive chosen without its own suffix (here in capitals) is not imported at all.
        boxes.clear();
        QVERIFY(QFile::copy(program.filePath("later.tamvo"), program.filePath("LATER.TAMVO")));
        steps << pick(program.filePath("LATER.TAMVO"));
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        QFile::remove(program.filePath("LATER.TAMVO"));
    }

    // A damaged database block, or a second database after a sound one (garbage of whole pages), is named to the
    // user, and nothing is left that could be listed as a book.
    void aDamagedArchiveIsNamedToTheUser_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged block") << "block"
                                       << "Book import error\nThe archive's entry Pelvanor1_0.kdb is damaged.";
        QTest::newRow("database twice")
            << "twice"
            << "Book import error\nThe archive holds the entry Pelvanor1_0.kdb more than once: it is damaged.";
    }
    void aDamagedArchiveIsNamedToTheUser()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString source = program.filePath("damaged-source");
        QDir().mkpath(source);
        QVERIFY(TestBook::create(source + "/Pelvanor1_0.kdb", "maker").isValid());
        TestBook::drop("maker");
        const QByteArray database = TestFiles::read(source + "/Pelvanor1_0.kdb");
        QByteArray archive
            = ArchiveBytes::header("D") + ArchiveBytes::record("bookinfo.json", "{\"name\":\"D\",\"version\":\"1.0\"}");
        if (damage == "block") {
            QByteArray block = qCompress(database, 9);
            for (int i = block.size() / 2; i < block.size() / 2 + 16; ++i)
                block[i] = char(block[i] ^ 0x5a);
            archive += ArchiveBytes::rawRecord("Pelvanor1_0.kdb", block);
        } else {
            archive += ArchiveBytes::record("Pelvanor1_0.kdb", database)
                + ArchiveBytes::record("Pelvanor1_0.kdb", QByteArray(database.size(), 'g'));
        }
        QVERIFY(TestFiles::write(program.filePath("damaged.tamvo"), archive));
        MainWindow window;
        window.init(QString());
        const QStringList before = QDir(books()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        steps << pick(program.filePath("damaged.tamvo"));
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList({ message }));
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        QCOMPARE(QDir(books()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    }

    // A branch import that got as far as its commit and no further (its attachments still in the incoming
    // folder, as a kill there leaves them): opening the book puts them in place.
    void aBranchImportCutShortIsFinishedWhenTheBookOpens()
    {
        makeBook("Branchy", "first record");
        const QString work = books() + "/_import";
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        qint64 archived = -1;
        {
            QSqlDatabase db = TestBook::create(BookFolder::databasePath(work), "source");
            archived = TestBook::addRecord(db, 0, 1, "Imported root");
            db.close();
        }
        QVERIFY(TestFiles::write(work + "/_files/" + QString::number(archived) + "/note.txt", "attached"));
        bookIncoming = book("Branchy/_files/") + BookArchive::incomingFolder;
        heldIncoming = program.filePath("held-incoming");
        int newRoot = -1;
        {
            QSqlDatabase target = TestBook::connection(BookFolder::databasePath(book("Branchy")), "target");
            QVERIFY(target.open());
            QSqlDatabase source = TestBook::connection(BookFolder::databasePath(work), "source");
            QVERIFY(source.open());
            source = QSqlDatabase();
            projectInfo info;
            info.recId = 1;
            info.prevSeq = 0;
            QStringList failed;
            BookArchive::setTestHook(&holdIncomingAtCommit);
            QCOMPARE(int(BookArchive::importBranch(
                         target, "source", book("Branchy"), books(), info, false, &newRoot, &failed)),
                int(BookArchive::Result::Done));
            BookArchive::setTestHook(nullptr);
            target.close();
        }
        TestBook::drop("target");
        QVERIFY(QDir().rename(heldIncoming, bookIncoming));
        const QString placed = book("Branchy/_files/") + QString::number(newRoot) + "/note.txt";
        QVERIFY(!QFileInfo::exists(placed));

        MainWindow window;
        window.init(QString());
        window.openBook("Branchy", -1);
        QCOMPARE(window.currentBook(), QStringLiteral("Branchy"));
        QCOMPARE(TestFiles::read(placed), QByteArray("attached"));
        QVERIFY(!QFileInfo::exists(bookIncoming));
        window.closeBook("Branchy");
    }

    // A book its host serves is exported, and archived after midnight, from a copy its host takes between two
    // requests while a client goes on writing to it: each archive is whole, with a prefix of the client's
    // records, and the monitor tells of the automatic one.
    void aServedBookIsExportedAndArchivedWhileAClientWrites()
    {
        QVERIFY(BookFolders::makeBook(books(), "Served",
            { { BookFolder::PropertyKey::Type, 2 },
                { BookFolder::PropertyKey::Key, SecretKeeper::protect(HostBook::key) },
                { BookFolder::PropertyKey::AutoArchive, 1 } }));
        const QString backup = program.filePath("Backup");
        MainWindow window;
        window.init(QString());
        // The page's start step with its archive now, as the event loop would run it.
        catalogue(window)->start();
        window.lastPath = program.path();
        sdiBooks* page = catalogue(window);
        page->hosts()->hostOptions = [] {
            HostOptions options = HostBook::fastOptions();
            options.pauseMs = 5;
            return options;
        };
        page->hosts()->startWorkTimer->setInterval(1);
        // Archived at the page's start, before any host runs.
        QCOMPARE(QDir(backup).entryList({ "Served_*" }, QDir::Files).size(), 1);
        select(window, "Served");
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Start"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return page->isServerRunning("Served")
                    && page->hosts()->servers.value("Served")->snapshot().lanPort != 0;
            },
            HostRig::waitMs));
        RecordWriter writer(page->hosts()->servers.value("Served")->snapshot().lanPort);
        QVERIFY2(writer.waitForWritten(3), "the client wrote nothing through the host");

        const QString archive = program.filePath("served.tamvo");
        int writtenBefore = writer.written();
        steps << exportTo(archive, [&](modalExport*) { writtenBefore = writer.written(); });
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        QVERIFY2(writer.waitForWritten(writer.written() + 2), "the client's writes stopped with the export");
        const int exported = archivedRecords(archive);
        QVERIFY2(exported >= 1 + writtenBefore && exported <= 1 + writer.sent(),
            qPrintable(QStringLiteral("%1 records archived of %2 to %3")
                           .arg(exported)
                           .arg(1 + writtenBefore)
                           .arg(1 + writer.sent())));
        // The export comes back through the page as a book of its own with those records.
        steps << pick(archive) << importAs("Served copy");
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList());
        QCOMPARE(page->selectedName, QStringLiteral("Served copy"));
        QCOMPARE(bookColumn("Served copy", "SELECT count(*) FROM tMain"), QStringList { QString::number(exported) });
        window.closeBook("Served copy");
        QDir(book("Served copy")).removeRecursively();
        select(window, "Served");

        QDateTime now(QDate::currentDate().addDays(1), QTime(0, 0, 2));
        page->setClock([&] { return now; });
        writtenBefore = writer.written();
        page->timerMidnightTimeout();
        const QStringList archives = QDir(backup).entryList({ "Served_*" }, QDir::Files, QDir::Name);
        QCOMPARE(archives.size(), 2);
        const int archived = archivedRecords(QDir(backup).filePath(archives.last()));
        QVERIFY2(archived >= 1 + writtenBefore && archived <= 1 + writer.sent(),
            qPrintable(QStringLiteral("%1 records archived of %2 to %3")
                           .arg(archived)
                           .arg(1 + writtenBefore)
                           .arg(1 + writer.sent())));
        QStringList events;
        for (const monitorRecord& line : page->hosts()->monitorLines.value("Served"))
            events << line.event;
        QCOMPARE(events.count("Auto backup"), 2);
        QVERIFY(writer.finish());

        // A host that is stopping copies nothing: the export is refused with the reason, no archive is written.
        DBManager* host = page->hosts()->servers.value("Served");
        QVERIFY(QMetaObject::invokeMethod(host, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, true)));
        const QString refused = program.filePath("refused.tamvo");
        steps << exportTo(refused);
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList({ "Book export error\nThe book's host stopped before it could copy the book." }));
        QVERIFY(!QFileInfo::exists(refused));
        page->stopDatabase("Served");
        QVERIFY(!QFileInfo::exists(books() + "/_export"));
        QDir(book("Served")).removeRecursively();
        QDir(backup).removeRecursively();
    }

    // The start of the program after a kill: a protected book whose first password set was cut short keeps some
    // of its files in the clear in its record folders, the archive killed before left its copy of a database with
    // the engine's journal of it in "_export", and an import (or an older build after its import) left the
    // unpacked archive in "_import". The start's archive packs none of those files and names them in the book's
    // log; what the kills left is gone.
    void theStartsArchiveAfterAKill()
    {
        makeHalfMovedBook();
        QSettings(BookFolder::settingsPath(book("Half")), QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::AutoArchive, 1);
        const QString left = books() + "/_export/~$database-0b7c1a2e-5f0d-4d7e-9a51-3c2f6e8d9b10.kdb";
        QVERIFY(TestFiles::write(left, "a copy a kill left"));
        QVERIFY(TestFiles::write(left + "-journal", "its journal"));
        QVERIFY(TestFiles::write(BookFolder::databasePath(books() + "/_import"), "an unpacked book in the clear"));
        QVERIFY(TestFiles::write(books() + "/_import/_files/1/clear.txt", "an attachment in the clear"));
        // Names only like a copy's are someone else's.
        const QStringList kept { "~$database-0b7c1a2e-5f0d-4d7e-9a51-3c2f6e8d9b1.kdb",
            "~$database-0b7c1a2e-5f0d-4d7e-9a51-3c2f6e8d9b10.kdb.txt", "~$database-notes.kdb" };
        for (const QString& name : kept)
            QVERIFY(TestFiles::write(books() + "/_export/" + name, "not a copy"));
        const QString backup = program.filePath("Backup");
        {
            MainWindow window;
            window.init(QString());
            // The page's start step with its archive now, as the event loop would run it.
            catalogue(window)->start();
        }
        const QStringList archives = QDir(backup).entryList({ "Half_*" }, QDir::Files);
        QCOMPARE(archives.size(), 1);
        const QByteArray archived = TestFiles::read(QDir(backup).filePath(archives.first()));
        QVERIFY(!archived.isEmpty());
        QVERIFY2(!archived.contains("clear.txt"), "the archive holds a clear file of a protected book");
        QVERIFY(TestFiles::read(program.filePath("Half.log")).contains("!left out _files/1/clear.txt"));
        QVERIFY(QFileInfo::exists(book("Half/_files/1/clear.txt")));
        QVERIFY2(!QFileInfo::exists(left), "the copy a killed archive left is still there");
        QVERIFY2(!QFileInfo::exists(left + "-journal"), "the journal of a killed archive's copy is still there");
        QVERIFY2(!QFileInfo::exists(books() + "/_import"), "the work of an import is still there");
        QCOMPARE(QDir(books() + "/_export").entryList(QDir::Files | QDir::Hidden, QDir::Name), kept);
        QDir(books() + "/_export").removeRecursively();
        QDir(book("Half")).removeRecursively();
        QDir(backup).removeRecursively();
    }

    // The midnight's sweep of left work runs while an import's dialog is open (its timer fires in the dialog's
    // loop): the archive unpacked for the import stays, and the import goes on to its book.
    void anImportOpenOverMidnightKeepsItsWork()
    {
        MainWindow window;
        const QString archive = planExport(window, "Diary", "over-midnight.tamvo");
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QVERIFY(QFileInfo(archive).size() > 0);
        sdiBooks* page = catalogue(window);
        const QDateTime now(QDate::currentDate().addDays(1), QTime(0, 0, 2));
        page->setClock([now] { return now; });
        bool wasUnpacked = false;
        steps << pick(archive) << [&](QDialog* dialog) {
            page->timerMidnightTimeout();
            wasUnpacked = QFileInfo::exists(BookFolder::databasePath(books() + "/_import"));
            return importAs("After midnight")(dialog);
        };
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
        QVERIFY2(wasUnpacked, "the sweep took the import's work");
        QCOMPARE(boxes, QStringList());
        QCOMPARE(bookColumn("After midnight", "SELECT value FROM tMain"), QStringList({ "first record" }));
        QVERIFY(!QFileInfo::exists(books() + "/_import"));
        window.closeBook("After midnight");
        QDir(book("After midnight")).removeRecursively();
    }

    // The same book exported through the catalogue page before anyone opened it, as the user does: the archive
    // holds the encrypted database and not one of the clear files (the thumbnails of the time before the password
    // neither), and the message names what was left out and where it lies. Such an export used to pack the clear
    // files byte for byte.
    void exportOfABookLeftHalfMoved()
    {
        makeHalfMovedBook();
        MainWindow window;
        const QString archive = planExport(window, "Half", "half.tamvo");
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(boxes,
            QStringList { "The book was exported without these files, which lie unencrypted in its folder until the "
                          "book is opened again: _files/1/clear.txt, _files/2/deep/other.txt." });
        const QString look = program.filePath("half-look");
        QVERIFY(QDir().mkpath(look) && velkZip::unpack(archive, look));
        QStringList packed;
        for (QDirIterator files(look, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); files.hasNext();)
            packed << QDir(look).relativeFilePath(files.next());
        packed.sort();
        QCOMPARE(packed, (QStringList { QString(BookFolder::databaseFile), "bookinfo.json" }));
        QVERIFY2(!TestFiles::read(archive).contains("clear text"), "a clear file's bytes are in the archive");
        {
            QSqlDatabase db = TestBook::connection(BookFolder::databasePath(look), "half-look", "pw");
            QVERIFY(db.open());
            QCOMPARE(TestBook::column(db, "SELECT value FROM tMain"), QStringList { "record" });
            db.close();
        }
        TestBook::drop("half-look");
        QVERIFY(QFileInfo::exists(book("Half/_files/1/clear.txt")));
        QDir(look).removeRecursively();
        QDir(book("Half")).removeRecursively();
    }

    void automaticArchiveAtStartAndAfterMidnight()
    {
        makeBook("Daily", "daily record");
        QSettings(BookFolder::settingsPath(book("Daily")), QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::AutoArchive, 1);
        const QString backup = program.filePath("Backup");
        MainWindow window;
        window.init(QString());
        // The page's start step with its archive now, as the event loop would run it.
        catalogue(window)->start();
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        QCOMPARE(QDir(backup).entryList(QDir::Files), QStringList({ "Daily_" + today + ".tamvo" }));

        // The page's one timer of the new day archives again and rescans the reminders.
        QDateTime now(QDate::currentDate(), QTime(23, 0));
        catalogue(window)->setClock([&] { return now; });
        QVERIFY(catalogue(window)->reminders()->midnightTimer->isActive());
        // A timeout before midnight is early: nothing is archived, the timer waits for the rest of the day.
        catalogue(window)->timerMidnightTimeout();
        QCOMPARE(QDir(backup).entryList(QDir::Files).size(), 1);
        QCOMPARE(
            catalogue(window)->reminders()->midnightTimer->interval(), 3600 * 1000 + ReminderScanner::midnightDelayMs);
        now = QDateTime(QDate::currentDate().addDays(1), QTime(0, 0, 2));
        catalogue(window)->timerMidnightTimeout();
        QCOMPARE(QDir(backup).entryList(QDir::Files).size(), 2);
        QVERIFY(QFileInfo::exists(backup + "/Daily_" + now.date().toString("yyyy-MM-dd") + ".tamvo"));
        QDir(book("Daily")).removeRecursively();
        QDir(backup).removeRecursively();
    }

    // The wait for the new day from the local clock, also over the days on which daylight saving time begins
    // or ends and where a change of the clock skips midnight itself.
    void midnightWaitOnDaysOfAnyLength_data()
    {
        static constexpr qint64 hourMs = 3600 * 1000;
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("ordinary day") << QByteArray("Europe/Berlin") << QDateTime({ 2024, 5, 10 }, { 18, 0 })
                                      << 6 * hourMs;
        QTest::newRow("a minute before") << QByteArray("Europe/Berlin") << QDateTime({ 2024, 5, 10 }, { 23, 59 })
                                         << 60 * 1000LL;
        QTest::newRow("spring: 23 hours")
            << QByteArray("Europe/Berlin") << QDateTime({ 2024, 3, 31 }, { 0, 0 }) << 23 * hourMs;
        QTest::newRow("autumn: 25 hours")
            << QByteArray("Europe/Berlin") << QDateTime({ 2024, 10, 27 }, { 0, 0 }) << 25 * hourMs;
        QTest::newRow("midnight skipped")
            << QByteArray("America/Sao_Paulo") << QDateTime({ 2018, 11, 3 }, { 12, 0 }) << 12 * hourMs;
    }
    void midnightWaitOnDaysOfAnyLength()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, now);
        QFETCH(qint64, waitMs);
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const QDateTime local(now.date(), now.time());
        const int wait = ReminderScanner::midnightIntervalFrom(local);
        QCOMPARE(qint64(wait), waitMs + ReminderScanner::midnightDelayMs);
        QCOMPARE(local.addMSecs(wait).date(), now.date().addDays(1));
        if (oldZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldZone);
        tzset();
    }

    // A path typed into the box is taken; one that cannot be written is refused with the reason under the box,
    // and a file that is there already is said to be so before the replace question.
    void exportPathIsTypedAndChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        const QString folder = QDir::toNativeSeparators(QDir::tempPath() + "/no such folder");
        QTest::newRow("missing folder") << folder + "/a.tamvo"
                                        << "The folder " + folder + " does not exist." << QString();
        QTest::newRow("a folder") << QDir::toNativeSeparators(QDir::tempPath())
                                  << "This is a folder: give the name of the archive file." << QString();
        QTest::newRow("relative") << "a.tamvo"
                                  << "Give the full path of the archive file." << QString();
        QTest::newRow("empty") << "" << QString() << QString();
        QTest::newRow("there already") << "@/there.tamvo"
                                       << "The file exists already: Export asks before replacing it."
                                       << "@/there.tamvo";
        QTest::newRow("without suffix") << "@/typed" << QString() << "@/typed.tamvo";
    }
    void exportPathIsTypedAndChecked()
    {
        QFETCH(QString, typed);
        QFETCH(QString, line);
        QFETCH(QString, written);
        typed.replace("@", program.path());
        written.replace("@", program.path());
        QVERIFY(TestFiles::write(program.filePath("there.tamvo"), "there already"));
        MainWindow window;
        window.lastPath = program.path();
        modalExport dialog("Book", projectInfo(), &window, nullptr);
        dialog.show();
        QSignalSpy exports(&dialog, &ExportDialogBase::Export);
        dialog.ui->editPath->selectAll();
        QTest::keyClick(dialog.ui->editPath, Qt::Key_Delete);
        QTest::keyClicks(dialog.ui->editPath, typed);
        QCOMPARE(dialog.ui->editPath->text(), typed);
        QCOMPARE(shownLine(&dialog, "labelPathNote"), line);
        steps << [](QDialog*) { return int(QMessageBox::Yes); };
        QTest::keyClick(dialog.ui->editPath, Qt::Key_Return);
        if (written.isEmpty()) {
            QCOMPARE(exports.count(), 0);
            QVERIFY2(dialog.isVisible(), "a refused path keeps the dialog open");
            QVERIFY(!shownLine(&dialog, "labelPathNote").isEmpty());
        } else {
            QCOMPARE(exports.count(), 1);
            QCOMPARE(exports.first().first().value<projectInfo>().path, written);
        }
        QFile::remove(program.filePath("there.tamvo"));
    }

    void exportWithoutANameSaysSo()
    {
        MainWindow window;
        window.lastPath = program.path();
        modalExport dialog("Book", projectInfo(), &window, nullptr);
        dialog.show();
        QSignalSpy exports(&dialog, &ExportDialogBase::Export);
        dialog.ui->editName->clear();
        QTest::mouseClick(dialog.ui->ctrl_Ok, Qt::LeftButton);
        QCOMPARE(exports.count(), 0);
        QCOMPARE(shownLine(&dialog, "labelNameRefusal"), QStringLiteral("Enter a name."));
    }

    // The archive of a branch holds a plain database: the dialog of a protected book's branch says so before
    // anything is written.
    void branchOfAProtectedBookIsSaidToBePlain_data()
    {
        QTest::addColumn<int>("recId");
        QTest::addColumn<int>("isProtected");
        QTest::addColumn<bool>("isSaid");
        QTest::newRow("branch of a protected book") << 4 << 1 << true;
        QTest::newRow("branch of a plain book") << 4 << 0 << false;
        QTest::newRow("a whole protected book") << -1 << 1 << false;
    }
    void branchOfAProtectedBookIsSaidToBePlain()
    {
        QFETCH(int, recId);
        QFETCH(int, isProtected);
        QFETCH(bool, isSaid);
        MainWindow window;
        window.lastPath = program.path();
        window.session->adoptForm(QString(), new BookFormDouble(&window, isProtected));
        projectInfo info;
        info.recId = recId;
        translator.currentLanguage = QStringLiteral("ru");
        modalExport dialog("Branch", info, &window, nullptr);
        translator.currentLanguage = QStringLiteral("en");
        dialog.show();
        QCOMPARE(shownLine(&dialog, "labelBranchNote").isEmpty(), !isSaid);
        if (isSaid)
            QVERIFY2(shownLine(&dialog, "labelBranchNote").startsWith(QStringLiteral("У книги есть пароль")),
                qPrintable(shownLine(&dialog, "labelBranchNote")));
    }

    // Names an archive may bring along that the catalogue would never list are refused, with the reason.
    void importNameIsCheckedByTheCatalogueRule_data()
    {
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("line");
        QTest::newRow("leading dot") << ".hidden"
                                     << "A name cannot begin with a dot.";
        QTest::newRow("control character") << QString("a" + QString(QChar(1)) + "b")
                                           << "A name cannot contain control characters or any of these: "
                                              "< > : \" / \\ | ? *";
        QTest::newRow("taken in another case") << "DIARY"
                                               << "A book or connection of this name exists already.";
        QTest::newRow("work folder") << "_import"
                                     << "The names _import and _export are kept for the program's work folders.";
        QTest::newRow("usable") << "New book" << QString();
    }
    void importNameIsCheckedByTheCatalogueRule()
    {
        QFETCH(QString, described);
        QFETCH(QString, line);
        projectInfo info;
        info.name = described;
        info.version = "1.0";
        modalImport dialog("/somewhere/a.tamvo", info, { "Diary", "_import" }, false, nullptr);
        dialog.show();
        QSignalSpy confirmed(&dialog, &ImportDialogBase::ImportConfirm);
        QCOMPARE(shownLine(&dialog, "labelNameRefusal"), line);
        QCOMPARE(isMarkedInvalid(dialog.ui->editName), !line.isEmpty());
        QTest::keyClick(dialog.ui->editName, Qt::Key_Return);
        QCOMPARE(confirmed.count(), line.isEmpty() ? 1 : 0);
        QCOMPARE(dialog.isVisible(), !line.isEmpty());
    }

    // A file of 2 GiB or more cannot go into an archive: the export names it with the reason, and so does the
    // monitor line of the automatic archive of a network book; the archive holds everything else.
    void filesAnArchiveCannotHoldAreNamed()
    {
        QVERIFY(BookFolders::makeBook(books(), "Huge",
            { { BookFolder::PropertyKey::Type, 2 },
                { BookFolder::PropertyKey::Key, SecretKeeper::protect(HostBook::key) },
                { BookFolder::PropertyKey::AutoArchive, 1 } }));
        QVERIFY(TestFiles::write(book("Huge/_files/1/small.txt"), "small"));
        // Sparse: no byte of them is written, or read.
        for (const QString& name : { QStringLiteral("disk.img"), QStringLiteral("_files/1/film.mkv") }) {
            QFile big(book("Huge/") + name);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(velkZip::fileSizeLimit + (name == "disk.img" ? 0 : 4096)));
        }
        const QString leftOut = " disk.img, _files/1/film.mkv. Each is 2 GiB or more, more than an archive can hold.";
        MainWindow window;
        window.init(QString());
        // The page's start step with its archive now, as the event loop would run it.
        catalogue(window)->start();
        window.lastPath = program.path();
        QStringList events;
        for (const monitorRecord& line : catalogue(window)->hosts()->monitorLines.value("Huge"))
            events << line.event;
        QCOMPARE(events, QStringList { "Auto backup without these files:" + leftOut });

        select(window, "Huge");
        const QString archive = program.filePath("huge.tamvo");
        steps << exportTo(archive);
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "The book was exported without these files:" + leftOut });
        const QString look = program.filePath("look");
        QDir(look).removeRecursively();
        QVERIFY(QDir().mkpath(look) && velkZip::unpack(archive, look));
        QDirIterator unpacked(look, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (unpacked.hasNext())
            files << QDir(look).relativeFilePath(unpacked.next());
        files.sort();
        QCOMPARE(files, QStringList({ "Pelvanor1_0.kdb", "_files/1/small.txt", "bookinfo.json" }));
        QDir(look).removeRecursively();

        // The same through the dialogs' own exec(), the message box included.
        {
            const RealDialogs real(answerer());
            ModalDriver user;
            QString said;
            const QString byKeys = program.filePath("huge by keys.tamvo");
            user.then<modalExport>([](modalExport* dialog) {
                    QTest::mouseClick(dialog->ui->goto_Tree, Qt::LeftButton);
                    QTest::keyClick(dialog->ui->editName, Qt::Key_Return);
                })
                .then<QFileDialog>([byKeys](QFileDialog* files) { typeFileName(files, byKeys); })
                .then<QMessageBox>([&said](QMessageBox* box) {
                    said = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
            QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(said, "The book was exported without these files:" + leftOut);
        }
        QDir(book("Huge")).removeRecursively();
        QDir(program.filePath("Backup")).removeRecursively();
    }

    // The disk fills up while the export takes its copy of the database: the export fails, and nothing of the
    // copy, its journal least of all, stays in the books folder.
    void aFullDiskDuringTheCopyLeavesNoWorkFile()
    {
        MainWindow window;
        const QString archive = planExport(window, "Diary", "full.tamvo");
        CodecVfs::setWrappedVfs(FailingDisk::vfs());
        FailingDisk::reset();
        FailingDisk::failAt(FailingDisk::File::Database, FailingDisk::Call::Write, 1, SQLITE_FULL, true);
        QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
        const int failures = FailingDisk::failures();
        FailingDisk::heal();
        CodecVfs::setWrappedVfs(nullptr);
        QVERIFY2(failures > 0, "the copy wrote nothing to fail");
        QCOMPARE(boxes, QStringList { "Book export error" });
        QVERIFY(!QFileInfo::exists(archive));
        QVERIFY2(!QFileInfo::exists(books() + "/_export"),
            qPrintable(QDir(books() + "/_export").entryList(QDir::Files | QDir::Hidden).join(", ")));
    }

    // Export and import through the dialogs' own exec(), the file dialogs included, closed by keys.
    void exportAndImportThroughTheirOwnExec()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        window.lastPath = program.path();
        select(window, "Diary");
        const QString archive = program.filePath("by keys.tamvo");
        const RealDialogs real(answerer());
        {
            ModalDriver user;
            user.then<modalExport>([&user, archive](modalExport* dialog) {
                user.then<QFileDialog>([archive](QFileDialog* files) { typeFileName(files, archive); });
                QTest::mouseClick(dialog->ui->goto_Tree, Qt::LeftButton);
                QTest::keyClick(dialog->ui->editName, Qt::Key_Return);
            });
            QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Export"), Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QVERIFY(QFileInfo(archive).size() > 0);
            QVERIFY(window.findChildren<modalExport*>().isEmpty());
        }
        {
            ModalDriver user;
            QString refusal;
            user.then<QFileDialog>([archive](QFileDialog* files) { typeFileName(files, archive); })
                .then<modalImport>([&refusal](modalImport* dialog) {
                    refusal = shownLine(dialog, "labelNameRefusal");
                    dialog->ui->editName->selectAll();
                    QTest::keyClicks(dialog->ui->editName, "Imported by keys");
                    QTest::keyClick(dialog->ui->editName, Qt::Key_Return);
                });
            QTest::mouseClick(window.findChild<QAbstractButton*>("btn_Import"), Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(refusal, QStringLiteral("A book or connection of this name exists already."));
            QCOMPARE(window.currentBook(), QStringLiteral("Imported by keys"));
            QVERIFY(window.findChildren<modalImport*>().isEmpty());
            window.closeBook("Imported by keys");
        }
    }
};

QTEST_MAIN(testBookExport)
#include "testBookExport.moc"

// The "Open with" chooser: the desktop's application entries and association lists read as the freedesktop
// rules say (the user's over the system's, defaults, added and removed associations, hidden entries, other
// desktops' entries, missing programs, the types a type is a kind of), Exec lines split and filled in with
// the file always one argument of its own, a real start that shows no file name ever reaches a shell, and the
// dialog driven as a user would.
#include "shell/desktopapplications.h"
#include "shell/mainwindow.h"
#include "shell/modalopenwith.h"
#include "shell/platform.h"
#include "tests/support/modaldriver.h"
#include "tests/support/windowtestprogram.h"
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {
// Creates missing parent folders first, so callers can name nested paths freely. A failed open
// marks the test as failed but returns from this helper alone; the caller goes on.
void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Text), qPrintable(path));
    file.write(text.toUtf8());
}

// Builds an entry whose program exists and does nothing, with the lowered name as a marker in its
// arguments: "Editor" gives sh -c "exit 0" editor %F. The %F survives because only numbered places
// are filled in. Extra lines go last and still belong to the same group.
QString entry(const QString& name, const QString& more)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=sh -c \"exit 0\" %2 %F\n%3\n")
        .arg(name, name.toLower(), more);
}

// The types of files are the system's; without its MIME database there are none to test with.
#define REQUIRE_MIME_DATABASE()                                                                                        \
    if (!QMimeDatabase().mimeTypeForName("text/x-csrc").inherits("text/plain"))                                        \
    QSKIP("no MIME database on this machine")

// Keeps the order of the list, since the order of the offered applications is part of what the
// tests compare.
QStringList idsOf(const QList<DesktopApplication>& applications)
{
    QStringList ids;
    for (const DesktopApplication& application : applications)
        ids << application.id;
    return ids;
}
} // namespace

class testOpenWith : public QObject, public WindowTestProgram
{
    Q_OBJECT
    QTemporaryDir desktop;
    QString dataHome() const { return desktop.filePath("home-data"); }
    QString system() const { return desktop.filePath("system"); }
    QString configHome() const { return desktop.filePath("home-config"); }
    // The user's data folder stands before the system's, and that order lets a user's entry hide
    // one with the same id. Desktop and language are fixed, so the results do not depend on the
    // machine's own settings.
    DesktopApplications::Folders folders() const
    {
        DesktopApplications::Folders folders;
        folders.dataFolders = QStringList { dataHome(), system() };
        folders.configFolders = QStringList { configHome() };
        folders.desktops = QStringList { "GNOME" };
        folders.language = "en";
        return folders;
    }
    // One line for each program started through the replaced starter: its file name, a blank, then
    // the arguments joined with a bar.
    QStringList started;
    QStringList messages;
    QList<Qt::TextFormat> messageFormats;

private slots:
    void initTestCase()
    {
        startProgram();
        // An entry's id comes from its path below this folder, with a dash for each slash:
        // sub/nested.desktop becomes sub-nested.desktop.
        const QString apps = system() + "/applications/";
        writeText(apps + "editor.desktop", entry("Editor", "MimeType=text/plain;"));
        writeText(apps + "viewer.desktop", entry("Viewer", "MimeType=text/plain;image/png;\nName[ru]=Просмотр"));
        writeText(apps + "added.desktop", entry("Added", ""));
        // An entry with NoDisplay is still offered for a type it claims, but is left out of the
        // list of all applications.
        writeText(apps + "helper.desktop", entry("Helper", "MimeType=text/plain;\nNoDisplay=true"));
        writeText(apps + "kde-only.desktop", entry("Kde only", "MimeType=text/plain;\nOnlyShowIn=KDE;"));
        writeText(apps + "not-gnome.desktop", entry("Not gnome", "MimeType=text/plain;\nNotShowIn=GNOME;"));
        writeText(apps + "gone.desktop", entry("Gone", "MimeType=text/plain;\nTryExec=/nonexistent/program"));
        writeText(apps + "taken-away.desktop", entry("Taken away", "MimeType=text/plain;"));
        writeText(apps + "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
        writeText(apps + "sub/nested.desktop", entry("Nested", "MimeType=text/x-csrc;"));
        // The user's own entry of the same id hides the system's.
        writeText(dataHome() + "/applications/taken-away.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
        // Sets up three cases for plain text: a default with no entry behind it, so the next one,
        // the viewer, takes its place; an added program that claims no type itself; and the
        // editor, removed although its own entry claims the type.
        writeText(configHome() + "/mimeapps.list",
            "[Default Applications]\ntext/plain=missing.desktop;viewer.desktop;\nimage/png=viewer.desktop\n"
            "[Added Associations]\ntext/plain=added.desktop;\n[Removed Associations]\ntext/plain=editor.desktop;\n");
        // The desktop's own list goes before the general one.
        writeText(configHome() + "/gnome-mimeapps.list", "[Default Applications]\nimage/png=editor.desktop;\n");

        // The types of files come from the system's MIME database, which is looked for in the same folders.
        const QString mime
            = QStandardPaths::locate(QStandardPaths::GenericDataLocation, "mime", QStandardPaths::LocateDirectory);
        if (!mime.isEmpty())
            QVERIFY(QFile::link(mime, system() + "/mime"));
        // Set after the MIME folder has been located, because that search uses these same
        // variables and would otherwise look in the temporary folders. From here on the program
        // reads its entries and lists from the temporary folders too.
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        qputenv("XDG_DATA_DIRS", system().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
        qputenv("XDG_CONFIG_DIRS", desktop.filePath("no-config").toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        // Records the start instead of making one and reports success, so the chooser behaves as
        // if the program had run.
        modalOpenWith::startProgram = [this](const QString& program, const QStringList& arguments, const QString&) {
            started << QFileInfo(program).fileName() + ' ' + arguments.join('|');
            return true;
        };
    }
    // Runs before each test and puts the default answerer back, since some tests install their
    // own. It accepts every dialog and keeps the text and format of message boxes for later
    // checks.
    void init()
    {
        started.clear();
        messages.clear();
        messageFormats.clear();
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                messages << box->text();
                messageFormats << box->textFormat();
            }
            return int(QMessageBox::Ok);
        });
    }

    void applicationsForType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("ids");
        // The default first (the missing one passed over), then the added, then the entries that claim the
        // type; the removed, hidden, other desktops' and uninstalled ones not at all.
        QTest::newRow("plain text") << "text/plain"
                                    << QStringList { "viewer.desktop", "added.desktop", "helper.desktop" };
        // The editor's entry does not claim image/png; it comes first through the desktop's own
        // default. The viewer follows, as the general list's default and a program that claims the
        // type.
        QTest::newRow("desktop's own default") << "image/png" << QStringList { "editor.desktop", "viewer.desktop" };
        // C source is a kind of plain text, so the default for plain text leads. The nested entry,
        // which claims C source itself, comes before the added and claiming programs taken over
        // from plain text.
        QTest::newRow("a kind of plain text")
            << "text/x-csrc"
            << QStringList { "viewer.desktop", "sub-nested.desktop", "added.desktop", "helper.desktop" };
        QTest::newRow("unknown type") << "application/x-nothing-claims-this" << QStringList();
    }
    void applicationsForType()
    {
        REQUIRE_MIME_DATABASE();
        QFETCH(QString, type);
        QFETCH(QStringList, ids);
        QCOMPARE(idsOf(DesktopApplications(folders()).forMimeType(type)), ids);
    }

    void shownApplications()
    {
        // Missing here are the helper, hidden by NoDisplay, the entries barred from this desktop,
        // the one whose program is absent, the one hidden by the user and the link, which is no
        // application.
        QCOMPARE(idsOf(DesktopApplications(folders()).all()),
            (QStringList { "added.desktop", "editor.desktop", "sub-nested.desktop", "viewer.desktop" }));
        DesktopApplications::Folders russian = folders();
        russian.language = "ru";
        // The viewer has a Russian name and shows it; the editor has none and falls back to its
        // plain name. Reading by value gives an empty application when the list is too short, so a
        // failure is reported without a crash.
        const QList<DesktopApplication> found = DesktopApplications(russian).forMimeType("image/png");
        QCOMPARE(found.value(1).name, QStringLiteral("Просмотр"));
        QCOMPARE(found.value(0).name, QStringLiteral("Editor"));
    }

    void execWords_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("isRead");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("plain") << "app --opt value" << true << QStringList { "app", "--opt", "value" };
        QTest::newRow("quoted blank") << "app \"a b\" c" << true << QStringList { "app", "a b", "c" };
        // Inside quotes a backslash is dropped and the character after it kept, for the quote, the
        // dollar, the backslash and the backtick. The whole quoted text stays one word, and $HOME
        // is not replaced by its value.
        QTest::newRow("escapes in quotes") << "app \"say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\"" << true
                                           << QStringList { "app", "say \"hi\" $HOME \\ `x`" };
        // Quotes with nothing between them still make an argument, so the program gets three words
        // and not two.
        QTest::newRow("empty argument") << "app \"\" end" << true << QStringList { "app", "", "end" };
        QTest::newRow("program with blanks")
            << "\"/opt/my app/run\" %f" << true << QStringList { "/opt/my app/run", "%f" };
        // A quote that never closes makes the whole line unreadable; no partial list of words is
        // expected from it.
        QTest::newRow("unterminated") << "app \"open" << false << QStringList();
    }
    void execWords()
    {
        QFETCH(QString, exec);
        QFETCH(bool, isRead);
        QFETCH(QStringList, words);
        QStringList split;
        QCOMPARE(DesktopApplications::splitExec(exec, &split), isRead);
        if (isRead)
            QCOMPARE(split, words);
    }

    void command_data()
    {
        // The name holds blanks, a semicolon, a command substitution and quotes, each of which a
        // shell would act on. The test function repeats the same literal, so both must be changed
        // together.
        const QString file = "/books/my file; $(touch x) \"q\".txt";
        const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("isMade");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("file code") << "sh -x %f" << true << QStringList { "-x", file };
        QTest::newRow("list of files") << "sh %F" << true << QStringList { file };
        QTest::newRow("address") << "sh %U" << true << QStringList { url };
        // A code inside a longer word is filled in there without splitting the word, so the blanks
        // in the file name do not make new arguments.
        QTest::newRow("inside a word") << "sh --file=%f" << true << QStringList { "--file=" + file };
        // Refused because the text after -c is parsed by the shell, which would run the $(touch x)
        // in the file name. The row with the file apart is accepted, as there the name is a
        // separate argument that the shell does not parse.
        QTest::newRow("inside a command text") << "sh -c \"cat %f\"" << false << QStringList();
        QTest::newRow("inside a word given to -c") << "sh -c cat%u" << false << QStringList();
        QTest::newRow("command text, file apart")
            << "sh -c \"exit 0\" %f" << true << QStringList { "-c", "exit 0", file };
        // A line without a file code would start the program with no file, so the file is added as
        // the last argument.
        QTest::newRow("no code: appended") << "sh -e" << true << QStringList { "-e", file };
        // The icon code becomes two arguments, the option and the icon's name, while the doubled
        // percent sign becomes a single one: 100%% gives 100%.
        QTest::newRow("icon, name, entry, percent")
            << "sh %i %c %k 100%% %f" << true
            << QStringList { "--icon", "accessories-text-editor", "Editor", "/apps/editor.desktop", "100%", file };
        // The deprecated codes vanish without leaving empty arguments, so the file is the only one
        // left.
        QTest::newRow("deprecated codes") << "sh %d %n %m %f" << true << QStringList { file };
        QTest::newRow("program missing") << "no-such-program-here %f" << false << QStringList();
        // The program itself may not come from a code, otherwise the chosen file would be run.
        QTest::newRow("program from a code") << "%f" << false << QStringList();
        QTest::newRow("unreadable") << "sh \"%f" << false << QStringList();
    }
    void command()
    {
        QFETCH(QString, exec);
        QFETCH(bool, isMade);
        QFETCH(QStringList, arguments);
        DesktopApplication application;
        application.name = "Editor";
        application.iconName = "accessories-text-editor";
        application.entryPath = "/apps/editor.desktop";
        application.exec = exec;
        QString program;
        QStringList made;
        QCOMPARE(DesktopApplications::commandFor(application, "/books/my file; $(touch x) \"q\".txt", &program, &made),
            isMade);
        // A refused command has no program or arguments to compare.
        if (!isMade)
            return;
        // The program is found by searching for its name, and its folder differs between machines.
        // The file name and the fact that the path is absolute are therefore checked separately.
        QCOMPARE(QFileInfo(program).fileName(), QStringLiteral("sh"));
        QVERIFY(QFileInfo(program).isAbsolute());
        QCOMPARE(made, arguments);
    }

    // A real program started the real way: whatever the file's name holds arrives as one argument.
    void realStartReachesNoShell()
    {
        QTemporaryDir work;
        const QString script = work.filePath("record-arguments");
        // The script takes its first argument as the output file, drops it, and writes each
        // remaining argument on a line of its own. A file name split at its blanks would show up
        // as several lines.
        writeText(script, "#!/bin/sh\nout=\"$1\"\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n");
        QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner));
        // If a shell ever read this name, one of the two touch commands would leave a file in the
        // working folder. The name has no line break, so it fills exactly one line of the record.
        const QString file = work.filePath("odd $(touch PWNED) name; `touch TICK` \"q\" 'x'.txt");
        writeText(file, "content");
        DesktopApplication application;
        // The script and its output path are put in here, in quotes, while %f is not a numbered
        // place and stays for the command builder to fill in.
        application.exec = QStringLiteral("\"%1\" \"%2\" --first %f").arg(script, work.filePath("arguments"));
        QString program;
        QStringList arguments;
        QVERIFY(DesktopApplications::commandFor(application, file, &program, &arguments));
        // The temporary folder is the working folder too, so files made by a command in the name
        // would land where the last check looks for them.
        QVERIFY(QProcess::startDetached(program, arguments, work.path()));
        QTRY_VERIFY(QFileInfo(work.filePath("arguments")).size() > 0);
        // Reads the file afresh on each call, because the detached script may still be writing
        // when the first bytes appear. The comparison below repeats until both lines are there;
        // the empty part after the last line break is skipped.
        const auto written = [&] {
            QFile out(work.filePath("arguments"));
            return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts)
                                                 : QStringList();
        };
        QTRY_COMPARE(written(), (QStringList { "--first", file }));
        QVERIFY(!QFileInfo::exists(work.filePath("PWNED")) && !QFileInfo::exists(work.filePath("TICK")));
    }

    void chooserStartsTheChosenProgram()
    {
        REQUIRE_MIME_DATABASE();
        QTemporaryDir work;
        const QString file = work.filePath("notes.txt");
        writeText(file, "notes");
        QStringList listed;
        // Stands in for the user while the chooser is open. The ids are noted before the click
        // because the chooser may not outlive the call that shows it, and the dialog's own result
        // is returned so that the click decides the outcome.
        MainWindow::setDialogAnswerer([&](QDialog* dialog) {
            auto* chooser = qobject_cast<modalOpenWith*>(dialog);
            if (!chooser)
                return int(QMessageBox::Ok);
            listed = chooser->listedIds();
            auto* list = chooser->findChild<QListWidget*>("list_Programs");
            // Row 1 is the added program, not the default in row 0, so the start recorded below
            // shows that the selection counts.
            list->setCurrentRow(1);
            QTest::mouseClick(chooser->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
            return chooser->result();
        });
        QVERIFY(Platform::openWith(file, nullptr));
        QCOMPARE(listed, (QStringList { "viewer.desktop", "added.desktop", "helper.desktop" }));
        // The entry's line sh -c "exit 0" added %F gives the arguments -c, exit 0, added and the
        // file, which the starter joins with bars after the program's name.
        QCOMPARE(started, QStringList { "sh -c|exit 0|added|" + file });
    }

    void chooserOptions()
    {
        REQUIRE_MIME_DATABASE();
        QTemporaryDir work;
        const QString file = work.filePath("data.nothing-knows-this-suffix");
        // The zero character at the start keeps the content from passing for plain text, and the
        // suffix is one that no type claims. Without both, the programs for plain text could be
        // offered.
        writeText(file, QString(QChar(0)) + "binary");
        // A file name is shown as it stands.
        const QString notProgram = work.filePath("<b>plain</b>.txt");
        writeText(notProgram, "x");
        const QString program = work.filePath("tool");
        writeText(program, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));

        modalOpenWith chooser(nullptr, file);
        // Nothing is known for the type: the whole list is offered at once.
        QVERIFY(chooser.findChild<QCheckBox*>("check_AllPrograms")->isChecked());
        QCOMPARE(chooser.listedIds(),
            (QStringList { "added.desktop", "editor.desktop", "sub-nested.desktop", "viewer.desktop" }));

        // The picks are handed out in this order: first a file without the right to execute, then
        // an executable one. A third click would find the list empty.
        QStringList picks { notProgram, program };
        QStringList startFolders;
        modalOpenWith::chooseProgram = [&](QWidget*, const QString& folder) {
            startFolders << folder;
            return picks.takeFirst();
        };
        auto* other = chooser.findChild<QPushButton*>("btn_OtherProgram");
        QTest::mouseClick(other, Qt::LeftButton);
        // The name contains tags that a rich text box would turn into bold type, so the format is
        // checked along with the text. The refused pick must not have started anything.
        QCOMPARE(messages, QStringList { "\"" + notProgram + "\" is not a program" });
        QCOMPARE(messageFormats, QList<Qt::TextFormat> { Qt::PlainText });
        QCOMPARE(started, QStringList());
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(started, QStringList { "tool " + file });
        QVERIFY(chooser.isStarted());
        // Both picks begin in the folder of the file to be opened; the refused one does not change
        // where the next begins.
        QCOMPARE(startFolders, (QStringList { work.path(), work.path() }));
    }

    // The chooser names the file in quotes of the interface language, as the program's questions do.
    void chooserNamesTheFileInQuotes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("Russian") << QStringLiteral("ru")
                                 << QStringLiteral("Выберите программу, чтобы открыть «Счёт №17 ёлка.txt»");
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringLiteral("Choose the program to open \"Счёт №17 ёлка.txt\"");
    }
    void chooserNamesTheFileInQuotes()
    {
        QFETCH(QString, language);
        QFETCH(QString, prompt);
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Счёт №17 ёлка.txt"));
        writeText(file, "счёт");
        // The language is needed while the chooser is built, when its label gets its text. It is
        // set back before the comparison because a failed comparison leaves the function at once
        // and would leave Russian on for the tests that follow.
        translator.currentLanguage = language;
        modalOpenWith chooser(nullptr, file);
        translator.currentLanguage = QStringLiteral("en");
        QCOMPARE(chooser.findChild<QLabel*>("labelFile")->text(), prompt);
    }

    // The chooser through its own exec(): Escape starts nothing, the Open button starts the program chosen.
    void chooserThroughItsOwnExec()
    {
        REQUIRE_MIME_DATABASE();
        QTemporaryDir work;
        const QString file = work.filePath("notes.txt");
        writeText(file, "notes");
        // Stays in place to the end of the test, so it covers both openings below.
        const RealDialogs real([](QDialog*) { return int(QMessageBox::Ok); });
        {
            // The driver is prepared before the call because the call returns only when the dialog
            // has closed. The inner block ends the first driver before the second is made, so the
            // two do not meet.
            ModalDriver user;
            user.then<modalOpenWith>([](modalOpenWith* chooser) { QTest::keyClick(chooser, Qt::Key_Escape); });
            QVERIFY(!Platform::openWith(file, nullptr));
            // Checks that the step was really carried out; without it, a chooser that never
            // appeared would also count as nothing started.
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(started, QStringList());
        }
        ModalDriver user;
        user.then<modalOpenWith>([](modalOpenWith* chooser) {
            auto* list = chooser->findChild<QListWidget*>("list_Programs");
            list->setFocus();
            // One step down from the first row selects the added program, the same choice that the
            // click test makes by row number, so both expect the same recorded start.
            QTest::keyClick(list, Qt::Key_Down);
            QTest::mouseClick(chooser->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
        });
        QVERIFY(Platform::openWith(file, nullptr));
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(started, QStringList { "sh -c|exit 0|added|" + file });
    }
};

QTEST_MAIN(testOpenWith)
#include "testOpenWith.moc"

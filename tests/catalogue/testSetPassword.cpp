// The password dialogs: the question for a book's password, and setting, changing and removing a book's
// password from the catalogue page, typed as a user would, on a real book file through the book driver.
#include "bookstore/bookfolder.h"
#include "bookstore/enums.h"
#include "catalogue/modalpassword.h"
#include "catalogue/modalsetpassword.h"
#include "catalogue/sdibooks.h"
#include "shell/bookconnection.h"
#include "shell/booksession.h"
#include "shell/mainwindow.h"
#include "shell/panelprogress.h"
#include "shell/stylesheets.h"
#include "storage/codecvfs.h"
#include "tests/support/failingdisk.h"
#include "tests/support/modaldriver.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {
bool isMarkedInvalid(const QWidget* widget)
{
    return widget->styleSheet().contains(QLatin1String(Theme::invalidBackground));
}
QLineEdit* editOf(QWidget* dialog, const char* name)
{
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}
QAbstractButton* buttonOf(QWidget* dialog, const char* name)
{
    return dialog->findChild<QAbstractButton*>(QLatin1String(name));
}

// A slow disk: every page the book writes waits a little, so that a move of a few megabytes lasts long enough to
// be watched.
std::atomic<int> slowDiskWrites { 0 };
void slowDisk(const char* stage, int)
{
    if (qstrcmp(stage, "database-write") == 0) {
        ++slowDiskWrites;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// A slow key change: each piece it rewrites waits a little, and the overlay's paints are counted at each.
QList<int> paintsAtKeyPieces;
std::function<int()> overlayPaints;
void slowKeyChange(const char* stage, int)
{
    if (qstrcmp(stage, "rekey-write") != 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    paintsAtKeyPieces << (overlayPaints ? overlayPaints() : 0);
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / int(sizeof(quint32)));
    return bytes;
}

// What the overlay showed each time it was painted.
struct OverlayPaint
{
    QString text;
    double opacity;
    bool isActive;
};

class OverlayWatch : public QObject
{
public:
    explicit OverlayWatch(panelProgress* overlay) : overlay(overlay) { overlay->installEventFilter(this); }
    QList<OverlayPaint> paints;
    std::function<void(const OverlayPaint&)> onPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == overlay && event->type() == QEvent::Paint) {
            paints.append({ overlay->labelText(), overlay->opacity(), overlay->isActive() });
            if (onPaint)
                onPaint(paints.last());
        }
        return false;
    }

private:
    panelProgress* overlay;
};
} // namespace

class testSetPassword : public QObject, public WindowTestProgram
{
    Q_OBJECT

    // What the user does in the set-password dialog; by default types `typed` twice and presses Set, and a
    // null `typed` cancels.
    std::function<void(QDialog*)> setScript;
    QString typed;
    int setDialogs = 0;
    // Answers of the question for the present password; none left cancels it.
    QStringList proofs;
    QStringList notes;
    QStringList boxes;
    // Whether the overlay covered the set-password dialog while its failure was shown.
    bool wasOverlaid = false;

    QString books() const { return QDir(program.path()).filePath(BookFolder::booksFolder); }
    QString database(const QString& name) const { return books() + '/' + name + '/' + BookFolder::databaseFile; }
    // Whether the book opens, through a connection of the test's own, with that password.
    bool opensWith(const QString& name, const QString& password)
    {
        TestBook::drop(BookConnection::name(name));
        bool isRead = false;
        {
            QSqlDatabase db = TestBook::connection(database(name), "check", password);
            isRead = db.open() && TestBook::column(db, "SELECT count(*) FROM sqlite_master").value(0).toInt() > 0;
            db.close();
        }
        TestBook::drop("check");
        return isRead;
    }
    sdiBooks* catalogue(MainWindow& window) { return static_cast<sdiBooks*>(window.booksPage); }
    // The window started and shown, its catalogue open with the book chosen, as the user gets there.
    void showInCatalogue(MainWindow& window, const QString& book)
    {
        window.init(QString());
        window.show();
        window.btn_Control->click();
        catalogue(window)->showCreateHint(book);
    }
    // A book of the books folder with records of these key texts (the first under the root, in order).
    bool makeBook(const QString& name, const QStringList& records, const QString& password = QString())
    {
        QDir(books()).mkpath(name);
        bool isMade = false;
        {
            QSqlDatabase db = TestBook::create(database(name), "maker", password);
            isMade = db.isOpen();
            for (int i = 0; isMade && i < records.size(); ++i)
                isMade = TestBook::addRecord(db, 0, i + 1, records.at(i)) > 0;
            db.close();
        }
        TestBook::drop("maker");
        return isMade;
    }
    void typeBoth(QDialog* dialog, const QString& text)
    {
        QTest::keyClicks(editOf(dialog, "editPassword"), text);
        QTest::keyClicks(editOf(dialog, "editPasswordConfirm"), text);
    }

    // Answers the dialogs in place of the user (the tests of the real dialogs lift it for a while).
    MainWindow::DialogAnswerer answerer()
    {
        return [this](QDialog* dialog) {
            if (auto* setter = qobject_cast<modalSetPassword*>(dialog)) {
                ++setDialogs;
                if (setScript) {
                    setScript(setter);
                } else if (typed.isNull()) {
                    QTest::mouseClick(buttonOf(setter, "ctrl_Cancel"), Qt::LeftButton);
                } else {
                    typeBoth(setter, typed);
                    QTest::mouseClick(buttonOf(setter, "ctrl_Save"), Qt::LeftButton);
                }
                return setter->result();
            }
            if (auto* proof = qobject_cast<modalPassword*>(dialog)) {
                notes << (proof->findChild<QLabel*>("labelChangePass")->isVisible() ? "note" : "no note");
                if (proofs.isEmpty()) {
                    QTest::mouseClick(buttonOf(proof, "ctrl_Cancel"), Qt::LeftButton);
                    return proof->result();
                }
                QTest::keyClicks(editOf(proof, "editPassword"), proofs.takeFirst());
                QTest::mouseClick(buttonOf(proof, "ctrl_Ok"), Qt::LeftButton);
                return proof->result();
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes << box->windowTitle() + ": " + box->text();
                if (auto* setter = qobject_cast<modalSetPassword*>(box->parentWidget()))
                    wasOverlaid = setter->findChild<panelProgress*>()->isActive();
            }
            return int(QMessageBox::Ok);
        };
    }

private slots:
    void initTestCase()
    {
        startProgram();
        QVERIFY2(TestBook::canEncrypt(program.path()), TestBook::notEncryptedMessage);
        MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
        MainWindowParts::homePage = [](MainWindow* window) { return new QWidget(window); };
        MainWindowParts::setPasswordDialog = [](MainWindow* window, QString name, QString current) -> QDialog* {
            return new modalSetPassword(window, name, current, nullptr);
        };
        MainWindowParts::passwordDialog = [](QWidget* parent, bool showChangeNote) -> PasswordDialogBase* {
            return new modalPassword(parent, showChangeNote);
        };
        MainWindow::setDialogAnswerer(answerer());
        QDir(books()).mkpath("Diary");
        {
            QSqlDatabase db = TestBook::create(database("Diary"), "maker");
            QVERIFY(db.isOpen());
            QVERIFY(TestBook::addRecord(db, 0, 1, "first record") > 0);
            db.close();
        }
        TestBook::drop("maker");
        QDir(books()).mkpath("Remote");
        QSettings(books() + "/Remote/" + BookFolder::settingsFile, QSettings::IniFormat)
            .setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
    }
    void init()
    {
        setScript = nullptr;
        typed = QString();
        setDialogs = 0;
        proofs.clear();
        notes.clear();
        boxes.clear();
        wasOverlaid = false;
    }

    void questionAcceptsWithEnterAndCancelsWithEscape_data()
    {
        QTest::addColumn<bool>("note");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Enter opens") << false << int(Qt::Key_Return) << 1;
        QTest::newRow("Escape cancels") << true << int(Qt::Key_Escape) << 0;
    }
    void questionAcceptsWithEnterAndCancelsWithEscape()
    {
        QFETCH(bool, note);
        QFETCH(int, key);
        QFETCH(int, result);
        modalPassword question(nullptr, note);
        question.show();
        QVERIFY(QTest::qWaitForWindowExposed(&question));
        QCOMPARE(question.findChild<QLabel*>("labelChangePass")->isVisible(), note);
        QTest::keyClicks(editOf(&question, "editPassword"), " typed as is ");
        QTest::keyClick(editOf(&question, "editPassword"), Qt::Key(key));
        QCOMPARE(question.result(), result);
        QCOMPARE(question.password(), QStringLiteral(" typed as is "));
    }

    void noteMakesTheQuestionTaller()
    {
        modalPassword plain(nullptr, false);
        modalPassword noted(nullptr, true);
        QVERIFY2(plain.height() < noted.height(), "the wrapped note takes room of its own");
        QCOMPARE(plain.windowTitle(), QStringLiteral("Password"));
    }

    void confirmationHoldsBackSet()
    {
        MainWindow window;
        window.init(QString());
        QPointer<modalSetPassword> dialog = new modalSetPassword(&window, "Diary", QString(), nullptr);
        dialog->show();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Diary"));
        QLineEdit* password = editOf(dialog, "editPassword");
        QLineEdit* confirm = editOf(dialog, "editPasswordConfirm");
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        // Typed once only: Set marks the confirmation and changes nothing.
        QTest::keyClicks(password, "abc");
        QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
        QVERIFY(isMarkedInvalid(confirm));
        QVERIFY(dialog->isVisible());
        QVERIFY(boxes.isEmpty());
        QVERIFY(opensWith("Diary", QString()));

        // The mark goes at the keystroke that makes both equal, and stays while only the password changes.
        QTest::keyClicks(confirm, "ab");
        QVERIFY(isMarkedInvalid(confirm));
        QTest::keyClicks(confirm, "c");
        QVERIFY(!isMarkedInvalid(confirm));
        QTest::keyClicks(password, "d");
        QVERIFY(!isMarkedInvalid(confirm));
        QTest::keyClicks(confirm, "X");
        QVERIFY2(isMarkedInvalid(confirm), "a mismatch, also in letter case, is marked");
        QTest::keyClick(confirm, Qt::Key_Backspace);
        QTest::keyClicks(confirm, "D");
        QVERIFY(isMarkedInvalid(confirm));

        // Showing the password empties and hides the confirmation; back to hidden, it must be typed again.
        QTest::mouseClick(buttonOf(dialog, "radio_ShowPassYes"), Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(confirm->text().isEmpty());
        QVERIFY(!confirm->isVisible());
        QTest::mouseClick(buttonOf(dialog, "radio_ShowPassNo"), Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(confirm->isVisible() && confirm->text().isEmpty());
        QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QVERIFY(opensWith("Diary", QString()));

        // Shown, it needs no confirmation.
        QTest::mouseClick(buttonOf(dialog, "radio_ShowPassYes"), Qt::LeftButton);
        QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QVERIFY(opensWith("Diary", "abcd"));
        QTRY_VERIFY2(dialog.isNull(), "the dialog deletes itself once it closed");

        // The standard Save key acts as Set.
        boxes.clear();
        auto* remove = new modalSetPassword(&window, "Diary", "abcd", nullptr);
        remove->show();
        remove->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(remove));
        QTest::keySequence(remove, QKeySequence::Save);
        // A button's shortcut clicks it the way a mouse would, a moment later.
        QTRY_COMPARE(boxes, QStringList { "Information: Password removed" });
        QVERIFY(opensWith("Diary", QString()));
    }

    void passwordIsSetChangedAndRemovedFromTheCatalogue()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        window.btn_Control->click();
        QVERIFY(window.booksPage->isVisible());
        catalogue(window)->showCreateHint("Diary");
        QAbstractButton* button = catalogue(window)->passwordButton();
        QVERIFY(button->isVisible() && button->isEnabled());

        // Cancelled: nothing changes.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(setDialogs, 1);
        QVERIFY(boxes.isEmpty());
        QVERIFY(opensWith("Diary", QString()));

        typed = "first pass";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QVERIFY(!opensWith("Diary", QString()));
        QVERIFY(opensWith("Diary", "first pass"));

        // Changing asks for the present password first, with the note; a wrong one is asked again.
        boxes.clear();
        proofs << "wrong"
               << "first pass";
        typed = "second";
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(proofs.isEmpty());
        QCOMPARE(notes, (QStringList { "note", "note" }));
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QVERIFY(!opensWith("Diary", "first pass"));
        QVERIFY(opensWith("Diary", "second"));

        // Giving up the question ends there.
        setDialogs = 0;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(setDialogs, 0);

        // An empty password removes it.
        boxes.clear();
        proofs << "second";
        typed = "";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password removed" });
        QVERIFY(opensWith("Diary", QString()));
    }

    void passwordButtonIsForPersonalBooks()
    {
        MainWindow window;
        window.init(QString());
        window.show();
        window.btn_Control->click();
        QAbstractButton* button = catalogue(window)->passwordButton();
        catalogue(window)->showCreateHint("Remote");
        QCOMPARE(catalogue(window)->selectedName, QStringLiteral("Remote"));
        QVERIFY2(!button->isVisible(), "a connection's password lies with its host");
        catalogue(window)->showCreateHint("Diary");
        QVERIFY(button->isVisible());
    }

    void failureKeepsTheDialogOpen()
    {
        MainWindow window;
        window.init(QString());
        // A stale present password: the driver refuses the change and the book keeps its state.
        QPointer<modalSetPassword> dialog = new modalSetPassword(&window, "Diary", "stale", nullptr);
        dialog->show();
        const QSize before = dialog->size();
        typeBoth(dialog, "other");
        QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Error: Failed to set password" });
        QVERIFY2(wasOverlaid, "the overlay covers the dialog while the book is rewritten");
        QVERIFY(opensWith("Diary", QString()));
        QVERIFY(!dialog.isNull() && dialog->isVisible());
        QCOMPARE(editOf(dialog, "editPassword")->text(), QStringLiteral("other"));
        QCOMPARE(editOf(dialog, "editPasswordConfirm")->text(), QStringLiteral("other"));
        QVERIFY(!dialog->findChild<panelProgress*>()->isActive());
        QCOMPARE(dialog->size(), before);
        QCOMPARE(dialog->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QTest::mouseClick(buttonOf(dialog, "ctrl_Cancel"), Qt::LeftButton);
        QTRY_VERIFY(dialog.isNull());
    }

    // The Password button through the dialogs' own exec(), as the user closes them: by Escape, by Set and the
    // message's Enter, and with a wrong present password first, which the question then says is wrong.
    void passwordButtonThroughTheRealDialogs()
    {
        MainWindow window;
        showInCatalogue(window, "Diary");
        QAbstractButton* button = catalogue(window)->passwordButton();
        const RealDialogs real(answerer());
        {
            ModalDriver user;
            user.then<modalSetPassword>([](modalSetPassword* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QVERIFY2(window.findChildren<modalSetPassword*>().isEmpty(), "the dialog is gone once it closed");
            QVERIFY(opensWith("Diary", QString()));
        }
        {
            ModalDriver user;
            QString shown;
            user.then<modalSetPassword>([this](modalSetPassword* dialog) {
                    typeBoth(dialog, "real one");
                    QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
                })
                .then<QMessageBox>([&shown](QMessageBox* box) {
                    shown = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QCOMPARE(shown, QStringLiteral("Password successfully set"));
            QVERIFY(opensWith("Diary", "real one"));
        }
        {
            ModalDriver user;
            QString refusal;
            bool wasRefusalShownFirst = true;
            user.then<modalPassword>([&wasRefusalShownFirst](modalPassword* question) {
                    wasRefusalShownFirst = question->findChild<QLabel*>("labelRefusal")->isVisible();
                    QTest::keyClicks(editOf(question, "editPassword"), "not it");
                    QTest::keyClick(editOf(question, "editPassword"), Qt::Key_Return);
                })
                .then<modalPassword>([&refusal](modalPassword* question) {
                    auto* line = question->findChild<QLabel*>("labelRefusal");
                    refusal = line->isVisible() ? line->text() : QString();
                    QVERIFY2(editOf(question, "editPassword")->text().isEmpty(), "each question starts empty");
                    QTest::keyClicks(editOf(question, "editPassword"), "real one");
                    QTest::keyClick(editOf(question, "editPassword"), Qt::Key_Return);
                })
                .then<modalSetPassword>([](modalSetPassword* dialog) {
                    // Both fields left empty: the password is removed.
                    QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
                })
                .then<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY2(user.isDone(), qPrintable(user.report()));
            QVERIFY2(!wasRefusalShownFirst, "the first question refuses nothing");
            QCOMPARE(refusal, QStringLiteral("Wrong password. Try again."));
            QVERIFY(opensWith("Diary", QString()));
        }
    }

    // A book's attached files through its password life, as the catalogue's Password button changes it: a first
    // password on a book that never had a file gives it the tables its files go into (an added file used to be
    // refused, the tables never made); removed, the password gives the files back to the book's folder, whole
    // (they stayed in the tables, where a plain book never looks); set again, it takes them in once.
    void attachedFilesFollowThePassword()
    {
        const QString name = "Album";
        QVERIFY(makeBook(name, { "first record" }));
        const QString files = books() + '/' + name + '/' + BookFolder::filesFolder;
        const QString photo = program.filePath("photo.txt");
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the photo");
        }
        MainWindow window;
        showInCatalogue(window, name);
        QAbstractButton* button = catalogue(window)->passwordButton();
        const auto storedFiles = [&] {
            TestBook::drop(BookConnection::name(name));
            QSqlDatabase db = TestBook::connection(database(name), "check", "pw");
            const QStringList rows = db.open()
                ? TestBook::column(db, "SELECT recId || '/' || fileName || '=' || CAST(content AS TEXT) FROM files")
                : QStringList { "<not opened>" };
            db = QSqlDatabase();
            TestBook::drop("check");
            return rows;
        };

        typed = "pw";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QCOMPARE(storedFiles(), QStringList());
        // The book open in the window, a file added as its Files tab sends it.
        proofs << "pw";
        window.openBook(name, 1);
        QCOMPARE(window.currentBook(), name);
        window.sendRequest(Enums::RC_AddFiles,
            QJsonDocument(QJsonObject { { "recId", 1 }, { "array", QJsonArray { photo } } })
                .toJson(QJsonDocument::Compact));
        window.btn_Control->click();
        QCOMPARE(storedFiles(), QStringList { "1/photo.txt=the photo" });

        boxes.clear();
        catalogue(window)->showCreateHint(name);
        proofs << "pw";
        typed = "";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password removed" });
        QVERIFY(opensWith(name, QString()));
        QCOMPARE(QDir(files + "/1").entryList(QDir::Files), QStringList { "photo.txt" });
        QFile out(files + "/1/photo.txt");
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("the photo"));
        out.close();

        boxes.clear();
        typed = "pw";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QCOMPARE(storedFiles(), QStringList { "1/photo.txt=the photo" });
        QCOMPARE(QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QDir(books() + '/' + name).removeRecursively());
    }

    // A first password on a book of some tens of megabytes of attached files, set as a user does it (typed twice, Set
    // clicked) on a slow disk: the overlay is painted before the work and all through it with how many files have
    // moved, fading in the while; the window's loop goes on (a call posted during the work is delivered during it),
    // the user's input waits; then the book holds every file, byte for byte, and its folder none. The overlay used
    // to stay at its first faint step, the window frozen until the end.
    void overlayIsPaintedWhileTheFilesMove()
    {
        const QString name = "Heavy";
        QVERIFY(makeBook(name, { "first", "second" }));
        const QString files = books() + '/' + name + '/' + BookFolder::filesFolder;
        // The large file is more than the move commits at once: it goes alone, and the others after it.
        const QHash<QString, QByteArray> attached { { "1/large.bin", randomBytes(34 * 1024 * 1024, 1) },
            { "1/note.txt", "a note" }, { "1/small.bin", randomBytes(64 * 1024, 2) },
            { "2/middle.bin", randomBytes(3 * 1024 * 1024, 3) }, { "2/empty.txt", QByteArray() } };
        for (auto it = attached.cbegin(); it != attached.cend(); ++it) {
            QVERIFY(QDir().mkpath(QFileInfo(files + '/' + it.key()).absolutePath()));
            QFile file(files + '/' + it.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(it.value()), qint64(it.value().size()));
        }

        MainWindow window;
        showInCatalogue(window, name);
        QAbstractButton* button = catalogue(window)->passwordButton();
        const RealDialogs real(answerer());
        ModalDriver user;
        std::unique_ptr<OverlayWatch> watch;
        bool isPosted = false;
        int deliveredDuringWork = 0;
        QString shown;
        const QRegularExpression movedText("^(\\d+) of 5 files moved$");
        user.then<modalSetPassword>([&](modalSetPassword* dialog) {
                watch.reset(new OverlayWatch(dialog->findChild<panelProgress*>()));
                // Once the move shows, a call is posted to the window's loop: it must come while the work goes on.
                watch->onPaint = [&](const OverlayPaint& paint) {
                    if (isPosted || !movedText.match(paint.text).hasMatch())
                        return;
                    isPosted = true;
                    QMetaObject::invokeMethod(
                        &window,
                        [&, dialog] {
                            if (dialog->findChild<panelProgress*>()->isActive() && shown.isNull())
                                ++deliveredDuringWork;
                        },
                        Qt::QueuedConnection);
                };
                typeBoth(dialog, "heavy one");
                QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
            })
            .then<QMessageBox>([&shown](QMessageBox* box) {
                shown = box->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
        slowDiskWrites = 0;
        CodecVfs::setTestHook(&slowDisk);
        QTest::mouseClick(button, Qt::LeftButton);
        CodecVfs::setTestHook(nullptr);
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(shown, QStringLiteral("Password successfully set"));
        QVERIFY2(slowDiskWrites > 1000, "the book's pages went through the slow disk");

        QVERIFY(watch);
        QVERIFY2(!watch->paints.isEmpty(), "the overlay was painted");
        double before = 0;
        for (const OverlayPaint& paint : qAsConst(watch->paints)) {
            if (paint.isActive && paint.text == QLatin1String("Changing the password..."))
                before = qMax(before, paint.opacity);
        }
        QVERIFY2(before >= 0.6, qPrintable(QString("before the work the band was painted at %1 at most").arg(before)));
        QSet<int> counts;
        for (const OverlayPaint& paint : qAsConst(watch->paints)) {
            const QRegularExpressionMatch match = movedText.match(paint.text);
            if (match.hasMatch() && paint.isActive)
                counts.insert(match.captured(1).toInt());
        }
        QVERIFY2(counts.size() >= 2,
            qPrintable(QString("the move's progress was painted %1 times").arg(watch->paints.size())));
        QVERIFY2(*std::min_element(counts.cbegin(), counts.cend()) < 5, "a count before the end was painted");
        QCOMPARE(deliveredDuringWork, 1);

        TestBook::drop(BookConnection::name(name));
        {
            QSqlDatabase db = TestBook::connection(database(name), "check", "heavy one");
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT recId, fileName, content FROM files"));
            QHash<QString, QByteArray> stored;
            while (query.next())
                stored.insert(
                    query.value(0).toString() + '/' + query.value(1).toString(), query.value(2).toByteArray());
            QCOMPARE(stored.keys().size(), attached.size());
            for (auto it = attached.cbegin(); it != attached.cend(); ++it)
                QVERIFY2(stored.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        TestBook::drop("check");
        QCOMPARE(QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QDir(books() + '/' + name).removeRecursively());
    }

    // A new password on a protected book of several megabytes: the key change rewrites the whole book while it
    // opens, and the overlay goes on being painted through it.
    void overlayIsPaintedWhileTheKeyChanges()
    {
        const QString name = "Rekeyed";
        QVERIFY(makeBook(name, { "first" }, "old"));
        {
            QSqlDatabase db = TestBook::connection(database(name), "maker", "old");
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("CREATE TABLE filler (content BLOB)"));
            QVERIFY(query.exec("INSERT INTO filler VALUES (randomblob(8000000))"));
            query.finish();
            db.close();
        }
        TestBook::drop("maker");
        MainWindow window;
        window.init(QString());
        QPointer<modalSetPassword> dialog = new modalSetPassword(&window, name, "old", nullptr);
        dialog->show();
        OverlayWatch watch(dialog->findChild<panelProgress*>());
        overlayPaints = [&watch] { return int(watch.paints.size()); };
        paintsAtKeyPieces.clear();
        typeBoth(dialog, "new");
        CodecVfs::setTestHook(&slowKeyChange);
        QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
        CodecVfs::setTestHook(nullptr);
        overlayPaints = nullptr;
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QVERIFY2(paintsAtKeyPieces.size() >= 4, "the book was rewritten in pieces");
        QVERIFY2(paintsAtKeyPieces.last() > paintsAtKeyPieces.first(),
            qPrintable(QString("paints at the first and the last piece of the key change: %1, %2")
                           .arg(paintsAtKeyPieces.first())
                           .arg(paintsAtKeyPieces.last())));
        QVERIFY(opensWith(name, "new"));
        QVERIFY(QDir(books() + '/' + name).removeRecursively());
    }

    // A disk with less room than a change of the password needs (the book's size, its files to move and a
    // margin): the user is told before anything moves, and the book, its password and its files stay as they were;
    // with just the room it needs, the same change goes through.
    void aDiskWithoutRoomChangesNothing_data() { TestBook::addPasswordChangeRows(); }
    void aDiskWithoutRoomChangesNothing()
    {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        const QString name = "Cramped " + QString(QTest::currentDataTag());
        QVERIFY(makeBook(name, { "first" }, oldPassword));
        const QString files = books() + '/' + name + '/' + BookFolder::filesFolder;
        const QByteArray photo = randomBytes(256 * 1024, 7);
        QVERIFY(QDir().mkpath(files + "/1"));
        {
            QFile file(files + "/1/photo.bin");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(photo);
        }
        const auto fileHash = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                                  : QByteArray();
        };
        const QByteArray bookBefore = fileHash(database(name));

        MainWindow window;
        window.init(QString());
        const qint64 needed = window.session->changer.neededBytes(name, !newPassword.isEmpty());
        QVERIFY2(needed > QFileInfo(database(name)).size() + photo.size(), "the book and its file, with a margin");
        const auto setThrough = [&](qint64 freeBytes) {
            FailingDisk::reportFreeBytes(freeBytes);
            QPointer<modalSetPassword> dialog = new modalSetPassword(&window, name, oldPassword, nullptr);
            dialog->show();
            typeBoth(dialog, newPassword);
            QTest::mouseClick(buttonOf(dialog, "ctrl_Save"), Qt::LeftButton);
            FailingDisk::reportFreeBytes(-1);
            const bool isOpen = !dialog.isNull() && dialog->isVisible();
            if (isOpen)
                QTest::mouseClick(buttonOf(dialog, "ctrl_Cancel"), Qt::LeftButton);
            return isOpen;
        };

        QVERIFY2(setThrough(needed - 1), "a refused change keeps the dialog open");
        QCOMPARE(boxes.size(), 1);
        const QString expected = QString("Error: Failed to set password\n\nThe disk has %1 MB free, and the change of "
                                         "the password needs %2 MB: nothing was changed. Free some space on the disk "
                                         "and try again.")
                                     .arg((needed - 1) / 1000000)
                                     .arg((needed + 999999) / 1000000);
        QCOMPARE(boxes.first(), expected);
        QCOMPARE(fileHash(database(name)), bookBefore);
        QVERIFY(opensWith(name, oldPassword));
        QCOMPARE(QDir(files + "/1").entryList(QDir::Files), QStringList { "photo.bin" });
        QCOMPARE(fileHash(files + "/1/photo.bin"), QCryptographicHash::hash(photo, QCryptographicHash::Sha256));

        boxes.clear();
        QVERIFY2(!setThrough(needed), "with the room it needs the change goes through");
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Information: Password "), qPrintable(boxes.first()));
        QVERIFY(opensWith(name, newPassword));
        QVERIFY(!opensWith(name, oldPassword));
        QVERIFY(QDir(books() + '/' + name).removeRecursively());
    }

    // Opening a protected book from its book button: the question comes again after a wrong password and says
    // so, in the interface language.
    void openingAProtectedBookSaysAPasswordIsWrong()
    {
        QDir(books()).mkpath("Locked");
        {
            QSqlDatabase db = TestBook::create(database("Locked"), "maker", "secret");
            QVERIFY(db.isOpen());
            db.close();
        }
        TestBook::drop("maker");
        MainWindow window;
        window.init(QString());
        window.show();
        const RealDialogs real(answerer());
        ModalDriver user;
        QString refusal;
        user.then<modalPassword>([](modalPassword* question) {
                QTest::keyClicks(editOf(question, "editPassword"), "guess");
                QTest::mouseClick(buttonOf(question, "ctrl_Ok"), Qt::LeftButton);
            })
            .then<modalPassword>([&refusal](modalPassword* question) {
                refusal = question->findChild<QLabel*>("labelRefusal")->text();
                QTest::keyClick(question, Qt::Key_Escape);
            });
        translator.currentLanguage = QStringLiteral("ru");
        window.openBook("Locked", -1);
        translator.currentLanguage = QStringLiteral("en");
        QVERIFY2(user.isDone(), qPrintable(user.report()));
        QCOMPARE(refusal, QStringLiteral("Неверный пароль. Попробуйте ещё раз."));
        QVERIFY(window.currentBook().isEmpty());
        QVERIFY(QDir(books() + "/Locked").removeRecursively());
    }
};

QTEST_MAIN(testSetPassword)
#include "testSetPassword.moc"

// Setting, changing and removing a book's password from the catalogue page, typed into the set-password
// dialog as a user would, on a real book file through the book driver.
#include "bookstore/bookfolder.h"
#include "bookstore/secretkeeper.h"
#include "catalogue/modalsetpassword.h"
#include "catalogue/sdibooks.h"
#include "shell/bookconnection.h"
#include "shell/mainwindow.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "tests/support/testbook.h"
#include "tests/support/windowtestprogram.h"
#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

class testSetPassword : public QObject, public WindowTestProgram
{
    Q_OBJECT

    // What the user types into the set-password dialog; a null text cancels it.
    QString typed;
    int setDialogs = 0;
    // Answers of the dialog that proves the present password.
    QStringList proofs;
    QStringList boxes;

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
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            if (auto* setter = qobject_cast<modalSetPassword*>(dialog)) {
                ++setDialogs;
                if (typed.isNull()) {
                    QTest::mouseClick(setter->btnCancel, Qt::LeftButton);
                    return setter->result();
                }
                QTest::keyClicks(setter->editPassword, typed);
                QTest::mouseClick(setter->btnSet, Qt::LeftButton);
                return setter->result();
            }
            if (auto* proof = qobject_cast<QInputDialog*>(dialog)) {
                if (proofs.isEmpty())
                    return int(QDialog::Rejected);
                proof->setTextValue(proofs.takeFirst());
                return int(QDialog::Accepted);
            }
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->windowTitle() + ": " + box->text();
            return int(QMessageBox::Ok);
        });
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
        typed = QString();
        setDialogs = 0;
        proofs.clear();
        boxes.clear();
    }

    void dialogShowsThePasswordOnRequest()
    {
        MainWindow window;
        modalSetPassword dialog(&window, "Diary", QString(), nullptr);
        QCOMPARE(dialog.editPassword->echoMode(), QLineEdit::Password);
        QTest::mouseClick(dialog.checkShow, Qt::LeftButton);
        QCOMPARE(dialog.editPassword->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(dialog.checkShow, Qt::LeftButton);
        QCOMPARE(dialog.editPassword->echoMode(), QLineEdit::Password);
    }

    void passwordButtonFollowsTheSelection()
    {
        MainWindow window;
        window.init(QString());
        QAbstractButton* button = catalogue(window)->passwordButton();
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
        catalogue(window)->showCreateHint("Remote");
        QCOMPARE(catalogue(window)->selectedName, QStringLiteral("Remote"));
        QVERIFY2(!button->isEnabled(), "a connection's password lies with its host");
        catalogue(window)->showCreateHint("Diary");
        QVERIFY(button->isEnabled());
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

        // Changing asks for the present password first; a wrong one is asked again.
        boxes.clear();
        proofs << "wrong"
               << "first pass";
        typed = "second";
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(proofs.isEmpty());
        QCOMPARE(boxes, QStringList { "Information: Password successfully set" });
        QVERIFY(!opensWith("Diary", "first pass"));
        QVERIFY(opensWith("Diary", "second"));

        // An empty password removes it.
        boxes.clear();
        proofs << "second";
        typed = "";
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Information: Password removed" });
        QVERIFY(opensWith("Diary", QString()));
    }

    void failureIsAnError()
    {
        MainWindow window;
        window.init(QString());
        typed = "other";
        // A stale present password: the driver refuses the change and the book keeps its state.
        modalSetPassword protect(&window, "Diary", QString(), nullptr);
        QTest::keyClicks(protect.editPassword, "kept");
        QTest::mouseClick(protect.btnSet, Qt::LeftButton);
        QVERIFY(opensWith("Diary", "kept"));
        boxes.clear();
        modalSetPassword dialog(&window, "Diary", "stale", nullptr);
        MainWindow::execDialog(&dialog);
        QCOMPARE(boxes, QStringList { "Error: Failed to set password" });
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(opensWith("Diary", "kept"));
        QVERIFY(!opensWith("Diary", "other"));
        // Leave the book as the other cases expect it.
        modalSetPassword clear(&window, "Diary", "kept", nullptr);
        QTest::mouseClick(clear.btnSet, Qt::LeftButton);
        QVERIFY(opensWith("Diary", QString()));
    }
};

QTEST_MAIN(testSetPassword)
#include "testSetPassword.moc"

// The record properties dialog and the record viewer: what they show, how they close, and that saving the
// properties hands nothing on.
#include "tests/support/windowtestprogram.h"
#include "workspace/modalrecordprop.h"
#include "workspace/recordviewer.h"
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

// Builds each dialog or viewer on a parent widget local to the test, finds its controls by object
// name and checks their state. Closing is driven by real clicks and key presses: signal spies
// record the outcome, and guarded pointers show when the closed widget has been deleted. The
// program start and the type registration in initTestCase must come before the other tests.
class TestRecordDialogs : public QObject, private WindowTestProgram
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startProgram();
        // QSignalSpy stores signal arguments as QVariant, so the hash must be a registered type
        // before saveAndCancelClose can read it back from the spy.
        qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
    }

    void propertiesShowAnEmptySortSelector()
    {
        QWidget parent;
        // Nothing closes the dialog in this test, so it is destroyed with its parent when the
        // function returns.
        QPointer<modalRecordProp> dialog = new modalRecordProp(&parent);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Record properties"));
        QCOMPARE(dialog->findChild<QTabWidget*>("tabWidget")->tabText(0), QStringLiteral("Properties"));
        QCOMPARE(dialog->findChild<QLabel*>("labelSort")->text(), QStringLiteral("Sort"));
        QCOMPARE(dialog->findChild<QComboBox*>("boxSortType")->count(), 0);
        QVERIFY(dialog->findChild<QPushButton*>("ctrl_Save")->isDefault());
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void saveAndCancelClose_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // Both the expected number of SaveProp signals and the switch for checking their payload:
        // "cancel" expects 0, so its payload is never read.
        QTest::addColumn<int>("saves");
        QTest::newRow("save") << "save" << int(QDialog::Accepted) << 1;
        QTest::newRow("ctrl+s") << "keys" << int(QDialog::Accepted) << 1;
        QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected) << 0;
        QTest::newRow("escape") << "escape" << int(QDialog::Rejected) << 0;
    }
    void saveAndCancelClose()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(int, saves);
        QWidget parent;
        QPointer<modalRecordProp> dialog = new modalRecordProp(&parent);
        QSignalSpy saved(dialog.data(), &modalRecordProp::SaveProp);
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        dialog->show();
        dialog->activateWindow();
        // Shortcuts reach only the active window; without this wait the "ctrl+s" row could press
        // its keys too early.
        QVERIFY(QTest::qWaitForWindowActive(dialog.data()));
        if (how == QLatin1String("save"))
            QTest::mouseClick(dialog->findChild<QPushButton*>("ctrl_Save"), Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->findChild<QPushButton*>("ctrl_Cancel"), Qt::LeftButton);
        else if (how == QLatin1String("keys")) {
            QCOMPARE(dialog->findChild<QPushButton*>("ctrl_Save")->shortcut(), QKeySequence(QKeySequence::Save));
            QTest::keyClick(dialog.data(), Qt::Key_S, Qt::ControlModifier);
        } else
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        // A shortcut clicks its button the way a mouse would, after a short press.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), result);
        QCOMPARE(saved.count(), saves);
        // After a rejected close the spy is empty, and first() on an empty list is invalid.
        if (saves) {
            const auto props = saved.first().at(0).value<QHash<QString, QString>>();
            QVERIFY(props.isEmpty());
        }
        // Deletion on close is deferred to the event loop, so the check has to keep polling until
        // the guarded pointer turns null.
        QTRY_VERIFY2(!dialog, "a closed dialog was kept");
    }

    void everyViewerIsAWindowOfItsOwn()
    {
        QWidget form;
        auto* first = new recordViewer(&form);
        auto* second = new recordViewer(&form);
        first->show();
        second->show();
        QVERIFY(first != second);
        QCOMPARE(first->size(), QSize(400, 300));
        QCOMPARE(first->objectName(), QStringLiteral("recordViewer"));
        // Having a parent does not embed the viewers: they are top-level windows, yet still
        // children that the form owns.
        QVERIFY(first->isWindow() && second->isWindow());
        QVERIFY(!first->isModal());
        QCOMPARE(form.findChildren<recordViewer*>().size(), 2);
        // Taken before close(), since the raw pointer dangles once the viewer is deleted.
        QPointer<recordViewer> closed(first);
        first->close();
        QTRY_VERIFY(!closed);
    }
};

QTEST_MAIN(TestRecordDialogs)
#include "testRecordDialogs.moc"

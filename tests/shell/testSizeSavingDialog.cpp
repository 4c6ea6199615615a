// The dialog base that remembers sizes by object name in the "Geometry" group of an INI file.
#include "bookstore/bookfolder.h"
#include "shell/sizesavingdialog.h"
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Every test opens dialogs under one object name and judges them by their size or by what the INI
// file holds. That file is the state the tests share, so each relies on init() having cleared it.
class TestSizeSavingDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString ini() const { return folder.filePath(BookFolder::programSettingsFile); }

    // Takes a QVariant rather than a QSize so that a test can also store something that is no
    // size, such as plain text.
    void storeSize(const QVariant& value)
    {
        QSettings file(ini(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Geometry/someDialog"), value);
        file.sync();
    }

private slots:
    // Runs before each test function and each data row, so a dialog finds no stored size unless
    // the test itself puts one there.
    void init() { QFile::remove(ini()); }

    void firstOpeningKeepsFormSizeAndClosingStoresIt()
    {
        {
            sizeSavingDialog dialog(nullptr);
            dialog.setObjectName(QStringLiteral("someDialog"));
            dialog.resize(321, 234);
            // Nothing is stored yet and both flags are off, so the size set just before must
            // survive this call.
            dialog.restoreSize(ini(), false, false);
            QCOMPARE(dialog.size(), QSize(321, 234));
            dialog.show();
            dialog.resize(350, 260);
            dialog.reject(); // a cancelled dialog stores its size too
        }
        QSettings file(ini(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/someDialog")).toSize(), QSize(350, 260));

        // The test gives this dialog no size of its own, so 350 x 260 can come only from the file.
        sizeSavingDialog again(nullptr);
        again.setObjectName(QStringLiteral("someDialog"));
        again.restoreSize(ini(), false, false);
        QCOMPARE(again.size(), QSize(350, 260));
    }

    void sizeFromABiggerScreenIsClampedToThisOne()
    {
        const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
        // On an area of 1920 x 1080 this stores 2420 x 1480. Both sides are too big, so the
        // clamping of width and of height is tested.
        storeSize(QSize(area.width() + 500, area.height() + 400));
        sizeSavingDialog dialog(nullptr);
        dialog.setObjectName(QStringLiteral("someDialog"));
        dialog.restoreSize(ini(), false, false);
        QCOMPARE(dialog.size(), area);
    }

    void valueThatIsNoSizeCountsAsMissing_data()
    {
        QTest::addColumn<bool>("screenFraction");
        QTest::newRow("flags off: form size stays") << false;
        QTest::newRow("screen fraction") << true;
    }

    void valueThatIsNoSizeCountsAsMissing()
    {
        QFETCH(bool, screenFraction);
        storeSize(QStringLiteral("not a size"));
        sizeSavingDialog dialog(nullptr);
        dialog.setObjectName(QStringLiteral("someDialog"));
        dialog.resize(300, 200);
        dialog.restoreSize(ini(), false, screenFraction);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The casts cut off the fraction: an area of 1366 x 768 gives 409 x 460, from 409.8 x
        // 460.8.
        const QSize expected
            = screenFraction ? QSize(int(area.width() * 0.3), int(area.height() * 0.6)) : QSize(300, 200);
        QCOMPARE(dialog.size(), expected);
    }

    void unchangedSizeLeavesTheFileAlone()
    {
        storeSize(QSize(300, 200));
        QFile before(ini());
        QVERIFY(before.open(QIODevice::ReadOnly));
        // Raw bytes are compared, so an added entry would fail the test just as a changed size
        // would.
        const QByteArray bytes = before.readAll();
        before.close();
        {
            sizeSavingDialog dialog(nullptr);
            dialog.setObjectName(QStringLiteral("someDialog"));
            dialog.restoreSize(ini(), false, false);
            dialog.show();
            dialog.reject();
        }
        QFile after(ini());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
    }

    // The stored size is compared with the closing one when the dialog closes, not with the size it opened
    // at: a first dialog stores the size it closed at even when nobody resized it, and of two dialogs of one
    // name the last to finish wins, also when it closes at the size it opened at.
    void closingSizeIsStoredWhenTheFileHoldsAnother()
    {
        {
            sizeSavingDialog first(nullptr);
            first.setObjectName(QStringLiteral("someDialog"));
            first.resize(321, 234);
            first.restoreSize(ini(), false, false);
            first.show();
            first.accept();
        }
        QSettings file(ini(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/someDialog")).toSize(), QSize(321, 234));

        // This dialog takes 321 x 234 from the file before the newer one replaces that entry with
        // 400 x 300.
        sizeSavingDialog older(nullptr);
        older.setObjectName(QStringLiteral("someDialog"));
        older.restoreSize(ini(), false, false);
        older.show();
        {
            sizeSavingDialog newer(nullptr);
            newer.setObjectName(QStringLiteral("someDialog"));
            newer.restoreSize(ini(), false, false);
            newer.show();
            newer.resize(400, 300);
            newer.accept();
        }
        // Closes at its opening size while the file holds 400 x 300, so 321 x 234 must be written
        // back. Comparing with the opening size would skip this write.
        older.reject();
        QSettings again(ini(), QSettings::IniFormat);
        QCOMPARE(again.value(QStringLiteral("Geometry/someDialog")).toSize(), QSize(321, 234));
    }

    void dialogWithoutRestoreWritesNothing()
    {
        {
            // The path of the file reaches a dialog through restoreSize(); without that call, even
            // an accepted dialog must leave no file.
            sizeSavingDialog dialog(nullptr);
            dialog.setObjectName(QStringLiteral("someDialog"));
            dialog.show();
            dialog.accept();
        }
        QVERIFY(!QFile::exists(ini()));
    }
};

// The dialogs and QGuiApplication::primaryScreen() need a GUI application object, which the
// guiless variant would not create.
QTEST_MAIN(TestSizeSavingDialog)
#include "testSizeSavingDialog.moc"

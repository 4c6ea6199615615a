/*
 * Qt Test suite that checks usefulFunctions: reading typed dates and times, sorting, JSON output,
 * widget style sheets, button icons, drawn template icons, number badges and the recycle bin
 * guards. One utilities object is built before the first test and shared by the tests, so a test
 * that changes one of its members changes it for those that follow. Table-driven tests come in
 * pairs, where the slot ending in _data fills rows and its partner runs once per row. The icon
 * tests render to an image and probe single pixels, so their coordinates follow the drawing
 * geometry.
 */
#include "bookstore/enums.h"
#include "bookstore/omfield.h"
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// A list widget whose class name holds "ListWidget" in other letter case.
class tagListwidget : public QListWidget
{
    Q_OBJECT
};

// Qt Test finds the private slots through the meta-object: initTestCase runs first,
// cleanupTestCase last, the others in between in order of declaration. A failing QCOMPARE or
// QVERIFY returns from the slot at once, so whatever must happen in any case has to stand before
// the check.
class TestUsefulFunctions : public QObject
{
    Q_OBJECT

private:
    // Neither pointer has a Qt parent; both objects live from initTestCase to cleanupTestCase,
    // which deletes them.
    Translator* translator = nullptr;
    usefulFunctions* utilities = nullptr;

    // Looks at opacity alone: an alpha above 128 of 255 counts as drawn, whatever the colour, so
    // faint antialiased edges pass as blank.
    static bool isInk(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 128; }

private slots:
    void initTestCase()
    {
        translator = new Translator(QStringLiteral("en"));
        translator->load();
        // Construction alone must register the object as the one instance() returns; the
        // comparison below relies on no other call.
        utilities = new usefulFunctions();
        QCOMPARE(usefulFunctions::instance(), utilities);
    }
    void cleanupTestCase()
    {
        // Deleted in reverse order of creation. The destructor must also reset instance() to null,
        // which is checked while the translator still exists.
        delete utilities;
        QVERIFY(!usefulFunctions::instance());
        delete translator;
    }

    void constructorFillsTheTables()
    {
        QVERIFY(utilities->imageFormats.contains(QStringLiteral("png")));
        // The date-time format is derived from the date format: dd.MM.yyyy would give "dd.MM.yyyy
        // hh:mm:ss".
        QCOMPARE(utilities->dateTimeFormat, utilities->dateFormat + QStringLiteral(" hh:mm:ss"));
        QCOMPARE(utilities->dateSeparators.size(), 5);
        // The cipher holds the program's key: a stored text deciphers.
        QCOMPARE(
            utilities->cipher.decryptText(utilities->cipher.encryptText(QStringLiteral("x"))), QStringLiteral("x"));
    }

    // In the expected column "?" stands for refused input, while empty input stays empty. The
    // today column matters only where the typed text has no year: 2024 is a leap year, 2023 is
    // not.
    void normalizeDateText_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        const QString dmy = QStringLiteral("dd.MM.yyyy");
        const QDate leap(2024, 3, 10);
        const QDate plain(2023, 3, 10);
        QTest::newRow("1.2.20") << dmy << leap << "1.2.20"
                                << "01.02.2020";
        QTest::newRow("1/2/75") << dmy << leap << "1/2/75"
                                << "01.02.1975";
        // This row and the next pin the turning point of two-digit years: 00 to 49 belong to 20xx,
        // 50 to 99 to 19xx.
        QTest::newRow("year 49 is 2049") << dmy << leap << "1.1.49"
                                         << "01.01.2049";
        QTest::newRow("year 50 is 1950") << dmy << leap << "1.1.50"
                                         << "01.01.1950";
        QTest::newRow("four-digit year") << dmy << leap << "7-11-1917"
                                         << "07.11.1917";
        // Two different separators in one text are refused; the same numbers with a blank in both
        // places are accepted in the next row.
        QTest::newRow("comma and blank") << dmy << leap << "3,4 2021"
                                         << "?";
        QTest::newRow("blank separators") << dmy << leap << "3 4 2021"
                                          << "03.04.2021";
        QTest::newRow("no year, current year") << dmy << leap << "5.3"
                                               << "05.03.2024";
        QTest::newRow("29.02 in a leap year") << dmy << leap << "29.02"
                                              << "29.02.2024";
        // The missing year becomes 2023, which has no 29 February, so the completed date is
        // refused.
        QTest::newRow("29.02 in another year") << dmy << plain << "29.02"
                                               << "?";
        // The typed year wins over the current one: 00 becomes 2000, a leap year, although today
        // lies in 2023.
        QTest::newRow("29.02.00 is in 2000") << dmy << plain << "29.02.00"
                                             << "29.02.2000";
        QTest::newRow("31.02.2020") << dmy << leap << "31.02.2020"
                                    << "?";
        QTest::newRow("month 13") << dmy << leap << "1.13.2020"
                                  << "?";
        QTest::newRow("no separators") << dmy << leap << "01022020"
                                       << "?";
        QTest::newRow("letters") << dmy << leap << "first of May"
                                 << "?";
        QTest::newRow("three-digit year") << dmy << leap << "1.2.202"
                                          << "?";
        QTest::newRow("empty") << dmy << leap << ""
                               << "";
        QTest::newRow("month first") << "MM/dd/yyyy" << leap << "2/1/20"
                                     << "02/01/2020";
        QTest::newRow("month first, no year") << "MM/dd/yyyy" << leap << "2/29"
                                              << "02/29/2024";
        // The format decides the order of the parts, so 20 is read as the year here, not as a day.
        QTest::newRow("year first") << "yyyy-MM-dd" << leap << "20.5.3"
                                    << "2020-05-03";
        // With the year in front, two parts mean year and month, and the day is set to 1. In the
        // other formats two parts are day and month, and the year is filled in.
        QTest::newRow("year first, no day") << "yyyy-MM-dd" << leap << "2021/5"
                                            << "2021-05-01";
    }
    void normalizeDateText()
    {
        QFETCH(QString, format);
        QFETCH(QDate, today);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const QString savedFormat = utilities->dateFormat;
        utilities->dateFormat = format;
        // The clock is a replaceable callable; the lambda holds the row's date by value, so
        // results don't depend on the day the test runs.
        utilities->today = [today] { return today; };
        const QString result = utilities->normalizeDateText(typed);
        // Format and clock are put back before the comparison, because a failing QCOMPARE would
        // leave the slot and pass the changed values on to later rows and tests.
        utilities->dateFormat = savedFormat;
        utilities->today = &QDate::currentDate;
        QCOMPARE(result, expected);
    }

    // Compact output drops the colon. Without a separator four digits are needed, so 0930 is read
    // and 930 refused. Hours end at 23 and minutes at 59. Unlike the date function, empty input
    // gives "?".
    void normalizeTimeText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("expected");
        QTest::newRow("9:5") << "9:5" << false << "09:05";
        QTest::newRow("9:5 compact") << "9:5" << true << "0905";
        QTest::newRow("9 30") << "9 30" << false << "09:30";
        QTest::newRow("23:59") << "23:59" << false << "23:59";
        QTest::newRow("0930") << "0930" << false << "09:30";
        QTest::newRow("9.30") << "9.30" << true << "0930";
        QTest::newRow("24:00") << "24:00" << false << "?";
        QTest::newRow("930") << "930" << false << "?";
        QTest::newRow("25:00") << "25:00" << false << "?";
        QTest::newRow("12:60") << "12:60" << false << "?";
        QTest::newRow("empty") << "" << false << "?";
    }
    void normalizeTimeText()
    {
        QFETCH(QString, typed);
        QFETCH(bool, compact);
        QFETCH(QString, expected);
        QCOMPARE(utilities->normalizeTimeText(typed, compact), expected);
    }

    void sortsIgnoringCase()
    {
        QStringList list { QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("B") };
        usefulFunctions::sortCaseInsensitive(list);
        // Strings equal but for case come out in reverse of their input order: A stood before a,
        // and b before B. A plain stable sort would give A, a, b, B and fail here.
        QCOMPARE(
            list, (QStringList { QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("b") }));
    }

    void hashToJsonKeepsDigitsAsStrings()
    {
        // The value must stay a quoted string even though it looks like a number.
        QCOMPARE(usefulFunctions::hashToJson({ { QStringLiteral("n"), QStringLiteral("5") } }),
            QStringLiteral("{\"n\":\"5\"}"));
    }

    void styleLayoutPicksSheetsByClassAndName()
    {
        // The sheets below are built with 1, so they match only under this theme. It is not put
        // back afterwards.
        utilities->theme = Theme::blue;
        // The dialog on the stack owns everything: adding a widget to an installed layout gives it
        // that layout's widget as parent, so nothing needs deleting.
        QWidget dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* header = new QFrame;
        header->setObjectName(QStringLiteral("btn_Up_header"));
        auto* headerLayout = new QVBoxLayout(header);
        auto* headerLabel = new QLabel(QStringLiteral("Header"));
        headerLabel->setObjectName(QStringLiteral("btn_Up_label"));
        headerLayout->addWidget(headerLabel);
        layout->addWidget(header);
        auto* swatch = new QWidget;
        swatch->setObjectName(QStringLiteral("lineColor"));
        swatch->setStyleSheet(QStringLiteral("background: red;"));
        auto* swatchLayout = new QVBoxLayout(swatch);
        auto* swatchChild = new QLineEdit;
        swatchLayout->addWidget(swatchChild);
        layout->addWidget(swatch);
        auto* plain = new QWidget;
        plain->setObjectName(QStringLiteral("panel"));
        auto* plainLayout = new QVBoxLayout(plain);
        auto* innerLabel = new QLabel(QStringLiteral("inner"));
        innerLabel->setObjectName(QStringLiteral("ll_hint"));
        auto* innerEdit = new QLineEdit;
        plainLayout->addWidget(innerLabel);
        plainLayout->addWidget(innerEdit);
        layout->addWidget(plain);
        // Q_OBJECT makes the meta-object report tagListwidget instead of QListWidget, so the list
        // sheet expected below proves that the class name match ignores case.
        auto* tags = new tagListwidget;
        auto* spin = new QDoubleSpinBox;
        auto* text = new QPlainTextEdit;
        auto* combo = new QComboBox;
        layout->addWidget(tags);
        layout->addWidget(spin);
        layout->addWidget(text);
        layout->addWidget(combo);

        utilities->styleLayout(layout);
        QCOMPARE(header->styleSheet(), styleHeaderFrame(1));
        // A label with such a header name gets two sheets joined by a blank, the general one
        // first.
        QCOMPARE(headerLabel->styleSheet(), styleLabel(1) + QLatin1Char(' ') + styleHeaderLabel(1));
        // The colour swatch keeps its own background and its child stays unstyled, whereas the
        // plain panel gets no sheet itself but its line edit does. The ll_ label is left bare.
        QCOMPARE(swatch->styleSheet(), QStringLiteral("background: red;"));
        QCOMPARE(swatchChild->styleSheet(), QString());
        QCOMPARE(plain->styleSheet(), QString());
        QCOMPARE(innerLabel->styleSheet(), QString());
        QCOMPARE(innerEdit->styleSheet(), styleLineEdit(1, QString()));
        QCOMPARE(tags->styleSheet(), styleListWidget(1, false));
        QCOMPARE(spin->styleSheet(), styleSpinBox(1, false));
        QCOMPARE(text->styleSheet(), styleTextEdit(1, false));
        QCOMPARE(combo->styleSheet(), styleComboBox(1, false));

        utilities->setInvalidStyle(innerEdit, true);
        QVERIFY(innerEdit->styleSheet().contains(QLatin1String("#ffaaaa")));
        // Switching the mark off must restore exactly the sheet that styleLayout had set.
        utilities->setInvalidStyle(innerEdit, false);
        QCOMPARE(innerEdit->styleSheet(), styleLineEdit(1, QString()));
        utilities->setInvalidStyle(combo, true);
        QCOMPARE(combo->styleSheet(), styleComboBox(1, true));
        utilities->setHighlightStyle(innerEdit, true);
        QVERIFY(innerEdit->styleSheet().contains(QLatin1String("#fff899")));

        usefulFunctions::setLayoutEnabled(layout, false);
        QVERIFY(!swatchChild->isEnabled());
        QVERIFY(!innerEdit->isEnabled());
        usefulFunctions::setLayoutEnabled(layout, true);
        QVERIFY(innerEdit->isEnabled());
        // Null layouts must be tolerated; these two calls have no check after them and pass by
        // returning.
        usefulFunctions::setLayoutEnabled(nullptr, true);
        utilities->styleLayout(nullptr);
    }

    // The style numbers are Qt::ToolButtonStyle values. The factor is the least width relative to
    // the height. Only the icon-only style hides the text, so only there is it expected as
    // tooltip.
    void scaleButtonIcons_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("tooltip");
        QTest::newRow("icon only") << 0 << 1.5 << true;
        QTest::newRow("text beside icon") << 2 << 2.5 << false;
        QTest::newRow("text under icon") << 3 << 1.5 << false;
    }
    void scaleButtonIcons()
    {
        QFETCH(int, style);
        QFETCH(double, factor);
        QFETCH(bool, tooltip);
        QToolButton button;
        button.setText(QStringLiteral("Control"));
        // The icon starts at 8 x 8 on purpose: QIcon does not enlarge a pixmap in actualSize, so
        // the height of 40 checked below shows that the picture was loaded again from iconSource.
        button.setIcon(QIcon(QPixmap(QStringLiteral(":/ctrl/img/ctrl/books.png")).scaled(8, 8)));
        button.setProperty("iconSource", QStringLiteral(":/ctrl/img/ctrl/books.png"));
        usefulFunctions::scaleButtonIcons(style, QSize(40, 40), { &button });
        QCOMPARE(int(button.toolButtonStyle()), style);
        QCOMPARE(button.iconSize(), QSize(40, 40));
        QCOMPARE(button.icon().actualSize(QSize(40, 40)).height(), 40);
        QCOMPARE(button.toolTip(), tooltip ? QStringLiteral("Control") : QString());
        // The product is cut, not rounded: a height of 45 with factor 1.5 would give 67.
        QCOMPARE(button.minimumWidth(), int(button.height() * factor));
    }

    void templateIconOfThreeStrings()
    {
        const QImage icon = usefulFunctions::templateIcon(QList<int> { 1, 1, 1 }).toImage();
        QCOMPARE(icon.size(), QSize(96, 96));
        // One line for each entry, 10 pixels apart from y 11. A fourth would lie at 41, which must
        // be blank, as must the gap at 16.
        for (int y : { 11, 21, 31 })
            QVERIFY2(isInk(icon, 48, y), qPrintable(QString::number(y)));
        QVERIFY(!isInk(icon, 48, 16));
        QVERIFY(!isInk(icon, 48, 41));
        // This is where the first dot of a shortened list would be; three entries fit, so there is
        // none.
        QVERIFY(!isInk(icon, 53, 87));
        // The frame.
        QVERIFY(isInk(icon, 13, 50));
        QVERIFY(isInk(icon, 83, 50));
        QVERIFY(!isInk(icon, 5, 50));
    }

    void templateIconOfOneTextFillsTheCard()
    {
        // QColor built from a pixel value ignores alpha, so the comparison below tests the colour
        // alone. The rectangle is 8 lower than its stripe, 84 - 8 = 76, and ends near y 87: 86 is
        // drawn, 90 is blank.
        const QImage icon = usefulFunctions::templateIcon(QList<int> { 2 }).toImage();
        // 84 high stripe: rectangle from y 11, 76 high, filled light grey.
        QCOMPARE(QColor(icon.pixel(48, 50)), QColor(Qt::lightGray));
        QVERIFY(isInk(icon, 48, 86));
        QVERIFY(!isInk(icon, 48, 90));
    }

    void templateIconOfNineTextsIsCut()
    {
        QList<omField*> fields;
        for (int i = 0; i < 9; ++i)
            fields.append(omField::create(Enums::FT_Text));
        const QImage icon = usefulFunctions::templateIcon(fields).toImage();
        // The fields are freed before the first check, since a failing one would return and leak
        // them; the image no longer needs them.
        qDeleteAll(fields);
        // Three dots, 10 pixels apart at y 87, mark that entries were left out; x 58 lies between
        // two of them.
        for (int x : { 53, 63, 73 })
            QVERIFY(isInk(icon, x, 87));
        QVERIFY(!isInk(icon, 58, 87));
        // Four stripes of 19: the fourth rectangle ends at 11 + 3 * 19 + 11.
        QCOMPARE(QColor(icon.pixel(48, 11 + 3 * 19 + 5)), QColor(Qt::lightGray));
        // y 83 falls in the gap between the end of the fourth rectangle, 68 + 11 = 79, and the
        // dots at 87.
        QVERIFY(!isInk(icon, 48, 11 + 4 * 19 - 4));
        // Without entries the middle of the card is fully transparent, not filled with white.
        QVERIFY(usefulFunctions::templateIcon(QList<int>()).toImage().pixel(48, 50) == 0);
    }

    void numberBadge()
    {
        const QString bell = QStringLiteral(":/field/img/field/field_bell.png");
        // Images compare equal only in the same pixel format, so the picture is converted before
        // it serves as the expected value.
        const QImage plain = QImage(bell).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(!plain.isNull());
        // A count of 0 must leave the picture untouched.
        const QImage none = usefulFunctions::numberBadgePixmap(bell, 0, true).toImage();
        QCOMPARE(none, plain);
        const QImage three = usefulFunctions::numberBadgePixmap(bell, 3, true).toImage();
        const QImage many = usefulFunctions::numberBadgePixmap(bell, 12, false).toImage();
        // The expected badges are painted here by hand: the number picture goes over the bell at
        // the top left corner. A count of 3 with true takes n3r, a count of 12 with false takes
        // n_g. Each painter has its own block so that it has finished before its image is
        // compared.
        QImage expectedThree = plain;
        QImage expectedMany = plain;
        {
            QPainter painter(&expectedThree);
            painter.drawImage(0, 0, QImage(QStringLiteral(":/number/img/number/n3r.png")));
        }
        {
            QPainter painter(&expectedMany);
            painter.drawImage(0, 0, QImage(QStringLiteral(":/number/img/number/n_g.png")));
        }
        QVERIFY(three != plain);
        QCOMPARE(three, expectedThree);
        QCOMPARE(many, expectedMany);
    }

    void recycleBinRefusesWhatIsNotThere()
    {
        QTemporaryDir dir;
        QVERIFY(!usefulFunctions::moveFileToRecycleBin(dir.filePath(QStringLiteral("missing.txt"))));
        // An existing folder handed to the file function must be refused as well; the folder has
        // to survive for the checks after it.
        QVERIFY(!usefulFunctions::moveFileToRecycleBin(dir.path()));
        QVERIFY(!usefulFunctions::moveFolderToRecycleBin(QDir(dir.filePath(QStringLiteral("missing")))));
        QVERIFY(usefulFunctions::isLocalPath(dir.path()));
    }
};

// Creates the QApplication that the widgets and pixmaps need, then runs the slots. The moc output
// is included below because the Q_OBJECT classes are declared in this source, not in a header.
QTEST_MAIN(TestUsefulFunctions)
#include "testUsefulFunctions.moc"

/*
 * Checks the style sheets and the style of both themes as text, as input to Qt's parser and as
 * pixels. Sheets are built for a theme, their font placeholders filled where the sheet is applied,
 * and then searched for rules and colours or set on real widgets that are shown, grabbed into an
 * image and sampled. The application's style and sheet are global: cases that paint install both
 * before they show a widget and clear the sheet afterwards, while the style stays for the next
 * case.
 */
#include "shell/stylesheets.h"
#include "shell/velkstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Shared by the message handler and everySheetParses: a Qt message handler is a plain function
// with no context of its own, so what it hears has to land in a variable both can reach.
QStringList styleSheetProblems;

// Pixels of a part of an image that satisfy a test, as a share of all of them.
template<typename Test> double shareOf(const QImage& image, const QRect& part, Test test)
{
    int hits = 0;
    // Only pixels of the part that lie on the image count, in the hits as in the divisor, so a
    // part that sticks out is judged by what is seen of it. A 10 by 4 part with 30 hits gives 30 /
    // 40 = 0.75; a part wholly outside gives 0 and no division by zero.
    const QRect inside = part.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            hits += test(image.pixelColor(x, y)) ? 1 : 0;
    return inside.isEmpty() ? 0.0 : double(hits) / (inside.width() * inside.height());
}

// The application sheet of a theme with its font placeholders filled, as the settings object builds it.
QString applicationSheet(int theme)
{
    QString sheet = styleApplication(theme);
    sheet.replace(QLatin1String(styleFontNamePlaceholder), QLatin1String("DejaVu Sans"));
    sheet.replace(QLatin1String(styleFontSizePlaceholder), QLatin1String("9"));
    sheet.replace(QLatin1String(styleFontSizeLessOnePlaceholder), QLatin1String("8"));
    return sheet;
}

// A combo box of a theme in a window of its own, with the application sheet and style the program gives it;
// the application sheet goes with it.
struct ThemedCombo
{
    // The host is declared first and so destroyed last: the combo box, a member and not a heap
    // object, must leave its parent before the host deletes the children it still has.
    QWidget host;
    QComboBox combo { &host };

    ThemedCombo(int theme, const QStringList& entries)
    {
        QApplication::setStyle(new VelkStyle());
        qApp->setStyleSheet(applicationSheet(theme));
        host.resize(300, 200);
        combo.setStyleSheet(styleComboBox(theme, false));
        combo.addItems(entries);
    }
    // Runs also when a check fails, since a failed QVERIFY only returns from the test; without it
    // the sheet would colour the widgets of the cases that follow.
    ~ThemedCombo() { qApp->setStyleSheet(QString()); }
    ThemedCombo(const ThemedCombo&) = delete;
    ThemedCombo& operator=(const ThemedCombo&) = delete;
};

// An entry of a list as its delegate draws it at a width, short of the list's frame.
QImage entryImage(const QAbstractItemView* list, const QModelIndex& index, int width)
{
    QStyleOptionViewItem option;
    // Order matters: initFrom fills the base option from the viewport, rectangle and font metrics
    // included, so the list's own font, its icon size and the wanted rectangle are set after it.
    option.initFrom(list->viewport());
    option.font = list->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.decorationSize = list->iconSize();
    option.rect = QRect(0, 0, width, list->visualRect(index).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    list->itemDelegate()->paint(&painter, option, index);
    painter.end();
    return image;
}
// Extra pixels for the reference drawing in comboDropDownShowsEveryEntryWhole; they must exceed
// what the longest entry lacks, or the reference would be cut as well.
constexpr int spareWidth = 400;

// Stands in for Qt's message handler while a sheet is polished. Anything but debug output is kept,
// so a parse warning counts as a problem and so does any other warning raised meanwhile.
void collectStyleSheetProblems(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        styleSheetProblems.append(message);
}
} // namespace

class TestStyleSheets : public QObject
{
    Q_OBJECT

private:
    // Builds the list afresh at each call, in a fixed order, because everySheetParses_data hands
    // out positions in it and everySheetParses looks the sheet up by position. Functions with a
    // flag are listed with both its values.
    static QStringList sheetsOf(int theme)
    {
        QStringList sheets { styleApplication(theme), styleHeaderFrame(theme), styleHeaderLabel(theme),
            styleLabel(theme), styleListWidget(theme, false), styleListWidget(theme, true), styleTreeWidget(theme),
            styleTableWidget(theme), styleTextBrowser(theme), styleTextEdit(theme, false), styleTextEdit(theme, true),
            styleLineEdit(theme, QString()), styleLineEdit(theme, QStringLiteral("#ffaaaa")),
            styleSpinBox(theme, false), styleSpinBox(theme, true), styleComboBox(theme, false),
            styleComboBox(theme, true), styleDateEdit(theme), styleTimeEdit(theme), styleTabWidget(theme),
            styleSplitter(theme), styleScrollArea(), styleDialogAreas(theme), styleBackground(theme),
            styleTranslucentBackground(theme), styleHorizontalLine(theme) };
        for (const char* name : { "ctrl_Ok", "objtext_a", "obj_a", "btn_a", "goto_a" })
            sheets.append(stylePushButton(theme, QLatin1String(name)));
        for (const char* name : { "tool_a", "btn_a", "toolMenu_a", "toolmain_a", "radio_a", "radio_ccc1" })
            sheets.append(styleToolButton(theme, QLatin1String(name)));
        return sheets;
    }

private slots:
    void everySheetParses_data()
    {
        // Only the theme and the position go into a row. An empty sheet has nothing to parse and
        // gets no row, such as buttonPrefixes expects for a toolmain_ name in theme 1, but it
        // still takes up a position, so the numbers stay those of the full list.
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("index");
        for (int theme : { Theme::grey, Theme::blue })
            for (int i = 0; i < sheetsOf(theme).size(); ++i)
                if (!sheetsOf(theme).at(i).isEmpty())
                    QTest::addRow("theme %d sheet %d", theme, i) << theme << i;
    }
    void everySheetParses()
    {
        QFETCH(int, theme);
        QFETCH(int, index);
        QString sheet = sheetsOf(theme).at(index);
        sheet.replace(QLatin1String(styleFontNamePlaceholder), QLatin1String("DejaVu Sans"));
        sheet.replace(QLatin1String(styleFontSizePlaceholder), QLatin1String("9"));
        sheet.replace(QLatin1String(styleFontSizeLessOnePlaceholder), QLatin1String("8"));
        styleSheetProblems.clear();
        // The collector is installed for the polishing alone and the old handler put back before
        // the check: a failing QVERIFY2 returns at once and would leave the collector in place for
        // the rest of the run.
        const QtMessageHandler previous = qInstallMessageHandler(collectStyleSheetProblems);
        // Each widget kind polishes the rules that concern it; a sheet that fails to parse warns on the first.
        QWidget host;
        host.setStyleSheet(sheet);
        QLabel label(&host);
        QTreeWidget tree(&host);
        host.ensurePolished();
        label.ensurePolished();
        tree.ensurePolished();
        qInstallMessageHandler(previous);
        QVERIFY2(styleSheetProblems.isEmpty(),
            qPrintable(styleSheetProblems.join(QLatin1Char('\n')) + QLatin1Char('\n') + sheet));
    }

    // The drop-down of a combo box shows its selected item in the selection gradient in both themes; the
    // platform's menu-like drop-down once painted it solid black.
    void comboDropDownSelectionShowsTheGradient_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("grey") << int(Theme::grey);
        QTest::newRow("blue") << int(Theme::blue);
    }
    void comboDropDownSelectionShowsTheGradient()
    {
        QFETCH(int, theme);
        ThemedCombo themed(theme,
            { QStringLiteral("One item"), QStringLiteral("Two items"), QStringLiteral("Three items"),
                QStringLiteral("Four items") });
        QComboBox& combo = themed.combo;
        combo.resize(160, 24);
        combo.setCurrentIndex(3);
        themed.host.show();
        combo.showPopup();
        QWidget* dropDown = combo.view()->window();
        QTRY_VERIFY(dropDown->isVisible());
        const QImage image = dropDown->grab().toImage();
        // Every item shows at once: none waits behind a scroller.
        const int scrollRange = combo.view()->verticalScrollBar()->maximum();
        // visualRect speaks in viewport coordinates while the image starts at the corner of the
        // popup, so the rectangle is moved by the viewport's offset. With a viewport at 1,1 and a
        // row at 0,60 the probe starts at 1,61.
        const QRect item = combo.view()->visualRect(combo.model()->index(3, 0));
        const QRect shown(combo.view()->viewport()->mapTo(dropDown, item.topLeft()), item.size());
        combo.hidePopup();
        // Blue has to exceed red by more than 60: the colour 90,108,217 counts, as 217 > 150,
        // while a grey with equal parts does not. Black means a lightness below 30 of 255.
        const double blue = shareOf(image, shown, [](const QColor& c) { return c.blue() > c.red() + 60; });
        const double black = shareOf(image, shown, [](const QColor& c) { return c.lightness() < 30; });
        QVERIFY2(blue > 0.5, qPrintable(QStringLiteral("selection gradient on %1 of the item").arg(blue)));
        QVERIFY2(black < 0.1, qPrintable(QStringLiteral("black on %1 of the item").arg(black)));
        QCOMPARE(scrollRange, 0);
    }

    // The drop-down of a box as wide as its longest entry opens wide enough for every entry as the style draws it
    // (with room for a check mark), in both themes and both languages; it once opened as wide as the box and cut
    // the longer entries in the middle ("еже…чно", "Кром…кста").
    void comboDropDownShowsEveryEntryWhole_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("isAtScreenEdge");
        const QStringList russian { QStringLiteral("нет"), QStringLiteral("ежедневно"), QStringLiteral("ежемесячно"),
            QStringLiteral("ежегодно"), QStringLiteral("Кроме текста"), QStringLiteral("День и месяц") };
        const QStringList english { QStringLiteral("no"), QStringLiteral("daily"), QStringLiteral("monthly"),
            QStringLiteral("yearly"), QStringLiteral("Except text"), QStringLiteral("Day month") };
        QTest::newRow("grey, Russian") << int(Theme::grey) << russian << false;
        QTest::newRow("blue, Russian") << int(Theme::blue) << russian << false;
        QTest::newRow("blue, English") << int(Theme::blue) << english << false;
        QTest::newRow("blue, Russian, at the screen's right edge") << int(Theme::blue) << russian << true;
    }
    void comboDropDownShowsEveryEntryWhole()
    {
        QFETCH(int, theme);
        QFETCH(QStringList, entries);
        QFETCH(bool, isAtScreenEdge);
        ThemedCombo themed(theme, entries);
        QWidget& host = themed.host;
        QComboBox& combo = themed.combo;
        combo.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo.adjustSize();
        if (isAtScreenEdge) {
            // The host shrinks to the box and moves to the edge. On an available area from x 0 to
            // 1919 a host 100 wide lands at 1919 - 100 = 1819 and, window frame aside, ends at
            // 1918. A list wider than the box then has to move left to stay on the screen.
            host.resize(combo.size());
            host.move(host.screen()->availableGeometry().topRight() - QPoint(host.width(), 0));
        }
        host.show();
        combo.showPopup();
        QAbstractItemView* list = combo.view();
        QWidget* dropDown = list->window();
        QTRY_VERIFY(dropDown->isVisible());
        // An entry shows whole when the list draws it as it draws it with room to spare.
        QStringList cut;
        const int width = list->viewport()->width();
        for (int row = 0; row < combo.count(); ++row) {
            const QModelIndex index = combo.model()->index(row, 0);
            // Drawn twice, at the viewport's width and 400 pixels wider, and compared over the
            // first columns: with a width of 150 the second image is 550 wide and its left 150
            // columns are cut out. A shortened text differs there from the whole one, so the entry
            // is reported.
            const QImage shown = entryImage(list, index, width);
            if (shown != entryImage(list, index, width + spareWidth).copy(shown.rect()))
                cut << QStringLiteral("%1 (%2 px)").arg(combo.itemText(row)).arg(width);
        }
        const QRect place = dropDown->geometry();
        const QRect screen = combo.screen()->availableGeometry();
        combo.hidePopup();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        QVERIFY2(screen.contains(place),
            qPrintable(QStringLiteral("drop-down at %1,%2 %3x%4")
                           .arg(place.x())
                           .arg(place.y())
                           .arg(place.width())
                           .arg(place.height())));
    }

    // The blue theme draws its own menu separators: an etched line with room above and below.
    void blueMenuSeparatorIsVisible()
    {
        QApplication::setStyle(new VelkStyle());
        qApp->setStyleSheet(applicationSheet(Theme::blue));
        QMenu menu;
        menu.addAction(QStringLiteral("Settings"));
        menu.addAction(QStringLiteral("About"));
        QAction* separator = menu.addSeparator();
        menu.addAction(QStringLiteral("Exit"));
        menu.popup(QPoint(10, 10));
        QTRY_VERIFY(menu.isVisible());
        const QImage image = menu.grab().toImage();
        const QRect place = menu.actionGeometry(separator);
        menu.close();
        qApp->setStyleSheet(QString());
        // Of the 11 rows, 0 to 4 are the room above, 5 is the dark line, 6 the light one under it
        // and 7 to 10 the room below.
        QCOMPARE(place.height(), 11);
        const QColor line = image.pixelColor(place.center().x(), place.top() + 5);
        const QColor light = image.pixelColor(place.center().x(), place.top() + 6);
        QVERIFY2(qAbs(line.red() - 0xc5) < 8 && qAbs(line.blue() - 0xd6) < 8, qPrintable(line.name()));
        QCOMPARE(light, QColor(Qt::white));
    }

    void themeOtherThanOneIsGrey()
    {
        // The numbers tried besides 1 all take the grey colours, even the negative one. The
        // leading 66 is the alpha of an #AARRGGBB colour: 0x66 = 102, and 102 / 255 is 40 percent;
        // styleBackground gives the same colours without it.
        for (int theme : { 0, 2, -1 })
            QCOMPARE(styleTranslucentBackground(theme), QStringLiteral("QWidget {background-color: #66d6d6d6;}"));
        QCOMPARE(styleTranslucentBackground(1), QStringLiteral("QWidget {background-color: #66e2ecf7;}"));
        QCOMPARE(styleBackground(1), QStringLiteral("QWidget {background-color: #e2ecf7;}"));
        QCOMPARE(styleBackground(2), QStringLiteral("QWidget {background-color: #d6d6d6;}"));
    }

    void buttonPrefixes()
    {
        QVERIFY(stylePushButton(1, QStringLiteral("objtext_x")).contains(QLatin1String("text-align: left")));
        QVERIFY(!stylePushButton(1, QStringLiteral("obj_x")).contains(QLatin1String("text-align")));
        QCOMPARE(stylePushButton(1, QStringLiteral("plain")), QString());
        QCOMPARE(stylePushButton(0, QStringLiteral("plain")), QString());
        QVERIFY(!styleToolButton(1, QStringLiteral("toolMenu_x")).isEmpty());
        QCOMPARE(styleToolButton(0, QStringLiteral("toolMenu_x")),
            QStringLiteral("QToolButton[popupMode=\"2\"] {padding-right: 6px; }\n"));
        QCOMPARE(styleToolButton(1, QStringLiteral("toolmain_x")), QString());
        QVERIFY(styleToolButton(0, QStringLiteral("toolmain_x")).contains(QLatin1String("menu-button")));
        const QString radio = styleToolButton(1, QStringLiteral("radio_x"));
        const QString ccc = styleToolButton(1, QStringLiteral("radio_ccc"));
        // The radio_ccc sheet is the radio_ sheet with more behind it, and the added colour must
        // stand in that tail: of rules with equal weight the later one wins.
        QVERIFY(ccc.startsWith(radio));
        QVERIFY(ccc.mid(radio.size()).contains(QLatin1String("#f4f0df")));
    }

    // A tool button of the tool bar or of a pane, in both themes, is drawn otherwise when it has the focus.
    void focusedToolButtonLooksFocused_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("name");
        for (const char* name : { "btn_Control", "tool_1", "radio_Yes" }) {
            QTest::newRow(qPrintable(QStringLiteral("grey %1").arg(name))) << int(Theme::grey) << name;
            QTest::newRow(qPrintable(QStringLiteral("blue %1").arg(name))) << int(Theme::blue) << name;
        }
    }
    void focusedToolButtonLooksFocused()
    {
        QFETCH(int, theme);
        QFETCH(QString, name);
        QApplication::setStyle(new VelkStyle());
        qApp->setStyleSheet(applicationSheet(theme));
        QWidget host;
        host.resize(200, 80);
        // A second button holds the focus first, so that the two pictures of the tested button
        // differ by its focus and not by the window becoming active.
        auto* other = new QToolButton(&host);
        other->setObjectName(name + "_other");
        auto* button = new QToolButton(&host);
        button->setObjectName(name);
        button->setText(QStringLiteral("Control"));
        button->setStyleSheet(styleToolButton(theme, name));
        button->setGeometry(60, 10, 100, 40);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        const QImage before = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        qApp->setStyleSheet(QString());
        QVERIFY2(before != focused, "the focused button is drawn as the one without focus");
    }

    void lineEditBackgrounds()
    {
        // Without a colour handed in, the field keeps the two theme backgrounds; a given colour
        // must appear as a background exactly twice, and the flag of the combo box brings #ffaaaa
        // in at three places.
        const QString plain = styleLineEdit(1, QString());
        QVERIFY(plain.contains(QLatin1String("#f6ffff")) && plain.contains(QLatin1String("#e8f2fc")));
        const QString invalid = styleLineEdit(1, QStringLiteral("#ffaaaa"));
        QCOMPARE(invalid.count(QLatin1String("background: #ffaaaa")), 2);
        const QString combo = styleComboBox(1, true);
        QCOMPARE(combo.count(QLatin1String("#ffaaaa")), 3);
    }

    void dropIndicator_data()
    {
        // The height of the rectangle tells the two indicators apart: 0 is the line between rows,
        // 20 the frame around a row. Where "ours" is false the drop colour must not show at the
        // probe: a list or a call without a widget doesn't get the tree's indicator.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("ours");
        QTest::newRow("tree between rows") << "tree" << 0 << true;
        QTest::newRow("tree onto a row") << "tree" << 20 << true;
        QTest::newRow("list between rows") << "list" << 0 << false;
        QTest::newRow("no widget") << "none" << 0 << false;
    }
    void dropIndicator()
    {
        QFETCH(QString, kind);
        QFETCH(int, height);
        QFETCH(bool, ours);
        VelkStyle style;
        QTreeWidget tree;
        QListWidget list;
        const QWidget* widget = kind == QLatin1String("tree") ? static_cast<QWidget*>(&tree)
            : kind == QLatin1String("list")                   ? static_cast<QWidget*>(&list)
                                                              : nullptr;
        QImage canvas(120, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QStyleOption option;
        option.rect = QRect(10, 10, 100, height);
        {
            QPainter painter(&canvas);
            style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, widget);
        }
        const QColor drop(90, 108, 217);
        // The rectangle covers x 10 to 109 and starts at y 10. For the line the probe is at 50,10,
        // on the line itself; for the frame, which reaches down to y 29, it is at 11,20, one pixel
        // in from the left edge at half height, where it meets the frame and not the fill.
        const QColor probe = canvas.pixelColor(height == 0 ? 50 : 11, height == 0 ? 10 : 20);
        QCOMPARE(probe == drop, ours);
        if (ours && height > 0) {
            // A translucent fill inside the frame.
            const QColor inside = canvas.pixelColor(55, 20);
            QVERIFY(inside != drop && inside != QColor(Qt::white));
        }
    }
};

QTEST_MAIN(TestStyleSheets)
#include "testStyleSheets.moc"

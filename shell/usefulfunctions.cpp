/*
 * Holds the helpers the windows share: reading typed dates and times, styling widgets for the
 * current theme, drawing template and badge pictures, and handing file work on to Platform and
 * BookFormat. The constructor fills the lists of separators and templates, which the date and time
 * readers try in order until one fits. Styling starts at styleLayout(), which calls applyStyles()
 * for the widgets it finds, and applyStyles() goes back to it for the contents of containers. Both
 * use the theme field as it is at that moment, so a changed theme shows only after another pass.
 * Such a pass also replaces the marks set by setInvalidStyle() and setHighlightStyle().
 */
#include "usefulfunctions.h"
#include "bookstore/bookformat.h"
#include "bookstore/enums.h"
#include "bookstore/omfield.h"
#include "encipheredtexts.h"
#include "platform.h"
#include "storage/nameorder.h"
#include "stylesheets.h"

#include <QAbstractScrollArea>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTime>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int usefulKeyHalfBits = 32;
constexpr int usefulTwoDigitCentury = 1900;
// Two-digit years below the pivot belong to the next century: 49 becomes 1900 + 49 + 100 = 2049,
// while 50 becomes 1950.
constexpr int usefulTwoDigitPivot = 50;
constexpr int usefulCenturyYears = 100;
constexpr double usefulWideButtonFactor = 2.5;
constexpr double usefulNarrowButtonFactor = 1.5;
// Stands in the templates wherever a separator goes. Dates split a template at this mark, times
// replace it with the separator being tried.
const QString usefulSeparatorMark = QStringLiteral("%1");
const QString usefulCompactTime = QLatin1String(BookFormat::storedTimeFormat);
const QString usefulTime = QLatin1String(BookFormat::shownTimeFormat);
const QString usefulInvalidMark = QStringLiteral("?");

// One part of a typed date against one field of a template: "d"/"M" one or two digits, "dd"/"MM"/"yy" exactly
// two, "yyyy" exactly four. Returns -1 when the part does not fit.
int usefulDatePart(const QString& part, const QString& token)
{
    const bool flexible = token == QLatin1String("d") || token == QLatin1String("M");
    const int digits = token.size();
    if (part.isEmpty() || (flexible ? part.size() > 2 : part.size() != digits))
        return -1;
    // Comparing with '0' to '9' refuses signs, spaces and the digits of other scripts. With at
    // most four such digits left, toInt() below cannot fail.
    for (const QChar c : part)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return part.toInt();
}

// Reads a whole text against one template made with one separator. The two-digit year and the missing year
// are settled before the date is checked, so 29.02.00 and 29.02 in a leap year are real dates.
QDate usefulReadDate(const QString& text, const QString& pattern, const QString& separator, const QDate& today)
{
    // The template "dd%1MM%1yy" becomes the fields dd, MM and yy, and the text must split into as
    // many parts. With mixed separators, as in "15.05/20", no single separator gives parts that
    // all fit.
    const QStringList tokens = pattern.split(usefulSeparatorMark);
    const QStringList parts = text.split(separator);
    if (tokens.size() != parts.size())
        return QDate();
    int day = -1;
    int month = -1;
    // The year starts as today's, so a text such as "15.05" falls in the current year unless a
    // year field replaces it.
    int year = today.year();
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        const int value = usefulDatePart(parts.at(i), token);
        if (value < 0)
            return QDate();
        if (token.startsWith(QLatin1Char('d')))
            day = value;
        else if (token.startsWith(QLatin1Char('M')))
            month = value;
        else if (token == QLatin1String("yy"))
            year = usefulTwoDigitCentury + value + (value < usefulTwoDigitPivot ? usefulCenturyYears : 0);
        else
            year = value;
    }
    // The parts may all fit and still name no real day, such as 31.02; the QDate is then invalid,
    // and the caller tests for that.
    return QDate(year, month, day);
}

// This is the object's own class, not its bases: a subclass with Q_OBJECT reports its own name and
// fails an exact comparison with the base's name, while one without Q_OBJECT reports the nearest
// base that has it.
QString usefulClassName(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

// The height a field type takes in a template picture. Unlisted types take none, so they neither
// use up room nor move the next stripe down.
int usefulStripeHeight(int type)
{
    switch (type) {
    case Enums::FT_String:
    case Enums::FT_Number:
    case Enums::FT_DateTime:
    case Enums::FT_Tags:
        return 10;
    case Enums::FT_Text:
    case Enums::FT_Link:
    case Enums::FT_File:
    case Enums::FT_Event:
        return 16;
    default:
        return 0;
    }
}

// Stripes may fill 84 pixels when all fields fit. A cut list gets only 78, because the three dots
// are drawn under its last stripe.
constexpr int usefulAllFieldsLimit = 84;
constexpr int usefulCutFieldsLimit = 78;
constexpr int usefulFirstStripeY = 11;

// Qt polishes a widget and everything inside it again at every setStyleSheet, even of the sheet it has: the
// pages style their panels, which styled themselves already.
void usefulSetStyleSheet(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}
} // namespace

usefulFunctions::usefulFunctions(QObject* parent) : QObject(parent)
{
    dateSeparators = QStringList { QStringLiteral("-"), QStringLiteral("/"), QStringLiteral("."), QStringLiteral(","),
        QStringLiteral(" ") };
    // The event editor's forms too: one reading of typed times for every field.
    timeSeparators = QStringList { QStringLiteral(":"), QStringLiteral(" "), QStringLiteral("."), QStringLiteral(",") };
    dayMonthYearTemplates = QStringList { QStringLiteral("dd%1MM%1yy"), QStringLiteral("dd%1MM%1yyyy"),
        QStringLiteral("d%1M%1yy"), QStringLiteral("d%1M%1yyyy"), QStringLiteral("dd%1MM"), QStringLiteral("d%1M") };
    monthDayYearTemplates = QStringList { QStringLiteral("MM%1dd%1yy"), QStringLiteral("MM%1dd%1yyyy"),
        QStringLiteral("M%1d%1yy"), QStringLiteral("M%1d%1yyyy"), QStringLiteral("MM%1dd"), QStringLiteral("M%1d") };
    // The templates without a day are found only in this list; normalizeDateText() completes them
    // with the first of the month.
    yearMonthDayTemplates = QStringList { QStringLiteral("yy%1MM%1dd"), QStringLiteral("yy%1M%1d"),
        QStringLiteral("yy%1MM"), QStringLiteral("yy%1M"), QStringLiteral("yyyy%1MM%1dd"), QStringLiteral("yyyy%1M%1d"),
        QStringLiteral("yyyy%1MM"), QStringLiteral("yyyy%1M") };
    timeTemplates = QStringList { QStringLiteral("HH%1mm"), QStringLiteral("H%1mm"), QStringLiteral("H%1m"),
        QStringLiteral("HHmm") };
    imageFormats = BookFormat::readableImageFormats();
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit number by its
    // whole width is undefined.
    cipher.setKey((quint64(EncipheredTexts::keyHigh) << usefulKeyHalfBits) | EncipheredTexts::keyLow);
    dateFormat = BookFormat::systemDateFormat();
    // Derived from dateFormat, so it comes after it; assigning another dateFormat later does not
    // bring this one along.
    dateTimeFormat = BookFormat::dateTimeFormat(dateFormat);
    std::srand(uint(QTime::currentTime().msec()));
}

usefulFunctions::~usefulFunctions() = default;

// Rewrites a typed date in dateFormat. Empty text stays empty, and text that fits no template or
// names no real day becomes "?".
QString usefulFunctions::normalizeDateText(const QString& text) const
{
    if (text.isEmpty())
        return QString();
    const int dayAt = dateFormat.indexOf(QLatin1Char('d'));
    const int monthAt = dateFormat.indexOf(QLatin1Char('M'));
    const int yearAt = dateFormat.indexOf(QLatin1Char('y'));
    // The order of the letters in dateFormat picks the list. In "yyyy-MM-dd" the month comes after
    // the year, so the year leads; "dd.MM.yyyy" has d at 0 and M at 3, so the day leads;
    // "MM/dd/yyyy" has d at 3 and M at 0, so the month leads.
    const QStringList& templates = (yearAt >= 0 && monthAt > yearAt) ? yearMonthDayTemplates
        : dayAt <= monthAt                                           ? dayMonthYearTemplates
                                                                     : monthDayYearTemplates;
    const QDate current = today();
    for (const QString& pattern : templates) {
        // A template whose year has a day but no month part cannot be, and "yy%1MM" keeps the first day.
        const bool hasDay = pattern.contains(QLatin1Char('d'));
        for (const QString& separator : dateSeparators) {
            QDate date;
            if (hasDay) {
                date = usefulReadDate(text, pattern, separator, current);
            } else {
                // The day is added to text and template alike, with the separator being tried:
                // "2020.05" is read as "2020.05.1" against "yyyy%1MM%1d" and gives 1 May 2020.
                date = usefulReadDate(text + separator + QLatin1Char('1'),
                    pattern + usefulSeparatorMark + QLatin1Char('d'), separator, current);
            }
            if (date.isValid())
                return date.toString(dateFormat);
        }
    }
    return usefulInvalidMark;
}

// Tries each template with each separator and returns the first valid time, or an invalid QTime
// when none fits. "9.5" fails where two digits are asked for and is read by "H%1m" as 09:05;
// "0930" is read by "HHmm".
QTime usefulFunctions::readTime(const QString& text) const
{
    for (const QString& pattern : timeTemplates) {
        for (const QString& separator : timeSeparators) {
            QString format = pattern;
            format.replace(usefulSeparatorMark, separator);
            const QTime time = QTime::fromString(text, format);
            if (time.isValid())
                return time;
            // A template without the mark gives the same format for every separator, so one try is
            // enough.
            if (!pattern.contains(usefulSeparatorMark))
                break;
        }
    }
    return QTime();
}

// Gives the stored format when compact, the shown one otherwise. Unlike an empty date, an empty
// time is not kept empty: it does not parse and becomes "?".
QString usefulFunctions::normalizeTimeText(const QString& text, bool compact) const
{
    const QTime time = readTime(text);
    return time.isValid() ? time.toString(compact ? usefulCompactTime : usefulTime) : usefulInvalidMark;
}

void usefulFunctions::sortCaseInsensitive(QStringList& list)
{
    // Of names equal but for case, the one given last goes first.
    std::reverse(list.begin(), list.end());
    NameOrder::sort(list);
}

// For places such as tooltips, where Qt guesses whether a text is rich. Text with nothing to
// escape returns unchanged; anything else is escaped and wrapped in qt tags, so that Qt surely
// takes it as rich text and turns the escapes back into the characters typed.
QString usefulFunctions::shownAsPlain(const QString& text)
{
    const QString escaped = text.toHtmlEscaped();
    return escaped == text ? text : QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

QString usefulFunctions::hashToJson(const QHash<QString, QString>& hash)
{
    return BookFormat::hashToJson(hash);
}

// Only remembers the values; no widget changes its font here.
void usefulFunctions::setFont(const QString& family, int size)
{
    fontFamily = family;
    fontSize = size;
}

// Walks nested layouts and the widgets in them down to the deepest level. A null layout is
// accepted, so callers pass a widget's layout without checking that it has one.
void usefulFunctions::styleLayout(QLayout* layout)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (!item)
            continue;
        if (item->layout()) {
            styleLayout(item->layout());
        } else if (QWidget* widget = item->widget()) {
            // A widget with this name is left out together with everything inside it.
            if (widget->objectName() == QLatin1String("lineColor"))
                continue;
            // For frames applyStyles() already goes through the inner layout, which the next step
            // visits again. The second visit costs little, as usefulSetStyleSheet() does not set a
            // sheet the widget already has.
            applyStyles(widget);
            if (widget->layout())
                styleLayout(widget->layout());
        }
    }
}

// Chooses a sheet by class name and, for some classes, by the start of the object name. The first
// branch that fits wins, so their order matters. Exact names leave subclasses out, while the
// looser tests take in relatives: "SpinBox" also covers QDoubleSpinBox. A class that fits no
// branch keeps the sheet it has.
void usefulFunctions::applyStyles(QWidget* widget)
{
    if (!widget)
        return;
    const QString cls = usefulClassName(widget);
    const QString name = widget->objectName();
    auto named = [&name](const char* prefix) { return name.startsWith(QLatin1String(prefix)); };

    if (cls == QLatin1String("QWidget")) {
        // Other plain widgets get no sheet of their own; their contents are reached through their
        // layouts.
        if (named("modal"))
            usefulSetStyleSheet(widget, styleDialogAreas(theme));
    } else if (cls == QLatin1String("QTabWidget")) {
        usefulSetStyleSheet(widget, styleTabWidget(theme));
        auto* tabs = static_cast<QTabWidget*>(widget);
        for (int i = 0; i < tabs->count(); ++i)
            styleLayout(tabs->widget(i)->layout());
    } else if (cls == QLatin1String("QStackedWidget")) {
        auto* stack = static_cast<QStackedWidget*>(widget);
        for (int i = 0; i < stack->count(); ++i)
            styleLayout(stack->widget(i)->layout());
    } else if (cls == QLatin1String("QSplitter")) {
        usefulSetStyleSheet(widget, styleSplitter(theme));
        auto* splitter = static_cast<QSplitter*>(widget);
        // A splitter's parts do not lie in a layout, so styleLayout() would not find them: each is
        // styled here first, then its contents.
        for (int i = 0; i < splitter->count(); ++i) {
            applyStyles(splitter->widget(i));
            styleLayout(splitter->widget(i)->layout());
        }
    } else if (cls == QLatin1String("QScrollArea")) {
        usefulSetStyleSheet(widget, styleScrollArea());
        // A scroll area may have no content widget yet.
        if (QWidget* content = static_cast<QScrollArea*>(widget)->widget()) {
            if (content->objectName().startsWith(QLatin1String("scrollDetailWidgetContents")))
                usefulSetStyleSheet(content, styleBackground(theme));
            styleLayout(content->layout());
        }
    } else if (cls == QLatin1String("QFrame")) {
        if (named("btn_Up"))
            usefulSetStyleSheet(widget, styleHeaderFrame(theme));
        else if (named("horLine"))
            usefulSetStyleSheet(widget, styleHorizontalLine(theme));
        // A frame with any other name gets no sheet, but its contents are styled all the same.
        styleLayout(widget->layout());
    } else if (cls == QLatin1String("smartFrame")) {
        styleLayout(widget->layout());
    } else if (cls.contains(QLatin1String("ListWidget"), Qt::CaseInsensitive)) {
        usefulSetStyleSheet(widget, styleListWidget(theme, false));
    } else if (cls == QLatin1String("QTreeWidget") || cls == QLatin1String("smartTree")) {
        usefulSetStyleSheet(widget, styleTreeWidget(theme));
    } else if (cls == QLatin1String("QTableWidget") || cls == QLatin1String("QTableView")) {
        usefulSetStyleSheet(widget, styleTableWidget(theme));
    } else if (qobject_cast<const QLabel*>(widget)) {
        // The window's title label is a label of its own kind, styled as every label.
        if (!named("ll_"))
            usefulSetStyleSheet(widget,
                named("btn_Up") ? styleLabel(theme) + QLatin1Char(' ') + styleHeaderLabel(theme) : styleLabel(theme));
    } else if (cls == QLatin1String("QPushButton")) {
        // The object name goes along because the sheet for buttons depends on it, here and for
        // tool buttons.
        usefulSetStyleSheet(widget, stylePushButton(theme, name));
    } else if (cls == QLatin1String("QToolButton")) {
        usefulSetStyleSheet(widget, styleToolButton(theme, name));
    } else if (cls == QLatin1String("QLineEdit")) {
        // An empty colour asks for the ordinary line edit; setInvalidStyle() and
        // setHighlightStyle() pass a background in its place.
        usefulSetStyleSheet(widget, styleLineEdit(theme, QString()));
    } else if (cls.contains(QLatin1String("TextEdit"))) {
        usefulSetStyleSheet(widget, styleTextEdit(theme, false));
    } else if (cls.contains(QLatin1String("ComboBox"))) {
        usefulSetStyleSheet(widget, styleComboBox(theme, false));
    } else if (cls.contains(QLatin1String("SpinBox"))) {
        usefulSetStyleSheet(widget, styleSpinBox(theme, false));
    } else if (cls == QLatin1String("QDateEdit")) {
        usefulSetStyleSheet(widget, styleDateEdit(theme));
    } else if (cls == QLatin1String("QTimeEdit")) {
        usefulSetStyleSheet(widget, styleTimeEdit(theme));
    } else if (qobject_cast<const QTextBrowser*>(widget)) {
        usefulSetStyleSheet(widget, styleTextBrowser(theme));
    }
}

// Enables or disables everything in a layout, nested layouts and inner widgets included.
void usefulFunctions::setLayoutEnabled(QLayout* layout, bool enabled)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (!item)
            continue;
        if (item->layout()) {
            setLayoutEnabled(item->layout(), enabled);
        } else if (QWidget* widget = item->widget()) {
            widget->setEnabled(enabled);
            // Qt does not enable a child that was disabled by its own call when its parent is
            // enabled, so each one is set explicitly. Enabling therefore also turns on widgets
            // that were disabled for some other reason before.
            setLayoutEnabled(widget->layout(), enabled);
        }
    }
}

// Marks a field as wrongly filled, or with false returns it to its ordinary sheet for the current
// theme. Classes not named here are left as they are.
void usefulFunctions::setInvalidStyle(QWidget* widget, bool invalid)
{
    if (!widget)
        return;
    const QString cls = usefulClassName(widget);
    if (cls == QLatin1String("QListWidget"))
        widget->setStyleSheet(styleListWidget(theme, invalid));
    else if (cls == QLatin1String("QLineEdit"))
        widget->setStyleSheet(styleLineEdit(theme, invalid ? QLatin1String(Theme::invalidBackground) : QString()));
    else if (cls.contains(QLatin1String("TextEdit")))
        widget->setStyleSheet(styleTextEdit(theme, invalid));
    else if (cls.contains(QLatin1String("ComboBox")))
        widget->setStyleSheet(styleComboBox(theme, invalid));
    else if (cls.contains(QLatin1String("SpinBox")))
        widget->setStyleSheet(styleSpinBox(theme, invalid));
}

// Works on a QLineEdit alone. It replaces the same sheet as setInvalidStyle(), so the later call
// decides: switching the highlight off also removes an invalid mark.
void usefulFunctions::setHighlightStyle(QWidget* widget, bool on)
{
    if (widget && usefulClassName(widget) == QLatin1String("QLineEdit"))
        widget->setStyleSheet(styleLineEdit(theme, on ? QLatin1String(Theme::highlightBackground) : QString()));
}

// Gives all the buttons one style and icon size, and a minimum width in proportion to their
// height. Null entries in the list are passed over.
void usefulFunctions::scaleButtonIcons(int toolButtonStyle, QSize iconSize, QList<QToolButton*> buttons)
{
    const double factor = (toolButtonStyle == Qt::ToolButtonTextOnly || toolButtonStyle == Qt::ToolButtonTextBesideIcon)
        ? usefulWideButtonFactor
        : usefulNarrowButtonFactor;
    for (QToolButton* button : qAsConst(buttons)) {
        if (!button)
            continue;
        button->setToolButtonStyle(Qt::ToolButtonStyle(toolButtonStyle));
        button->setIconSize(iconSize);
        const QString source = button->property("iconSource").toString();
        // QIcon does not enlarge a picture beyond its own size, so an icon that comes out too low
        // is made again from the file in the "iconSource" property. Scaling from that file rather
        // than from the present icon keeps repeated resizing from blurring it further.
        if (button->icon().actualSize(iconSize, QIcon::Normal, QIcon::Off).height() < iconSize.height()
            && !source.isEmpty()) {
            const QPixmap picture(source);
            if (!picture.isNull())
                button->setIcon(QIcon(picture.scaledToHeight(iconSize.height(), Qt::SmoothTransformation)));
        }
        // With the icon alone the text would be lost, so it moves to the tooltip; in the other
        // styles the tooltip is cleared.
        button->setToolTip(toolButtonStyle == Qt::ToolButtonIconOnly ? button->text() : QString());
        // The size must be settled first, because the width comes from the new height: at 40
        // pixels high the minimum is 100 for the wide styles and 60 for the others.
        button->adjustSize();
        button->setMinimumWidth(int(button->height() * factor));
    }
}

QPixmap usefulFunctions::templateIcon(QList<omField*> fields)
{
    QList<int> types;
    // A null field keeps its place in the list as noType.
    for (const omField* field : qAsConst(fields))
        types.append(field ? field->type : omField::noType);
    return templateIcon(types);
}

// Draws a small page with the field types as stripes from top to bottom. It first finds how many
// fields fit, then shares the spare height among the text fields, and only then draws.
QPixmap usefulFunctions::templateIcon(const QList<int>& fieldTypes)
{
    QImage image(templateIconSide, templateIconSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QBrush(Qt::darkGray), 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(13, 1, 70, 94), 1.0, 1.0, Qt::AbsoluteSize);
    QPen pen(QBrush(Qt::black), 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);

    int total = 0;
    for (int type : fieldTypes)
        total += usefulStripeHeight(type);
    int limit = usefulAllFieldsLimit;
    int drawn = fieldTypes.size();
    const bool cut = total > usefulAllFieldsLimit;
    if (cut) {
        limit = usefulCutFieldsLimit;
        int sum = 0;
        drawn = 0;
        // Stops at the first field that does not fit, even if a lower one follows. Nine strings
        // need 90, more than 84, so the list is cut: seven take 70, and an eighth would make 80,
        // over the limit of 78.
        while (drawn < fieldTypes.size() && sum + usefulStripeHeight(fieldTypes.at(drawn)) <= limit)
            sum += usefulStripeHeight(fieldTypes.at(drawn++));
    }
    // Text stripes share whatever height is left.
    int textHeight = usefulStripeHeight(Enums::FT_Text);
    int textCount = 0;
    int otherSum = 0;
    for (int i = 0; i < drawn; ++i) {
        if (fieldTypes.at(i) == Enums::FT_Text)
            ++textCount;
        else
            otherSum += usefulStripeHeight(fieldTypes.at(i));
    }
    // Without a text field the loop's sum would never grow and the loop would not end. With five
    // strings and one text, 50 + 34 = 84, so the text grows from 16 to 34; with two texts each
    // gets 17.
    if (textCount > 0) {
        while (otherSum + (textHeight + 1) * textCount <= limit)
            ++textHeight;
    }

    // The painter keeps its own copy of the pen, so a new width counts only after setPen().
    auto line = [&painter, &pen](int width, int x1, int y1, int x2, int y2) {
        pen.setWidth(width);
        painter.setPen(pen);
        painter.drawLine(x1, y1, x2, y2);
    };
    int y = usefulFirstStripeY;
    for (int i = 0; i < drawn; ++i) {
        const int type = fieldTypes.at(i);
        switch (type) {
        case Enums::FT_String:
            line(6, 23, y, 74, y);
            break;
        case Enums::FT_Text:
            pen.setWidth(3);
            painter.setPen(pen);
            painter.setBrush(QBrush(Qt::lightGray));
            // The box is 8 lower than its stripe, which leaves a gap before the next field: a
            // stripe of 16 holds a box of 8.
            painter.drawRect(21, y, 55, textHeight - 8);
            painter.setBrush(Qt::NoBrush);
            break;
        case Enums::FT_Number:
            line(6, 54, y, 74, y);
            break;
        case Enums::FT_DateTime:
            line(6, 23, y, 33, y);
            line(6, 45, y, 53, y);
            break;
        case Enums::FT_Link:
            // A shaft with two strokes meeting at its right end, which makes an arrow.
            line(3, 31, y + 4, 70, y + 4);
            line(3, 60, y - 2, 70, y + 4);
            line(3, 60, y + 10, 70, y + 4);
            break;
        case Enums::FT_Tags:
            line(6, 23, y, 34, y);
            line(6, 42, y, 53, y);
            line(6, 61, y, 72, y);
            break;
        case Enums::FT_Event:
            // Six lines one under another, each longer than the one above, from 2 to 16 across.
            line(2, 48, y - 2, 50, y - 2);
            line(2, 46, y, 52, y);
            line(2, 45, y + 2, 53, y + 2);
            line(2, 44, y + 4, 54, y + 4);
            line(2, 42, y + 6, 56, y + 6);
            line(2, 41, y + 8, 57, y + 8);
            break;
        default:
            break;
        }
        // Must move on by the same heights that were summed above, or the stripes would leave the
        // page or miss the dots.
        y += type == Enums::FT_Text ? textHeight : usefulStripeHeight(type);
    }
    // Three dots at the foot tell that some fields are not shown.
    if (cut) {
        line(4, 52, 87, 54, 87);
        line(4, 62, 87, 64, 87);
        line(4, 72, 87, 74, 87);
    }
    painter.end();
    return QPixmap::fromImage(image);
}

// Lays a number badge over an icon. Counts above badgeLargestDigit share one "many" picture for
// each colour. A missing badge leaves the plain icon, and a missing icon gives a null pixmap.
QPixmap usefulFunctions::numberBadgePixmap(const QString& iconPath, int count, bool red)
{
    QImage image = QImage(iconPath).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QLatin1String colour(red ? badgeRed : badgeGreen);
    const QString badgePath = count <= badgeLargestDigit ? QString::fromLatin1(badgeDigitPath).arg(count).arg(colour)
                                                         : QString::fromLatin1(badgeManyPath).arg(colour);
    const QImage badge(badgePath);
    if (!image.isNull() && !badge.isNull()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The badge is drawn unscaled from the top left corner, so its place on the icon is set by
        // the badge picture itself.
        painter.drawImage(0, 0, badge);
    }
    return QPixmap::fromImage(image);
}

QByteArray usefulFunctions::thumbnailFromFile(const QString& path, const QString& format)
{
    return BookFormat::thumbnailFromFile(path, format);
}

QByteArray usefulFunctions::thumbnailFromData(const QByteArray& data, const QString& format)
{
    return BookFormat::thumbnailFromData(data, format);
}

bool usefulFunctions::removeFolder(QDir dir)
{
    // The path is made absolute, so it does not depend on the current folder when Platform uses
    // it.
    return Platform::removeFolder(dir.absolutePath());
}

QStringList usefulFunctions::localDrives()
{
    return Platform::localVolumeRoots();
}

bool usefulFunctions::isLocalPath(const QString& path)
{
    return Platform::isLocalPath(path);
}

bool usefulFunctions::moveFileToRecycleBin(const QString& path)
{
    const QFileInfo info(path);
    // isFile() follows links and is false for a broken one, so links are asked about separately
    // and can go to the trash too. A folder or a missing path returns false before Platform is
    // called.
    if (!info.isSymLink() && !info.isFile())
        return false;
    return Platform::moveToTrash(path);
}

bool usefulFunctions::moveFolderToRecycleBin(QDir dir)
{
    // absolutePath() does not resolve links, so for a link to a folder the path handed on is that
    // of the link, not of its target.
    const QFileInfo info(dir.absolutePath());
    if (!info.isSymLink() && !info.isDir())
        return false;
    return Platform::moveToTrash(dir.absolutePath());
}

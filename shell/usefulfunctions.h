#pragma once
#include "stringcipher.h"
#include "usingleton.h"

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>

class QLayout;
class QToolButton;
class QWidget;
class omField;

// The shell's utility singleton: the user's date formats and the reading of typed dates and times, the
// program's string cipher, widget styling by theme, icons and thumbnails, and the file services.
class usefulFunctions : public QObject, public uSingleton<usefulFunctions>
{
public:
    explicit usefulFunctions(QObject* parent = nullptr);
    ~usefulFunctions() override;

    // Dates, times and texts.
    // The typed date in dateFormat; "?" when it cannot be understood; empty for an empty text. A date typed
    // without a year falls into the current year, leap days included.
    QString normalizeDateText(const QString& text) const;
    // A typed time: hours of one or two digits and minutes, apart by one of timeSeparators ("9:5" is 09:05), or
    // four digits; invalid when it cannot be understood (24:00, 9:60, a text without digits).
    QTime readTime(const QString& text) const;
    // The typed time as "HH:mm" ("HHmm" when compact); "?" when it cannot be understood.
    QString normalizeTimeText(const QString& text, bool compact) const;
    // In the order of names (NameOrder): the interface language's collation, case ignored.
    static void sortCaseInsensitive(QStringList& list);
    static QString hashToJson(const QHash<QString, QString>& hash);
    // A text from outside (a book's or a peer's) for a place that guesses rich text from the content (a tooltip, a
    // tray balloon): escaped and marked as rich text when it holds markup characters, so that it shows as it
    // stands and names no picture to read.
    static QString shownAsPlain(const QString& text);
    void setFont(const QString& family, int size);

    // Widget styling, icons and images.
    void styleLayout(QLayout* layout);
    void applyStyles(QWidget* widget);
    static void setLayoutEnabled(QLayout* layout, bool enabled);
    void setInvalidStyle(QWidget* widget, bool invalid);
    void setHighlightStyle(QWidget* widget, bool on);
    static void scaleButtonIcons(int toolButtonStyle, QSize iconSize, QList<QToolButton*> buttons);
    static QPixmap templateIcon(QList<omField*> fields);
    static QPixmap templateIcon(const QList<int>& fieldTypes);
    static QPixmap numberBadgePixmap(const QString& iconPath, int count, bool red);
    static QByteArray thumbnailFromFile(const QString& path, const QString& format);
    static QByteArray thumbnailFromData(const QByteArray& data, const QString& format);

    // Files, drives and the recycle bin.
    static bool removeFolder(QDir dir);
    // The root folders of the local volumes the program agrees to work on.
    static QStringList localDrives();
    // True when path lies on such a volume; what the start-up and book-open checks ask.
    static bool isLocalPath(const QString& path);
    // True only when the file really went to the recycle bin.
    static bool moveFileToRecycleBin(const QString& path);
    static bool moveFolderToRecycleBin(QDir dir);

    QString dateFormat;
    QString dateTimeFormat;
    QStringList imageFormats;
    int theme = 1;
    QStringList dayMonthYearTemplates;
    QStringList monthDayYearTemplates;
    QStringList yearMonthDayTemplates;
    QStringList timeTemplates;
    QStringList dateSeparators;
    QStringList timeSeparators;
    StringCipher cipher;
    QString fontFamily;
    int fontSize = 0;

    // The day that a date typed without a year belongs to; tests set it.
    std::function<QDate()> today = &QDate::currentDate;

    static constexpr int templateIconSide = 96;
    static constexpr char badgeRed[] = "r";
    static constexpr char badgeGreen[] = "g";
    static constexpr char badgeDigitPath[] = ":/number/img/number/n%1%2.png";
    static constexpr char badgeManyPath[] = ":/number/img/number/n_%1.png";
    static constexpr int badgeLargestDigit = 9;
};

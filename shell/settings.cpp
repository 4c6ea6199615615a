/*
 * Keeps the program's options in memory and moves them between an ini file and the window. The
 * constructor sets defaults, load replaces those for which the file has a value and limits the
 * font size and the autoclose time, and save writes part of them back. Icon size is derived from
 * the font, so whatever changes the font must recompute it, while the palette and the style sheet
 * are worked out on request from the current theme and font. The static functions need no object
 * and open the ini file by themselves.
 */
#include "settings.h"
#include "bookstore/bookfolder.h"
#include "displaytexts.h"
#include "stylesheets.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QSettings>

namespace {
const char settingsDefaultFont[] = "Tahoma";
const char settingsBlueButton[] = "#c7d8ed";
// These two are indexes into the palettes array, not theme numbers; palette() maps one to the
// other.
constexpr int settingsStandardPalette = 0;
constexpr int settingsBluePalette = 1;

namespace settingsKey {
// These texts are the file's format: after a change to one, the value stored under the old key is
// no longer found.
const QString font = QStringLiteral("FF");
const QString fontSize = QStringLiteral("FS");
const QString toolButtonStyle = QStringLiteral("IStyle");
const QString theme = QStringLiteral("Theme");
const QString language = QLatin1String(Settings::languageKey);
const QString lastBook = QStringLiteral("DB");
const QString geometry = QStringLiteral("Si");
const QString windowState = QStringLiteral("St");
const QString lastPath = QStringLiteral("LP");
const QString showHidden = QStringLiteral("SDel");
const QString expandOnClick = QStringLiteral("EOC");
const QString rollUpInactive = QStringLiteral("RUI");
const QString autocloseMinutes = QStringLiteral("ACM");
const QString firstRun = QStringLiteral("First");
const QString log = QStringLiteral("log");
const QString inetOnly = QLatin1String(Settings::internetOnlyKey);
const QString mapHost = QStringLiteral("MapHost");
const QString messengerHost = QStringLiteral("MessengerHost");
const QString obsoleteTemplates = QStringLiteral("Templates");
} // namespace settingsKey

// Goes through text and base 10, so "12" gives 12, while "12abc", "true" and a missing value all
// give 0.
int settingsInteger(const QVariant& value)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : 0;
}
} // namespace

// Members are initialized in the order of their declaration: lang stands before langName in the
// class, so the name can be derived from it here.
Settings::Settings(QObject* parent)
    : QObject(parent)
    , lang(QLatin1String(defaultLanguage))
    , langName(languageNameOf(lang))
    , fontFamily(QLatin1String(settingsDefaultFont))
    , toolButtonStyle(defaultToolButtonStyle)
    , theme(Theme::blue)
    , nextTheme(Theme::blue)
    , showHidden(true)
    , expandOnClick(true)
    , rollUpInactive(true)
    , autocloseMinutes(defaultAutocloseMinutes)
    , firstRun(true)
    , log(false)
    , inetOnly(false)
    , mapHost(QLatin1String(defaultMapHost))
    , messengerHost(QLatin1String(defaultMessengerHost))
    , fontSize(defaultFontSize)
{
    const QPalette standard = QGuiApplication::palette();
    palettes[settingsStandardPalette] = standard;
    // A palette built from a button colour derives its other colours from it; the selection colour
    // is then put back to the standard one in every colour group.
    QPalette blue { QColor(QLatin1String(settingsBlueButton)) };
    blue.setBrush(QPalette::All, QPalette::Highlight, QBrush(standard.color(QPalette::Highlight)));
    palettes[settingsBluePalette] = blue;
    updateIconSize();
}

// The icon size is not copied, nor is the blue palette, which each object builds in its
// constructor. The QObject part, with its parent, stays as it was.
Settings& Settings::operator=(const Settings& other)
{
    lang = other.lang;
    langName = other.langName;
    fontFamily = other.fontFamily;
    fontSize = other.fontSize;
    toolButtonStyle = other.toolButtonStyle;
    theme = other.theme;
    nextTheme = other.nextTheme;
    lastBook = other.lastBook;
    geometry = other.geometry;
    windowState = other.windowState;
    lastPath = other.lastPath;
    showHidden = other.showHidden;
    expandOnClick = other.expandOnClick;
    rollUpInactive = other.rollUpInactive;
    autocloseMinutes = other.autocloseMinutes;
    firstRun = other.firstRun;
    log = other.log;
    inetOnly = other.inetOnly;
    mapHost = other.mapHost;
    messengerHost = other.messengerHost;
    palettes[settingsStandardPalette] = other.palettes[settingsStandardPalette];
    return *this;
}

void Settings::updateIconSize()
{
    // The side follows the line height of the chosen font: a height of 15 gives icons of 21 by 21.
    const QFontMetrics metrics(QFont(fontFamily, int(fontSize)));
    const int side = metrics.height() + iconPadding;
    iconSize = QSize(side, side);
}

// A key that is absent leaves the member as it is, so on a new object the constructor's defaults
// show through.
void Settings::load(const QString& iniPath)
{
    QSettings file(iniPath, QSettings::IniFormat);
    if (file.contains(settingsKey::font))
        fontFamily = file.value(settingsKey::font).toString();
    if (file.contains(settingsKey::fontSize))
        fontSize = unsigned(settingsInteger(file.value(settingsKey::fontSize)));
    // A negative size was stored as unsigned and so counts as too large.
    if (fontSize < unsigned(minimumFontSize))
        fontSize = minimumFontSize;
    else if (fontSize > unsigned(maximumFontSize))
        fontSize = maximumFontSize;
    // Must follow the limits above, or the icons would be measured with a size that is not used.
    updateIconSize();

    if (file.contains(settingsKey::toolButtonStyle))
        toolButtonStyle = settingsInteger(file.value(settingsKey::toolButtonStyle));
    if (file.contains(settingsKey::theme)) {
        theme = settingsInteger(file.value(settingsKey::theme));
        nextTheme = theme;
    }

    lang = storedLanguage(iniPath);
    // Empty only when the key is missing. The system's language is then written at once, so a
    // later change of the system language no longer changes the program's.
    if (lang.isEmpty()) {
        lang = languageCodeFor(QLocale().language());
        file.setValue(settingsKey::language, lang);
        file.sync();
    }
    langName = languageNameOf(lang);

    if (file.contains(settingsKey::lastBook))
        lastBook = file.value(settingsKey::lastBook).toString();
    if (file.contains(settingsKey::geometry))
        geometry = file.value(settingsKey::geometry).toByteArray();
    if (file.contains(settingsKey::windowState))
        windowState = file.value(settingsKey::windowState).toByteArray();
    if (file.contains(settingsKey::lastPath))
        lastPath = file.value(settingsKey::lastPath).toString();
    if (file.contains(settingsKey::showHidden))
        showHidden = file.value(settingsKey::showHidden).toBool();
    if (file.contains(settingsKey::expandOnClick))
        expandOnClick = file.value(settingsKey::expandOnClick).toBool();
    if (file.contains(settingsKey::rollUpInactive))
        rollUpInactive = file.value(settingsKey::rollUpInactive).toBool();
    if (file.contains(settingsKey::autocloseMinutes))
        autocloseMinutes = settingsInteger(file.value(settingsKey::autocloseMinutes));
    // Also catches unreadable text, which reads as 0 and becomes 1.
    if (autocloseMinutes < minimumAutocloseMinutes)
        autocloseMinutes = minimumAutocloseMinutes;

    // The key's presence alone ends the first run, whatever its value; load itself never writes
    // it.
    if (file.contains(settingsKey::firstRun))
        firstRun = false;
    // Only the number 1 switches the log on: "true" reads as 0 and leaves it off.
    if (file.contains(settingsKey::log))
        log = settingsInteger(file.value(settingsKey::log)) == 1;
    inetOnly = file.contains(settingsKey::inetOnly);
    // An empty or blank value would leave the go-to buttons without a place to go: the built-in host stays.
    const QString storedMapHost = file.value(settingsKey::mapHost).toString().trimmed();
    if (!storedMapHost.isEmpty())
        mapHost = storedMapHost;
    const QString storedMessengerHost = file.value(settingsKey::messengerHost).toString().trimmed();
    if (!storedMessengerHost.isEmpty())
        messengerHost = storedMessengerHost;
}

// Writes only the options listed here. Theme, last book, last path, window geometry and state, the
// first-run mark and the two hosts keep whatever the file holds; writeValue can store a single
// key.
void Settings::save(const QString& iniPath)
{
    QSettings file(iniPath, QSettings::IniFormat);
    file.setValue(settingsKey::log, log ? 1 : 0);
    file.setValue(settingsKey::language, lang);
    file.setValue(settingsKey::font, fontFamily);
    file.setValue(settingsKey::fontSize, fontSize);
    file.setValue(settingsKey::toolButtonStyle, toolButtonStyle);
    file.setValue(settingsKey::showHidden, showHidden);
    file.setValue(settingsKey::expandOnClick, expandOnClick);
    file.setValue(settingsKey::rollUpInactive, rollUpInactive);
    file.setValue(settingsKey::autocloseMinutes, autocloseMinutes);
    file.sync();
}

void Settings::removeObsoleteKeys(const QString& iniPath)
{
    QSettings file(iniPath, QSettings::IniFormat);
    // QSettings removes the key together with everything stored beneath it, and does nothing when
    // there is none.
    file.remove(settingsKey::obsoleteTemplates);
    file.sync();
}

void Settings::writeValue(const QString& iniPath, const QString& key, const QVariant& value)
{
    QSettings file(iniPath, QSettings::IniFormat);
    file.setValue(key, value);
    file.sync();
}

QPalette Settings::palette() const
{
    return palettes[Theme::isBlue(theme) ? settingsBluePalette : settingsStandardPalette];
}

// Fills the placeholders of the theme's sheet with the current font, so the text must be fetched
// again after a font or theme change. Size 9 puts in "9" and "8".
QString Settings::styleSheet() const
{
    QString sheet = styleApplication(theme);
    sheet.replace(QLatin1String(styleFontNamePlaceholder), fontFamily);
    sheet.replace(QLatin1String(styleFontSizePlaceholder), QString::number(fontSize));
    // The subtraction is done in int, as an unsigned size of 0 would wrap round to a huge number.
    sheet.replace(QLatin1String(styleFontSizeLessOnePlaceholder), QString::number(int(fontSize) - 1));
    return sheet;
}

// Takes the size as given: the limits of 6 and 32 are applied in load only.
void Settings::setFontSize(int size)
{
    fontSize = unsigned(size);
    updateIconSize();
}

QString Settings::programFolder()
{
    return BookFolder::programFolder();
}

QString Settings::programIniPath()
{
    return programFolder() + QLatin1Char('/') + BookFolder::programSettingsFile;
}

// The codes are the program's own and partly differ from ISO 639, which has "be", "kk" and "uk"
// for "by", "kz" and "ua". A German system falls to the default, "ru".
QString Settings::languageCodeFor(QLocale::Language language)
{
    switch (language) {
    case QLocale::Belarusian:
        return QStringLiteral("by");
    case QLocale::English:
        return QStringLiteral("en");
    case QLocale::Kazakh:
        return QStringLiteral("kz");
    case QLocale::Lithuanian:
        return QStringLiteral("lt");
    case QLocale::Polish:
        return QStringLiteral("pl");
    case QLocale::Romanian:
        return QStringLiteral("ro");
    case QLocale::Ukrainian:
        return QStringLiteral("ua");
    default:
        return QLatin1String(defaultLanguage);
    }
}

// A missing key gives an empty text and a key with an empty value gives "ru", so callers can take
// empty to mean that nothing was stored.
QString Settings::storedLanguage(const QString& iniPath)
{
    const QSettings file(iniPath, QSettings::IniFormat);
    if (!file.contains(settingsKey::language))
        return QString();
    const QString code = file.value(settingsKey::language).toString();
    return code.isEmpty() ? QString::fromLatin1(defaultLanguage) : code;
}

// Gives the same code as load would, but leaves the file unwritten.
QString Settings::startLanguage(const QString& iniPath)
{
    const QString stored = storedLanguage(iniPath);
    return stored.isEmpty() ? languageCodeFor(QLocale().language()) : stored;
}

QString Settings::languageNameOf(const QString& code)
{
    // Built at the first call and kept. The lookup is exact, so "UA" in capitals is not found and
    // falls back to Russian.
    static const QHash<QString, QLocale::Language> languages { { QStringLiteral("ru"), QLocale::Russian },
        { QStringLiteral("ua"), QLocale::Ukrainian }, { QStringLiteral("by"), QLocale::Belarusian },
        { QStringLiteral("ro"), QLocale::Romanian }, { QStringLiteral("lt"), QLocale::Lithuanian },
        { QStringLiteral("kz"), QLocale::Kazakh }, { QStringLiteral("en"), QLocale::English } };
    return languageDisplayName(languages.value(code, QLocale::Russian));
}

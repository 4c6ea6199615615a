#pragma once
#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QVariant>

// The program-wide options kept in the program settings file, and what the window derives from them (icon
// size, palettes, the application style sheet). The main window owns one; the options dialog edits a copy.
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(QObject* parent = nullptr);
    // Copies the stored options and the standard palette; the options dialog calls setFontSize afterwards,
    // which recomputes the icon size.
    Settings& operator=(const Settings& other);

    void load(const QString& iniPath);
    void save(const QString& iniPath);
    static void removeObsoleteKeys(const QString& iniPath);
    static void writeValue(const QString& iniPath, const QString& key, const QVariant& value);

    QPalette palette() const;
    QString styleSheet() const;
    void setFontSize(int size);

    // Where the settings, books and logs live: the book store's rule, which hosts without a window follow too.
    static QString programFolder();
    // programFolder()/Pelvanor1_0.ini.
    static QString programIniPath();
    // The interface language code for a system language: a few languages have codes of their own, every
    // other language is "ru".
    static QString languageCodeFor(QLocale::Language language);
    // The interface language stored in a program settings file, as load() reads it; empty when none is
    // stored yet (load() then stores the system's).
    static QString storedLanguage(const QString& iniPath);
    // The language the program starts in: the stored one, or the system's when none is stored yet.
    static QString startLanguage(const QString& iniPath);
    // The display name of a stored language code; codes without a language of their own show Russian's.
    static QString languageNameOf(const QString& code);

    // The interface language code.
    static constexpr char languageKey[] = "Lg";
    // Present (whatever its value): connections go through the relay only. A hand-made setting, never saved.
    static constexpr char internetOnlyKey[] = "inet";
    static constexpr char defaultLanguage[] = "ru";
    static constexpr int defaultFontSize = 9;
    static constexpr int minimumFontSize = 6;
    static constexpr int maximumFontSize = 32;
    static constexpr int defaultAutocloseMinutes = 15;
    static constexpr int minimumAutocloseMinutes = 1;
    // Icons of the book buttons are the font's line height plus this.
    static constexpr int iconPadding = 6;
    // Qt::ToolButtonTextUnderIcon.
    static constexpr int defaultToolButtonStyle = 3;
    // The web services that string fields open: a map search for coordinates and a messenger's public
    // links for "@name". Only the host names can be changed, in the settings file.
    static constexpr char defaultMapHost[] = "maps.yandex.ru";
    static constexpr char defaultMessengerHost[] = "t.me";

    QString lang;
    QString langName;
    QString fontFamily;
    QSize iconSize;
    int toolButtonStyle;
    int theme;
    int nextTheme;
    QString lastBook;
    QByteArray geometry;
    QByteArray windowState;
    QString lastPath;
    bool showHidden;
    bool expandOnClick;
    bool rollUpInactive;
    int autocloseMinutes;
    bool firstRun;
    bool log;
    bool inetOnly;
    QString mapHost;
    QString messengerHost;
    // The standard palette, then the blue one.
    QPalette palettes[2];
    unsigned int fontSize;

private:
    void updateIconSize();
};

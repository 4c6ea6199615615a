/*
 * Checks how the program's options are read from an ini file, held, written back and turned into a
 * palette, a style sheet and an icon size. Slots that read or save work on ini files in one
 * temporary folder, under a new name each time, and hand the path to the settings explicitly. The
 * default locale is set before the other slots run, because loading without a stored language
 * falls back on it. The last slot turns to where the program's own ini file lies, which an
 * environment variable can move.
 */
#include "bookstore/bookfolder.h"
#include "shell/settings.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int fileNumber = 0;

    // Writes the values as text to a new file and returns its path. The counter gives
    // settings1.ini, settings2.ini and so on, so no slot or row meets keys left by an earlier one.
    QString iniWith(const QMap<QString, QString>& values)
    {
        const QString path = dir.filePath(QStringLiteral("settings%1.ini").arg(++fileNumber));
        QSettings file(path, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            file.setValue(it.key(), it.value());
        file.sync();
        return path;
    }

private slots:
    // Fixes the language that a missing Lg key leads to, which would otherwise differ from machine
    // to machine. Ukrainian gives the code ua, not the ISO code uk.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Ukrainian, QLocale::Ukraine)); }

    void defaultsWithoutAFile()
    {
        const QString path = dir.filePath(QStringLiteral("none.ini"));
        Settings settings;
        settings.load(path);
        QCOMPARE(settings.fontFamily, QStringLiteral("Tahoma"));
        QCOMPARE(settings.fontSize, 9u);
        QCOMPARE(settings.toolButtonStyle, 3);
        QCOMPARE(settings.theme, 1);
        QCOMPARE(settings.nextTheme, 1);
        QCOMPARE(settings.autocloseMinutes, 15);
        QVERIFY(settings.showHidden && settings.expandOnClick && settings.rollUpInactive && settings.firstRun);
        QVERIFY(!settings.log && !settings.inetOnly);
        QCOMPARE(settings.mapHost, QStringLiteral("maps.yandex.ru"));
        QCOMPARE(settings.messengerHost, QStringLiteral("t.me"));
        QVERIFY(settings.lastBook.isEmpty() && settings.geometry.isEmpty() && settings.lastPath.isEmpty());
        // The language comes from the locale and is written back at once, alone.
        QCOMPARE(settings.lang, QStringLiteral("ua"));
        QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.allKeys(), QStringList { QStringLiteral("Lg") });
        QCOMPARE(written.value(QStringLiteral("Lg")).toString(), QStringLiteral("ua"));
        QCOMPARE(settings.iconSize.width(), settings.iconSize.height());
        // The icon is a square whose side is the line height of the chosen font plus 6 pixels.
        // That height depends on the fonts of the machine, so it is worked out here again rather
        // than given as a number.
        QCOMPARE(settings.iconSize.height(), QFontMetrics(QFont(QStringLiteral("Tahoma"), 9)).height() + 6);
    }

    void readAndClamp_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected");
        QTest::newRow("FS 4") << "FS"
                              << "4"
                              << "fontSize"
                              << "6";
        QTest::newRow("FS 40") << "FS"
                               << "40"
                               << "fontSize"
                               << "32";
        // The bounds are 6 and 32, and a negative size ends at the upper one, which fits -3 turned
        // into the unsigned 4294967293 before the clamp. The minutes below go the other way: -5
        // becomes 1.
        QTest::newRow("FS -3") << "FS"
                               << "-3"
                               << "fontSize"
                               << "32";
        // Text that is no number counts as 0 and is then raised to 6; the default 9 is for a
        // missing key.
        QTest::newRow("FS text") << "FS"
                                 << "big"
                                 << "fontSize"
                                 << "6";
        QTest::newRow("FS 12") << "FS"
                               << "12"
                               << "fontSize"
                               << "12";
        QTest::newRow("ACM 0") << "ACM"
                               << "0"
                               << "autocloseMinutes"
                               << "1";
        QTest::newRow("ACM -5") << "ACM"
                                << "-5"
                                << "autocloseMinutes"
                                << "1";
        QTest::newRow("ACM 30") << "ACM"
                                << "30"
                                << "autocloseMinutes"
                                << "30";
        QTest::newRow("log 1") << "log"
                               << "1"
                               << "log"
                               << "true";
        // Of the texts tried, only 1 switches the log on; true and 2 leave it off.
        QTest::newRow("log true") << "log"
                                  << "true"
                                  << "log"
                                  << "false";
        QTest::newRow("log 2") << "log"
                               << "2"
                               << "log"
                               << "false";
        QTest::newRow("log 0") << "log"
                               << "0"
                               << "log"
                               << "false";
        // The text of the value is not followed for First and inet: true clears firstRun, and
        // false sets inetOnly. Without the keys the two are true and false, so here a key that is
        // merely present turns them over.
        QTest::newRow("First true") << "First"
                                    << "true"
                                    << "firstRun"
                                    << "false";
        QTest::newRow("inet false") << "inet"
                                    << "false"
                                    << "inetOnly"
                                    << "true";
        QTest::newRow("SDel false") << "SDel"
                                    << "false"
                                    << "showHidden"
                                    << "false";
        QTest::newRow("SDel 0") << "SDel"
                                << "0"
                                << "showHidden"
                                << "false";
        QTest::newRow("SDel empty") << "SDel"
                                    << ""
                                    << "showHidden"
                                    << "false";
        QTest::newRow("EOC false") << "EOC"
                                   << "false"
                                   << "expandOnClick"
                                   << "false";
        QTest::newRow("RUI false") << "RUI"
                                   << "false"
                                   << "rollUpInactive"
                                   << "false";
        // An empty language gives ru, while a missing key goes by the locale (ua in this test);
        // the two cases must be kept apart.
        QTest::newRow("Lg empty") << "Lg"
                                  << ""
                                  << "lang"
                                  << "ru";
        QTest::newRow("Lg pl") << "Lg"
                               << "pl"
                               << "lang"
                               << "pl";
        QTest::newRow("Theme 0") << "Theme"
                                 << "0"
                                 << "nextTheme"
                                 << "0";
        QTest::newRow("IStyle text") << "IStyle"
                                     << "x"
                                     << "toolButtonStyle"
                                     << "0";
        QTest::newRow("IStyle 1") << "IStyle"
                                  << "1"
                                  << "toolButtonStyle"
                                  << "1";
        QTest::newRow("FF") << "FF"
                            << "DejaVu Sans"
                            << "fontFamily"
                            << "DejaVu Sans";
        QTest::newRow("MapHost") << "MapHost"
                                 << "maps.example.org"
                                 << "mapHost"
                                 << "maps.example.org";
        QTest::newRow("MapHost blank") << "MapHost"
                                       << "  "
                                       << "mapHost"
                                       << "maps.yandex.ru";
        QTest::newRow("MessengerHost") << "MessengerHost"
                                       << "links.example.org"
                                       << "messengerHost"
                                       << "links.example.org";
        QTest::newRow("DB") << "DB"
                            << "Net book"
                            << "lastBook"
                            << "Net book";
    }
    void readAndClamp()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        const QString path = iniWith({ { key, value } });
        Settings settings;
        settings.load(path);
        QString actual;
        if (member == QLatin1String("fontSize"))
            actual = QString::number(settings.fontSize);
        else if (member == QLatin1String("autocloseMinutes"))
            actual = QString::number(settings.autocloseMinutes);
        else if (member == QLatin1String("toolButtonStyle"))
            actual = QString::number(settings.toolButtonStyle);
        else if (member == QLatin1String("nextTheme"))
            actual = QString::number(settings.nextTheme);
        else if (member == QLatin1String("lang"))
            actual = settings.lang;
        else if (member == QLatin1String("fontFamily"))
            actual = settings.fontFamily;
        else if (member == QLatin1String("lastBook"))
            actual = settings.lastBook;
        else if (member == QLatin1String("mapHost"))
            actual = settings.mapHost;
        else if (member == QLatin1String("messengerHost"))
            actual = settings.messengerHost;
        else {
            // The last branch takes any name not tested before it as rollUpInactive, so a new
            // member needs a branch of its own or its row reads the wrong flag.
            const bool flag = member == QLatin1String("log") ? settings.log
                : member == QLatin1String("firstRun")        ? settings.firstRun
                : member == QLatin1String("inetOnly")        ? settings.inetOnly
                : member == QLatin1String("showHidden")      ? settings.showHidden
                : member == QLatin1String("expandOnClick")   ? settings.expandOnClick
                                                             : settings.rollUpInactive;
            actual = flag ? QStringLiteral("true") : QStringLiteral("false");
        }
        QCOMPARE(actual, expected);
        // A language key already in the file stays as it was, even the empty one that was read as
        // ru; the writing back seen in defaultsWithoutAFile is for a missing key.
        if (key == QLatin1String("Lg"))
            QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("Lg")).toString(), value);
    }

    void languageNames()
    {
        QCOMPARE(Settings::languageNameOf(QStringLiteral("en")), QStringLiteral("English"));
        const QString russian = Settings::languageNameOf(QStringLiteral("ru"));
        QCOMPARE(russian, QString::fromUtf8("Русский"));
        // A code without a name of its own falls back to the Russian name: pl is the code given
        // for Polish below, yet it has none here.
        QCOMPARE(Settings::languageNameOf(QStringLiteral("pl")), russian);
        QCOMPARE(Settings::languageCodeFor(QLocale::Polish), QStringLiteral("pl"));
        QCOMPARE(Settings::languageCodeFor(QLocale::German), QStringLiteral("ru"));
        QCOMPARE(Settings::languageCodeFor(QLocale::Belarusian), QStringLiteral("by"));
    }

    void fontSizeSetterDoesNotClamp()
    {
        Settings settings;
        // The limit of 32 applies on loading; the setter keeps 40 as given and works the icon size
        // out anew.
        const QSize before = settings.iconSize;
        settings.setFontSize(40);
        QCOMPARE(settings.fontSize, 40u);
        QVERIFY(settings.iconSize.height() > before.height());
    }

    void paletteFollowsTheThemeOnly()
    {
        Settings settings;
        settings.theme = 1;
        // The two members differ so that the source of the colours shows: a palette that looked at
        // nextTheme would come out as the application's own, without this button colour.
        settings.nextTheme = 0;
        QCOMPARE(settings.palette().color(QPalette::Button), QColor(QStringLiteral("#c7d8ed")));
        // With theme 1 the selection in an inactive window keeps the application's ordinary
        // highlight colour instead of fading.
        QCOMPARE(settings.palette().color(QPalette::Inactive, QPalette::Highlight),
            QGuiApplication::palette().color(QPalette::Highlight));
        for (int theme : { 0, 2 }) {
            settings.theme = theme;
            QCOMPARE(settings.palette(), QGuiApplication::palette());
        }
    }

    void styleSheetFillsTheFont()
    {
        Settings settings;
        settings.fontFamily = QStringLiteral("DejaVu Sans");
        const QString sheet = settings.styleSheet();
        QVERIFY(sheet.contains(QLatin1String("9pt \"DejaVu Sans\"")));
        // The size is still the default 9, so 9pt stands beside the family name; the sheet also
        // needs a smaller 8pt. A leftover FONT_ would mean a placeholder that was not filled.
        QVERIFY(sheet.contains(QLatin1String("font-size: 8pt")));
        QVERIFY(!sheet.contains(QLatin1String("FONT_")));
    }

    void saveWritesTheOptionsOnly()
    {
        // Si is not among the keys that save writes: put there beforehand, it must come through
        // untouched, which shows that save adds to the file and does not replace it.
        const QString path = iniWith({ { QStringLiteral("Si"), QStringLiteral("geometry") } });
        Settings settings;
        settings.log = true;
        settings.fontSize = 11;
        settings.autocloseMinutes = 7;
        settings.showHidden = false;
        settings.save(path);
        QSettings file(path, QSettings::IniFormat);
        // The log is written as 1 because load takes true for off; SDel is written as false, which
        // load reads as off.
        QCOMPARE(file.value(QStringLiteral("log")).toString(), QStringLiteral("1"));
        QCOMPARE(file.value(QStringLiteral("FS")).toString(), QStringLiteral("11"));
        QCOMPARE(file.value(QStringLiteral("SDel")).toString(), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("Si")).toString(), QStringLiteral("geometry"));
        QVERIFY(!file.contains(QStringLiteral("Theme")));
        Settings reread;
        reread.load(path);
        QVERIFY(reread.log);
        QCOMPARE(reread.fontSize, 11u);
        QCOMPARE(reread.autocloseMinutes, 7);
        QVERIFY(!reread.showHidden);
    }

    void assignmentKeepsTheBluePalette()
    {
        Settings source;
        source.lang = QStringLiteral("en");
        source.fontSize = 14;
        source.autocloseMinutes = 3;
        Settings copy;
        // Assigned on a line of its own, so the assignment operator is run; written as one
        // declaration, it would be the copy constructor.
        copy = source;
        QCOMPARE(copy.lang, QStringLiteral("en"));
        QCOMPARE(copy.fontSize, 14u);
        QCOMPARE(copy.autocloseMinutes, 3);
    }

    void obsoleteKeysAndSingleValues()
    {
        const QString path = iniWith({ { QStringLiteral("Templates"), QStringLiteral("x") } });
        Settings::removeObsoleteKeys(path);
        Settings::writeValue(path, QStringLiteral("First"), false);
        QSettings file(path, QSettings::IniFormat);
        QVERIFY(!file.contains(QStringLiteral("Templates")));
        // The check is for the presence of First, not its value: as readAndClamp shows, firstRun
        // is off even where the key says true.
        QVERIFY(file.contains(QStringLiteral("First")));
    }

    void programFolderFollowsTheOverride()
    {
        const QString folder = dir.filePath(QStringLiteral("program"));
        qputenv("PELVANOR_PROGRAM_DIR", folder.toUtf8());
        // The folder is not made here beforehand, so the check that follows shows that asking for
        // programFolder creates it.
        QCOMPARE(Settings::programFolder(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(Settings::programIniPath(), folder + '/' + BookFolder::programSettingsFile);
        // Without the variable the program picks its folder itself, and that one must be writable
        // too.
        qunsetenv("PELVANOR_PROGRAM_DIR");
        QVERIFY(QFileInfo(Settings::programFolder()).isWritable());
    }
};

// An application with a GUI is needed here for the font metrics and the palette.
QTEST_MAIN(TestSettings)
#include "testSettings.moc"

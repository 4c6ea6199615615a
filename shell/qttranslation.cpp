#include "qttranslation.h"
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
const QString qtTranslatedLanguage = QStringLiteral("ru");
// Qt's base module holds every text of the widgets the program shows; "qt" is the catalogue of all modules
// (which names qtbase), shipped alone by older packages.
const QStringList qtCatalogues { QStringLiteral("qtbase"), QStringLiteral("qt") };
const QString qtCatalogueSeparator = QStringLiteral("_");

QString qtChosenFolder;

struct QtInstalled
{
    QTranslator translator;
    QString language;
    QString folder;
    bool isInstalled = false;
};

// Lives as long as the program: the application keeps a pointer to the translator it was given.
QtInstalled& qtInstalled()
{
    static QtInstalled installed;
    return installed;
}
} // namespace

namespace QtTranslation {

bool apply(const QString& language)
{
    QtInstalled& installed = qtInstalled();
    const QString code = language.toLower();
    const QString from = folder();
    if (installed.isInstalled && installed.language == code && installed.folder == from)
        return true;
    if (installed.isInstalled) {
        QCoreApplication::removeTranslator(&installed.translator);
        installed.isInstalled = false;
    }
    if (code != qtTranslatedLanguage)
        return true;
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    for (const QString& catalogue : qtCatalogues) {
        if (installed.translator.load(locale, catalogue, qtCatalogueSeparator, from)) {
            installed.isInstalled = QCoreApplication::installTranslator(&installed.translator);
            break;
        }
    }
    installed.language = code;
    installed.folder = from;
    return installed.isInstalled;
}

QString folder()
{
    return qtChosenFolder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : qtChosenFolder;
}

void setFolder(const QString& folder)
{
    qtChosenFolder = folder;
}

} // namespace QtTranslation

// Takes the screenshots of the main window at its first start and of the options and about dialogs, in one
// interface language, for looking at them. Run it under a display with a tray (scripts/screenshots.sh).
//   pelvanor-screenshots <output folder> <language code>
#include "catalogue/sdibooks.h"
#include "catalogue/sdipromo.h"
#include "fields/modaleventslist.h"
#include "mainwindow.h"
#include "settings.h"
#include "translator.h"
#include "usefulfunctions.h"
#include "velkstyle.h"
#include "workspace/formbook.h"
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int screenshotSettleMs = 1500;

void screenshotWait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool screenshotGrab(const QString& path)
{
    const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

void screenshotBook(const QString& books, const QString& name, int kind)
{
    QDir(books).mkpath(name);
    QSettings ini(QDir(QDir(books).filePath(name)).filePath(QStringLiteral("Pelvanor1_0.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Properties/Type"), kind);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelvanor-screenshots <output folder> <language code>\n");
        return 1;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(output);

    QTemporaryDir program;
    qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
    Settings::writeValue(Settings::programIniPath(), QStringLiteral("Lg"), language);

    Translator translator(language);
    translator.load();
    usefulFunctions utility(nullptr);
    QApplication::setStyle(new VelkStyle());
    MainWindowParts::catalogue = [](MainWindow* window) { return new sdiBooks(window); };
    MainWindowParts::homePage = [](MainWindow* window) { return new sdiPromo(window); };
    MainWindowParts::bookForm = [](MainWindow* window, QString name, int passwordProtected, int recId, int openEdit) {
        return new formBook(window, name, passwordProtected, recId, openEdit);
    };
    MainWindowParts::eventsList = [](MainWindow* window) { return new modalEventsList(window); };

    int failures = 0;
    {
        MainWindow first;
        first.show();
        first.init(QString());
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("first-start-%1.png").arg(language)));
    }

    const QString books = QDir(program.path()).filePath(QStringLiteral("Books"));
    screenshotBook(books, QStringLiteral("Diary"), 1);
    screenshotBook(books, QStringLiteral("Tom & Jerry"), 1);
    screenshotBook(books, QStringLiteral("Office"), 2);
    screenshotBook(books, QStringLiteral("Remote archive"), 3);
    MainWindow window;
    window.show();
    window.init(QString());
    screenshotWait(screenshotSettleMs);
    failures += !screenshotGrab(QDir(output).filePath(QStringLiteral("books-%1.png").arg(language)));

    QString shot;
    MainWindow::setDialogAnswerer([&](QDialog* dialog) {
        screenshotWait(screenshotSettleMs);
        failures += !screenshotGrab(QDir(output).filePath(shot));
        return int(QDialog::Rejected);
    });
    shot = QStringLiteral("options-%1.png").arg(language);
    window.openSettings();
    shot = QStringLiteral("about-%1.png").arg(language);
    window.openAbout();
    MainWindow::setDialogAnswerer({});
    return failures == 0 ? 0 : 1;
}

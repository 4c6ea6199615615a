// A second instance of the program for the end-to-end tests: the real main window with the program's own parts,
// offscreen, driven by plain lines on standard input and telling on standard output what it got.
//
//   pelvanor-client [--relay-port N] [--language en|ru]
//
// PELVANOR_PROGRAM_DIR and PELVANOR_SECRET_DIR name its program and secret folders; the test starts it in a
// working directory of its own. Lines it reads (one command each):
//   entry <login> <password> <name>   writes a connection to the book <name> into its books folder
//   internet <0|1>                    the program setting "internet only" (taken when the window starts)
//   start                             starts the window
//   open <name>                       opens the book as a double-click on its button does
//   tree | rows                       asks for the tree again | tells the rows of the form's tree
//   book                              tells the open book ("book <name>", or "book " with none)
//   choose [<button>...]              the buttons that answer the window's next choices, each where it is
//                                     offered (none: Close or Quit)
//   add <parentId> <prevSeq>          adds a record
//   rename <recId> <text>             sets the record's text
//   delete <recId>                    deletes the record and its branch
//   quit                              closes the window, saying goodbye to the host
// Lines it writes: "ready", "started", "entry ok|failed", "answer <code> status <0|1> recId <id> <json>" for
// every answer of the client thread, "form-tree <rows>" when the form's tree was filled, "rows <n>", "book <name>",
// "timeout <text>" for each failure the thread reported and "dialog <text>" for every message the window showed.
#include "app/windowparts.h"
#include "bookstore/bookfolder.h"
#include "bookstore/bookproperties.h"
#include "bookstore/enums.h"
#include "catalogue/sdipromo.h"
#include "sharing/frame/packet32.h"
#include "sharing/netthread.h"
#include "sharing/netthreadoptions.h"
#include "shell/mainwindow.h"
#include "shell/mainwindowparts.h"
#include "shell/relaylist.h"
#include "shell/settings.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/velkstyle.h"
#include "storage/ksqlitedriver.h"
#include "tests/support/sanitizerbounds.h"
#include "workspace/formbook.h"
#include "workspace/recordtreemodel.h"
#include "workspace/smarttree.h"
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
constexpr int standardInput = 0;
constexpr int readChunk = 4096;
// Answers that are no JSON object (the tree's rows) are shown this far.
constexpr int shownContentBytes = 2000;
// The relay's address in this machine's tests.
const QString loopbackRelay = QStringLiteral("127.0.0.1");

void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Timings short enough for a test on one machine, long enough for a loaded one (and widened where the sanitizers
// run the host, the relay and this client several times slower).
void setTestTimings(NetThreadOptions& options, quint16 relayPort)
{
    options.relays.port = relayPort;
    options.searchMs = SanitizerBounds::waitMs(2000);
    options.lanConnectMs = SanitizerBounds::waitMs(1000);
    options.lanAnswerMs = SanitizerBounds::waitMs(1000);
    options.lanRepeatMs = 500;
    options.relayConnectMs = SanitizerBounds::waitMs(1000);
    options.relayLoginPasses = 10;
    options.relayLoginPollMs = 100;
    options.receiptMs = SanitizerBounds::waitMs(1000);
    options.answerPeriodMs = SanitizerBounds::waitMs(1500);
    options.pollMs = 50;
}
} // namespace

class ClientProgram : public QObject
{
    Q_OBJECT
public:
    ClientProgram() : notifier(standardInput, QSocketNotifier::Read)
    {
        connect(&notifier, &QSocketNotifier::activated, this, &ClientProgram::readInput);
        // The window's own client thread, watched on its way to the window.
        const auto makeThread = MainWindowParts::netThread;
        MainWindowParts::netThread = [this, makeThread](QString name, bool log, bool inetOnly) -> ClientThread* {
            ClientThread* thread = makeThread(name, log, inetOnly);
            connect(thread, &ClientThread::AddToQueue, this, &ClientProgram::tellAnswer);
            connect(thread, &ClientThread::RequestTimeout, this, &ClientProgram::tellTimeout);
            return thread;
        };
        MainWindow::setDialogAnswerer([this](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            say(QStringLiteral("dialog ") + oneLine(box ? box->text() : dialog->windowTitle()));
            // A choice of the network session is answered with the buttons asked for last ("choose"), else as a
            // user who gives the book up: Close, or Quit.
            if (box) {
                const QStringList wanted = chosenButtons.isEmpty()
                    ? QStringList { QStringLiteral("Close"), QStringLiteral("Quit") }
                    : chosenButtons;
                for (QAbstractButton* button : box->buttons()) {
                    if (wanted.contains(button->text())) {
                        button->click();
                        break;
                    }
                }
            }
            return int(QMessageBox::Ok);
        });
    }

private slots:
    void readInput()
    {
        char chunk[readChunk];
        const ssize_t count = ::read(standardInput, chunk, sizeof chunk);
        if (count <= 0) {
            notifier.setEnabled(false);
            quit();
            return;
        }
        pending.append(chunk, int(count));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty())
                run(line);
        }
    }

    void tellAnswer(packet32 p)
    {
        const int code = p.rcode == Enums::RC_MidToClient ? p.rcode2 : p.rcode;
        const QJsonObject answer = QJsonDocument::fromJson(p.content).object();
        const bool failed
            = answer.value(QLatin1String("status")).toInt() != 0 || answer.contains(QLatin1String("error")) || code < 0;
        const QJsonValue recId = answer.value(QLatin1String("recId"));
        say(QStringLiteral("answer %1 status %2 recId %3 %4")
                .arg(code)
                .arg(failed ? 1 : 0)
                .arg(recId.isString() ? recId.toString() : QString::number(recId.toInt()))
                .arg(answer.isEmpty() ? oneLine(QString::fromUtf8(p.content.left(shownContentBytes)))
                                      : QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));
    }

    void tellTimeout(QString text) { say(QStringLiteral("timeout ") + oneLine(text)); }

private:
    void run(const QString& line)
    {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.first();
        if (command == QLatin1String("entry") && words.size() >= 4) {
            writeEntry(QStringList(words.mid(3)).join(QLatin1Char(' ')), words.at(1), words.at(2));
        } else if (command == QLatin1String("internet") && words.size() == 2) {
            QSettings ini(Settings::programIniPath(), QSettings::IniFormat);
            if (words.at(1) == QLatin1String("1"))
                ini.setValue(QLatin1String(Settings::internetOnlyKey), 1);
            else
                ini.remove(QLatin1String(Settings::internetOnlyKey));
        } else if (command == QLatin1String("start")) {
            startWindow();
        } else if (command == QLatin1String("open") && words.size() >= 2 && window) {
            window->openBook(QStringList(words.mid(1)).join(QLatin1Char(' ')), -1);
            watchForm();
        } else if (command == QLatin1String("tree") && window) {
            window->sendRequest(Enums::RC_GetTree, QByteArray(), true);
        } else if (command == QLatin1String("choose")) {
            chosenButtons = words.mid(1);
        } else if (command == QLatin1String("book") && window) {
            say(QStringLiteral("book ") + window->currentBook());
        } else if (command == QLatin1String("rows")) {
            say(QStringLiteral("rows %1").arg(rowCount()));
        } else if (command == QLatin1String("add") && words.size() == 3 && window) {
            const QJsonObject request { { QStringLiteral("parentId"), words.at(1).toInt() },
                { QStringLiteral("prevSeq"), words.at(2).toInt() } };
            window->sendRequest(Enums::RC_AddRecord, QJsonDocument(request).toJson(QJsonDocument::Compact), true);
        } else if (command == QLatin1String("rename") && words.size() >= 3 && window) {
            // The record's own text is field 0 of the record editor's values.
            const QJsonObject request { { QStringLiteral("recId"), words.at(1) },
                { QStringLiteral("s0_1"), QStringList(words.mid(2)).join(QLatin1Char(' ')) } };
            window->sendRequest(Enums::RC_SaveRecord, QJsonDocument(request).toJson(QJsonDocument::Compact), true);
        } else if (command == QLatin1String("delete") && words.size() == 2 && window) {
            window->sendRequest(Enums::RC_DeleteRecords, words.at(1).toUtf8(), true);
        } else if (command == QLatin1String("quit")) {
            quit();
        } else {
            say(QStringLiteral("unknown ") + line);
        }
    }

    void writeEntry(const QString& name, const QString& login, const QString& password)
    {
        const QString folder
            = QDir(Settings::programFolder()).filePath(BookFolder::booksFolder + QLatin1Char('/') + name);
        bool isWritten = QDir().mkpath(folder);
        {
            QSettings ini(BookFolder::settingsPath(folder), QSettings::IniFormat);
            ini.setValue(BookFolder::PropertyKey::Type, int(BookFolder::BookKind::Connection));
        }
        isWritten = isWritten && BookProperties::writeConnection(folder, bookRemote { name, login, password });
        QSettings(Settings::programIniPath(), QSettings::IniFormat).setValue(RelayList::hostsKey, loopbackRelay);
        say(isWritten ? QStringLiteral("entry ok") : QStringLiteral("entry failed"));
    }

    void startWindow()
    {
        if (window)
            return;
        window = std::make_unique<MainWindow>(nullptr);
        window->show();
        window->init(QString());
        say(QStringLiteral("started"));
    }

    RecordTreeModel* model() const
    {
        auto* form = window ? qobject_cast<formBook*>(window->bookForm()) : nullptr;
        return form && form->tree ? form->tree->recordModel() : nullptr;
    }

    int rowCount() const { return model() ? model()->recordCount() : -1; }

    void watchForm()
    {
        RecordTreeModel* tree = model();
        if (!tree || tree == watchedModel)
            return;
        watchedModel = tree;
        connect(tree, &QAbstractItemModel::modelReset, this,
            [this] { say(QStringLiteral("form-tree %1").arg(rowCount())); });
    }

    void quit()
    {
        window.reset();
        QCoreApplication::quit();
    }

    QSocketNotifier notifier;
    QByteArray pending;
    QStringList chosenButtons;
    std::unique_ptr<MainWindow> window;
    QPointer<RecordTreeModel> watchedModel;
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // English texts and dates, as the tests read them; the stored language follows the locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCommandLineParser parser;
    const QCommandLineOption relayPort(QStringLiteral("relay-port"), QStringLiteral("The relay's port."),
        QStringLiteral("port"), QString::number(RelayRoute::defaultPort));
    parser.addOption(relayPort);
    const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("The interface language."),
        QStringLiteral("code"), QStringLiteral("en"));
    parser.addOption(language);
    parser.process(app);

    Settings::writeValue(Settings::programIniPath(), QLatin1String(Settings::languageKey), parser.value(language));
    Translator translator(parser.value(language), nullptr);
    translator.load();
    usefulFunctions utility(nullptr);
    QApplication::setStyle(new VelkStyle());
    registerKSqliteDriver();
    WindowParts::registerAll();
    // No maker's server here: the home page shows the page built into the program.
    sdiPromo::encipheredAddress = utility.cipher.encryptText(QStringLiteral("http://127.0.0.1:1/%1.html"));
    setTestTimings(NetThreadOptions::programDefaults(), quint16(parser.value(relayPort).toUInt()));

    int result;
    {
        ClientProgram client;
        say(QStringLiteral("ready"));
        result = app.exec();
    }
    return result;
}

#include "pelvanorclient.moc"

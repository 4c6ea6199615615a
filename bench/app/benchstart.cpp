// Times the program's start to its book tree on a real X server: a virtual one (Xvfb) of its own, without a
// window manager. The program is started as a process in a program folder holding one book of 100 records; as
// soon as its window shows the book's button, the button is clicked with the X server's test input, as a user's
// click; the clock stops when the top rows of the tree are on the screen as they stay. Two comparisons, each in
// rounds after a warm-up that alternate which side goes first: with Qt's OpenGL integration for X11
// (`QT_XCB_GL_INTEGRATION=xcb_glx`, what Qt loads when nothing says otherwise) against the variable unset, as a
// user starts the program; and the program as a user starts it against a reference started the same way on the
// same machine in the same run: a bare Qt program (this benchmark started with --reference) whose main window of
// the program's size holds a button named as the book, whose click reads the book's records through the same
// driver and shows them as a tree of the same rows. Prints per side the medians and ranges of start to window
// shown, start to tree shown and the processor time (all its threads) until then, and the ratios of the
// medians; the aim is a ratio to the reference. Checks that the program shows the same tree, pixel for pixel, in
// every round on both of its sides, and that the reference's tree holds the program's top rows ("results
// differ" and exit code 1 otherwise); a missed aim gives exit code 2.
//
//   benchStart [rounds] [--program FILE]   (default 10 rounds of the program built beside it; needs Xvfb)
#include "app/windowparts.h"
#include "bench/support/benchbook.h"
#include "bench/support/benchbookfile.h"
#include "bench/support/benchcheck.h"
#include "bench/support/benchevents.h"
#include "bench/support/benchrounds.h"
#include "bench/support/benchspread.h"
#include "bookstore/bookfolder.h"
#include "shell/bookopener.h"
#include "shell/mainwindow.h"
#include "shell/settings.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "shell/velkstyle.h"
#include "storage/ksqlitedriver.h"
#include "workspace/formbook.h"
#include "workspace/smarttree.h"
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

extern char** environ;

namespace {
const QString benchBook = QStringLiteral("Notes");
constexpr int benchRecords = 100;
constexpr int benchDefaultRounds = 10;
// The aim: start to tree shown at most this many times the reference's, measured in the same run, which stands
// for the peer note-tree program's start to its tree of 100 records: measured side by side, this program took
// 0.97 of the peer's time, and here it takes about 2.7 times the reference's, so the peer stands at about 2.8.
constexpr double benchAimRatio = 2.8;
const char benchReferenceArgument[] = "--reference";
const QString benchReferenceConnection = QStringLiteral("reference");
const char benchGlVariable[] = "QT_XCB_GL_INTEGRATION";
const char benchGlIntegration[] = "xcb_glx";
const char benchScreen[] = "1280x1024x24";
constexpr int benchXServerWaitMs = 10000;
// How long one start may take before the round is given up, and how long the tree must stay unchanged to be
// taken as shown.
constexpr int benchGiveUpMs = 30000;
constexpr int benchSteadyMs = 1000;
// The home page of the day is fetched once; later starts of the day show it from the settings file.
constexpr int benchHomePageWaitMs = 60000;
const QString benchHomePageDayKey = QStringLiteral("LU");
constexpr int benchSettleMs = 300;
constexpr int benchPauseMs = 300;
constexpr int benchTreeRows = 5;
// Between two looks at the screen: often enough to see a change within a millisecond or so, seldom enough to
// leave the X server to the program.
constexpr int benchPollUs = 1000;
constexpr double benchNsPerMs = 1e6;
constexpr double benchMsPerSecond = 1e3;
constexpr quint32 benchRgbMask = 0x00FFFFFF;

// A virtual X server of the benchmark's own, on the first free display number it finds.
class XServer
{
public:
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // The display name (":12"), empty when the server did not start.
    QByteArray start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const QByteArray fd = QByteArray::number(fds[1]);
        const char* arguments[]
            = { "Xvfb", "-displayfd", fd.constData(), "-screen", "0", benchScreen, "-br", "-nolisten", "tcp", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid = -1;
            close(fds[0]);
            return {};
        }
        // The server writes its display number once it takes connections.
        QByteArray number;
        pollfd reading { fds[0], POLLIN, 0 };
        char c = 0;
        while (poll(&reading, 1, benchXServerWaitMs) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        return number.isEmpty() ? QByteArray() : ':' + number;
    }

private:
    pid_t pid = -1;
};

// The screen as the benchmark reads it and the input it gives, on a connection of its own: pixels straight from
// the server, and clicks through the XTEST extension, which the server takes as the pointer's own.
class Screen
{
public:
    ~Screen()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    bool open(const QByteArray& display)
    {
        connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "XTEST";
        xcb_query_extension_reply_t* extension
            = xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        const bool isPresent = extension && extension->present;
        if (isPresent)
            testOpcode = extension->major_opcode;
        free(extension);
        return isPresent;
    }

    // The pixels of `area`, 32 bits each; empty when they could not be read.
    QByteArray pixels(const QRect& area) const
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(area.x()), qint16(area.y()),
                quint16(area.width()), quint16(area.height()), ~0U),
            nullptr);
        if (!image)
            return {};
        const QByteArray bytes(
            reinterpret_cast<const char*>(xcb_get_image_data(image)), xcb_get_image_data_length(image));
        free(image);
        return bytes;
    }

    static bool isUniform(const QByteArray& pixels)
    {
        const auto* pixel = reinterpret_cast<const quint32*>(pixels.constData());
        const int count = pixels.size() / int(sizeof(quint32));
        for (int i = 1; i < count; ++i) {
            if ((pixel[i] & benchRgbMask) != (pixel[0] & benchRgbMask))
                return false;
        }
        return true;
    }

    void movePointer(const QPoint& at) const
    {
        fakeInput(XCB_MOTION_NOTIFY, 0, at);
        xcb_flush(connection);
    }

    void click(const QPoint& at) const
    {
        fakeInput(XCB_MOTION_NOTIFY, 0, at);
        fakeInput(XCB_BUTTON_PRESS, XCB_BUTTON_INDEX_1, at);
        fakeInput(XCB_BUTTON_RELEASE, XCB_BUTTON_INDEX_1, at);
        xcb_flush(connection);
    }

private:
    // The XTEST FakeInput request: an event as if the device had made it, at the current time.
    void fakeInput(quint8 type, quint8 detail, const QPoint& at) const
    {
        constexpr quint8 fakeInputRequest = 2;
        struct
        {
            quint8 major;
            quint8 minor;
            quint16 length;
            quint8 type;
            quint8 detail;
            quint16 pad0;
            quint32 time;
            xcb_window_t root;
            quint32 pad1[2];
            qint16 rootX;
            qint16 rootY;
            quint8 pad2[7];
            quint8 deviceId;
        } request {};
        static_assert(sizeof request == 36, "the FakeInput request is 9 words");
        request.minor = fakeInputRequest;
        request.type = type;
        request.detail = detail;
        request.root = root;
        request.rootX = qint16(at.x());
        request.rootY = qint16(at.y());
        // The library writes the major opcode and the length; it may use the two entries before the request.
        iovec parts[3] {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        xcb_protocol_request_t info { 1, nullptr, testOpcode, 1 };
        xcb_send_request(connection, 0, parts + 2, &info);
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    quint8 testOpcode = 0;
};

// The processor time of a process, all its threads, in ms; -1 when it cannot be read.
double processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command, which stands in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int userField = 11;
    constexpr int systemField = 12;
    if (fields.size() <= systemField)
        return -1;
    return (fields.at(userField).toDouble() + fields.at(systemField).toDouble()) * benchMsPerSecond
        / double(sysconf(_SC_CLK_TCK));
}

// Whether the process has loaded an OpenGL integration or driver of Qt's X11 platform.
bool hasOpenGlLoaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("xcbglintegrations") || text.contains("_dri.so");
}

// The first records of the benchmark book (each record's parent comes before it): the top records of its tree.
bool makeBook(const QString& books)
{
    const QString path = BenchBookFile::path(books, benchBook);
    QDir().mkpath(QFileInfo(path).path());
    QStringList cut { QStringLiteral("DELETE FROM tMain WHERE id > %1").arg(benchRecords),
        QStringLiteral("DELETE FROM tBookmarks WHERE recId > %1").arg(benchRecords) };
    for (const char* table : { "tString", "tText", "tNumber", "tDateTime", "tLink", "tTags", "tEvent" })
        cut << QStringLiteral("DELETE FROM %1 WHERE recId > %2").arg(table).arg(benchRecords);
    cut << QStringLiteral("VACUUM");
    return BenchBook::generate(path) && BenchBookFile::run(path, cut);
}

// Where the book's button and the tree's top rows lie on the screen: the window built in this process as main
// builds it, on the same server, in the same program folder, so the same size at the same place.
struct Layout
{
    QRect window;
    QRect button;
    QRect tree;
    // The texts of the tree's top rows.
    QStringList topRows;
    bool hasHomePage = false;
};

QStringList topRowsOf(const QAbstractItemModel* model)
{
    QStringList rows;
    for (int row = 0; model && row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

// The reference: what a bare Qt program does for the same sight. A main window of the program's size at its
// place with a button named as the book on its tool bar; the click opens the book's database through the same
// driver, reads its records and shows them as a tree of the same rows beside an empty pane. Without OpenGL
// integration, as the program starts.
class ReferenceWindow : public QMainWindow
{
public:
    ReferenceWindow(const QString& databasePath, const QRect& area)
    {
        setGeometry(area);
        QToolBar* bar = addToolBar(QString());
        bar->setMovable(false);
        button = new QToolButton(bar);
        button->setText(benchBook);
        bar->addWidget(button);
        auto* splitter = new QSplitter(this);
        tree = new QTreeWidget(splitter);
        tree->setHeaderHidden(true);
        splitter->addWidget(tree);
        splitter->addWidget(new QWidget(splitter));
        setCentralWidget(splitter);
        connect(button, &QToolButton::clicked, this, [this, databasePath] { load(databasePath); });
    }

    QToolButton* button;
    QTreeWidget* tree;

private:
    void load(const QString& databasePath)
    {
        struct Row
        {
            int id;
            int parent;
            int sequence;
            QString text;
        };
        std::vector<Row> rows;
        {
            QSqlDatabase book
                = QSqlDatabase::addDatabase(QLatin1String(BookOpener::driverName), benchReferenceConnection);
            book.setDatabaseName(databasePath);
            if (book.open()) {
                QSqlQuery query(book);
                // Hidden records too, as the program shows them unless its settings say otherwise.
                query.exec(QStringLiteral("SELECT id, parId, sequence, value FROM tMain"));
                while (query.next())
                    rows.push_back({ query.value(0).toInt(), query.value(1).toInt(), query.value(2).toInt(),
                        query.value(3).toString() });
            }
        }
        QSqlDatabase::removeDatabase(benchReferenceConnection);
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sequence < b.sequence; });
        QHash<int, QTreeWidgetItem*> items;
        for (const Row& row : rows)
            items.insert(row.id, new QTreeWidgetItem(QStringList { row.text }));
        for (const Row& row : rows) {
            QTreeWidgetItem* parent = items.value(row.parent);
            if (parent)
                parent->addChild(items.value(row.id));
            else
                tree->addTopLevelItem(items.value(row.id));
        }
    }
};

int runReference(const QStringList& arguments)
{
    if (qEnvironmentVariableIsEmpty(benchGlVariable))
        qputenv(benchGlVariable, "none");
    int argc = 1;
    char name[] = "reference";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    registerKSqliteDriver();
    const QRect area(
        arguments.value(1).toInt(), arguments.value(2).toInt(), arguments.value(3).toInt(), arguments.value(4).toInt());
    ReferenceWindow window(arguments.value(0), area);
    window.show();
    return app.exec();
}

// Where the reference's button and tree's top rows lie, built here as its own process builds it.
Layout measureReference(const QString& databasePath, const QRect& area)
{
    Layout layout;
    ReferenceWindow window(databasePath, area);
    window.show();
    BenchEvents::settle(benchSettleMs);
    layout.window = window.geometry();
    layout.button = QRect(window.button->mapToGlobal(QPoint(0, 0)), window.button->size());
    window.button->click();
    BenchEvents::settle(benchSettleMs);
    QWidget* viewport = window.tree->viewport();
    layout.tree = QRect(viewport->mapToGlobal(QPoint(0, 0)),
        QSize(viewport->width(), qMin(viewport->height(), window.tree->sizeHintForRow(0) * benchTreeRows)));
    layout.topRows = topRowsOf(window.tree->model());
    return layout;
}

Layout measureLayout(const QString& folder)
{
    Layout layout;
    Translator translator(Settings::startLanguage(Settings::programIniPath()), nullptr);
    translator.load();
    usefulFunctions utility(nullptr);
    QApplication::setStyle(new VelkStyle());
    registerKSqliteDriver();
    WindowParts::registerAll();
    MainWindow window(nullptr);
    window.show();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.init(QString());
    QElapsedTimer waited;
    waited.start();
    const QString ini = QDir(folder).filePath(BookFolder::programSettingsFile);
    while (
        !QSettings(ini, QSettings::IniFormat).contains(benchHomePageDayKey) && waited.elapsed() < benchHomePageWaitMs)
        BenchEvents::settle(benchSettleMs);
    layout.hasHomePage = QSettings(ini, QSettings::IniFormat).contains(benchHomePageDayKey);
    BenchEvents::settle(benchSettleMs);
    layout.window = window.geometry();
    for (auto* button : window.findChildren<QToolButton*>()) {
        if (MainWindow::bookButtonName(button) == benchBook)
            layout.button = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
    window.openBook(benchBook, -1, false);
    BenchEvents::settle(benchSettleMs);
    if (auto* form = static_cast<formBook*>(window.bookForm())) {
        QWidget* viewport = form->tree->viewport();
        const int rowHeight = form->tree->sizeHintForRow(0);
        layout.tree = QRect(viewport->mapToGlobal(QPoint(0, 0)),
            QSize(viewport->width(), qMin(viewport->height(), rowHeight * benchTreeRows)));
        layout.topRows = topRowsOf(form->tree->model());
    }
    window.closeBook(window.currentBook());
    return layout;
}

// One start of the program, as the screen showed it.
struct Start
{
    double windowMs = -1;
    double treeMs = -1;
    double processorMs = -1;
    bool hasOpenGl = false;
    QByteArray tree;
    QString failure;
};

// The program started: the one built beside the benchmark, or another build of it (--program).
QString benchProgram = QStringLiteral(PELVANOR_PROGRAM);

// What one side starts: the program, or the reference with its arguments.
struct Launch
{
    QString program;
    QStringList arguments;
};

Start startOnce(
    const Screen& screen, const Layout& layout, const QString& folder, const QByteArray& glValue, const Launch& launch)
{
    Start start;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(benchGlVariable));
    if (!glValue.isEmpty())
        environment.insert(QLatin1String(benchGlVariable), QString::fromLatin1(glValue));
    environment.insert(QLatin1String(BookFolder::programFolderVariable), folder);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.setProgram(launch.program);
    program.setArguments(launch.arguments);

    QElapsedTimer clock;
    clock.start();
    const auto nowMs = [&clock] { return clock.nsecsElapsed() / benchNsPerMs; };
    program.start();
    if (!program.waitForStarted()) {
        start.failure = QStringLiteral("the program did not start: ") + program.errorString();
        return start;
    }
    const qint64 pid = program.processId();
    // The window is there once its book button is drawn on the black of the empty screen.
    while (Screen::isUniform(screen.pixels(layout.button))) {
        if (nowMs() > benchGiveUpMs || program.state() != QProcess::Running) {
            start.failure = QStringLiteral("no window");
            break;
        }
        QThread::usleep(benchPollUs);
    }
    if (start.failure.isEmpty()) {
        start.windowMs = nowMs();
        screen.click(layout.button.center());
        // Every change of the tree's rows with the time and processor time it was first seen; the tree is shown
        // at the first sight of what stays.
        struct Sight
        {
            double ms;
            double processorMs;
            QByteArray pixels;
        };
        std::vector<Sight> sights;
        double lastChangeMs = nowMs();
        while (nowMs() - lastChangeMs < benchSteadyMs || sights.size() < 2) {
            const double ms = nowMs();
            if (ms > benchGiveUpMs) {
                start.failure = QStringLiteral("the tree did not settle");
                break;
            }
            const double processor = processorMs(pid);
            QByteArray pixels = screen.pixels(layout.tree);
            if (sights.empty() || pixels != sights.back().pixels) {
                sights.push_back({ ms, processor, std::move(pixels) });
                lastChangeMs = ms;
            }
            QThread::usleep(benchPollUs);
        }
        if (start.failure.isEmpty()) {
            const Sight& shown = sights.back();
            start.treeMs = shown.ms;
            start.processorMs = shown.processorMs;
            start.tree = shown.pixels;
        }
        start.hasOpenGl = hasOpenGlLoaded(pid);
    }
    program.kill();
    program.waitForFinished();
    return start;
}

// What the starts of one side showed, round by round.
struct Side
{
    QString name;
    QByteArray glValue;
    Launch launch;
    const Layout* layout;
    std::vector<double> windowMs {};
    std::vector<double> processorMs {};
    QByteArray tree {};
    int unsteadyRounds = 0;
    int openGlRounds = 0;
    int rounds = 0;
    QString failure {};

    double run(const Screen& screen, const QString& folder, bool isWarmUp)
    {
        const Start start = startOnce(screen, *layout, folder, glValue, launch);
        screen.movePointer(QPoint(0, 0));
        QThread::msleep(benchPauseMs);
        if (!start.failure.isEmpty() && failure.isEmpty())
            failure = start.failure;
        if (isWarmUp)
            return start.treeMs;
        ++rounds;
        windowMs.push_back(start.windowMs);
        processorMs.push_back(start.processorMs);
        openGlRounds += start.hasOpenGl;
        if (tree.isEmpty())
            tree = start.tree;
        else if (start.tree != tree)
            ++unsteadyRounds;
        return start.treeMs;
    }

    void print(const BenchSpread& treeMs) const
    {
        std::printf("  %-44s %22s %22s %22s   %d of %d\n", qPrintable(name),
            qPrintable(BenchSpread::of(windowMs).text(0)), qPrintable(treeMs.text(0)),
            qPrintable(BenchSpread::of(processorMs).text(0)), openGlRounds, rounds);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], benchReferenceArgument) == 0) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return runReference(arguments);
    }
    int rounds = benchDefaultRounds;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--program") == 0 && i + 1 < argc)
            benchProgram = QString::fromLocal8Bit(argv[++i]);
        else
            rounds = qMax(1, atoi(argv[i]));
    }
    XServer server;
    const QByteArray display = server.start();
    if (display.isEmpty()) {
        std::printf("no virtual X server: benchStart needs Xvfb on the PATH (apt-get install xvfb)\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir folder;
    qputenv(BookFolder::programFolderVariable, folder.path().toUtf8());
    QDir::setCurrent(folder.path());
    QApplication app(argc, argv);
    Screen screen;
    if (!screen.open(display)) {
        std::printf("the X server %s has no XTEST extension for clicks\n", display.constData());
        return 1;
    }
    const QString books = QDir(folder.path()).filePath(BookFolder::booksFolder);
    QDir().mkpath(books);
    registerKSqliteDriver();
    if (!makeBook(books)) {
        std::printf("could not make the book\n");
        return 1;
    }
    const Layout layout = measureLayout(folder.path());
    if (layout.button.isEmpty() || layout.tree.isEmpty()) {
        std::printf("the window built here showed no book button or no tree\n");
        return 1;
    }
    const QString database = BenchBookFile::path(books, benchBook);
    const Layout referenceLayout = measureReference(database, layout.window);
    const QRect& area = layout.window;
    const Launch program { benchProgram, {} };
    const Launch reference { QCoreApplication::applicationFilePath(),
        { QLatin1String(benchReferenceArgument), database, QString::number(area.x()), QString::number(area.y()),
            QString::number(area.width()), QString::number(area.height()) } };

    Side withOpenGl { QStringLiteral("OpenGL integration (%1=%2)")
                          .arg(QLatin1String(benchGlVariable), QLatin1String(benchGlIntegration)),
        benchGlIntegration, program, &layout };
    Side asStarted { QStringLiteral("as a user starts it (%1 unset)").arg(QLatin1String(benchGlVariable)), {}, program,
        &layout };
    BenchRounds starts(rounds);
    starts.run([&] { return withOpenGl.run(screen, folder.path(), starts.isWarmUp()); },
        [&] { return asStarted.run(screen, folder.path(), starts.isWarmUp()); });
    Side bare { QStringLiteral("reference: a bare Qt program, same tree"), {}, reference, &referenceLayout };
    Side again { asStarted.name, {}, program, &layout };
    BenchRounds paired(rounds);
    paired.run([&] { return bare.run(screen, folder.path(), paired.isWarmUp()); },
        [&] { return again.run(screen, folder.path(), paired.isWarmUp()); });

    std::printf("Start to the tree of a book of %d records on Xvfb %s without a window manager, the book's button "
                "clicked as the window shows; %d rounds after a warm-up%s\n",
        benchRecords, benchScreen, rounds, layout.hasHomePage ? "" : " (no home page of the day cached)");
    if (benchProgram != QLatin1String(PELVANOR_PROGRAM))
        std::printf("  the program: %s\n", qPrintable(benchProgram));
    std::printf("  %-44s %22s %22s %22s   %s\n", "side (ms, median and range)", "start to window",
        "start to tree shown", "processor to tree", "OpenGL loaded");
    withOpenGl.print(starts.first());
    asStarted.print(starts.second());
    const double processorBase = BenchSpread::of(withOpenGl.processorMs).median;
    std::printf("as started / OpenGL: %.2f, in processor time %.2f\n", starts.ratio(),
        processorBase > 0 ? BenchSpread::of(asStarted.processorMs).median / processorBase : 0.0);
    std::printf("paired with the reference, alternated in rounds of their own:\n");
    bare.print(paired.first());
    again.print(paired.second());
    const double bareProcessor = BenchSpread::of(bare.processorMs).median;
    std::printf("program / reference: %.2f, in processor time %.2f\n", paired.ratio(),
        bareProcessor > 0 ? BenchSpread::of(again.processorMs).median / bareProcessor : 0.0);

    BenchCheck check;
    for (const Side* side : { &withOpenGl, &asStarted, &bare, &again }) {
        check.expect(side->failure.isEmpty(), side->name, side->failure);
        check.equal(side->name + QStringLiteral(": rounds that showed another tree"), side->unsteadyRounds, 0);
    }
    check.expect(!withOpenGl.tree.isEmpty() && !Screen::isUniform(withOpenGl.tree), QStringLiteral("the tree"),
        QStringLiteral("nothing drawn where the tree's rows are"));
    check.expect(withOpenGl.tree == asStarted.tree && asStarted.tree == again.tree, QStringLiteral("the shown tree"),
        QStringLiteral("other pixels with and without OpenGL, or in the rounds beside the reference"));
    check.expect(!bare.tree.isEmpty() && !Screen::isUniform(bare.tree), QStringLiteral("the reference's tree"),
        QStringLiteral("nothing drawn where its rows are"));
    check.sameRows(QStringLiteral("the tree's top rows"), QStringLiteral("program"), layout.topRows,
        QStringLiteral("reference"), referenceLayout.topRows);
    BenchAims aims;
    aims.atMost(QStringLiteral("program / reference, start to tree shown"), paired.ratio(), benchAimRatio);
    return BenchAims::exitCode(check, aims);
}

// The real program on an X server: its windows come up without Qt's OpenGL integration, which loads the GL
// driver for the first window and draws nothing here, unless the user chose one with QT_XCB_GL_INTEGRATION.
// Runs where the platform is X11 (registered again under xvfb-run); on the offscreen platform it is skipped.
#include "bookstore/bookfolder.h"
#include "shell/singleapplication.h"
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>
#include <xcb/xcb.h>

namespace {
constexpr int processStartMs = 10000;
constexpr int windowShownMs = 20000;
const char glVariable[] = "QT_XCB_GL_INTEGRATION";

QString programPath()
{
    return QDir(qEnvironmentVariable("PELVANOR_TEST_BINARY_DIR")).filePath(QStringLiteral("app/pelvanor"));
}

// Whether a top-level window of the process is shown on the display: Qt names its process on every window.
bool isWindowShown(qint64 pid)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool isShown = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE && tree) {
            const xcb_window_t* windows = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !isShown; ++i) {
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, windows[i]), nullptr);
                xcb_get_property_reply_t* property = xcb_get_property_reply(connection,
                    xcb_get_property(connection, 0, windows[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
                isShown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && property
                    && xcb_get_property_value_length(property) == int(sizeof(quint32))
                    && *static_cast<const quint32*>(xcb_get_property_value(property)) == quint32(pid);
                free(attributes);
                free(property);
            }
        }
        free(atom);
        free(tree);
    }
    xcb_disconnect(connection);
    return isShown;
}

// What the process has loaded, as the system maps it.
QByteArray loadedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}
} // namespace

class TestStartWithoutOpenGl : public QObject
{
    Q_OBJECT

private slots:
    void openGlIntegrationOnlyWhenChosen_data()
    {
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<bool>("isLoaded");
        QTest::newRow("nothing chosen") << QByteArray() << false;
        QTest::newRow("GLX chosen") << QByteArray("xcb_glx") << true;
    }
    void openGlIntegrationOnlyWhenChosen()
    {
        QFETCH(QByteArray, chosen);
        QFETCH(bool, isLoaded);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server; the test runs again under xvfb-run");

        QTemporaryDir folder;
        // The home page of today, so that the program asks no web server.
        QSettings ini(QDir(folder.path()).filePath(BookFolder::programSettingsFile), QSettings::IniFormat);
        ini.setValue(QStringLiteral("LU"), QDate::currentDate().toJulianDay());
        ini.setValue(QStringLiteral("PC"), qCompress(QByteArrayLiteral("<p>Home</p>")));
        ini.sync();

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(BookFolder::programFolderVariable), folder.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QLatin1String(glVariable));
        if (!chosen.isEmpty())
            environment.insert(QLatin1String(glVariable), QString::fromLatin1(chosen));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(folder.path());
        program.start(programPath(), {});
        QVERIFY2(program.waitForStarted(processStartMs), qPrintable(program.errorString()));
        const qint64 pid = program.processId();
        QTRY_VERIFY_WITH_TIMEOUT(isWindowShown(pid), windowShownMs);

        const QByteArray loaded = loadedFiles(pid);
        program.kill();
        program.waitForFinished(processStartMs);
        // The killed program's guard stays behind: dropped, so the test leaves no segment on the machine.
        QSharedMemory guard(SingleApplication::keyForDirectory(QDir(folder.path()).canonicalPath()));
        if (guard.attach())
            guard.detach();
        QVERIFY2(!loaded.isEmpty(), "the program's loaded files could not be read");
        QCOMPARE(loaded.contains("xcbglintegrations"), isLoaded);
    }
};

QTEST_MAIN(TestStartWithoutOpenGl)
#include "testStartWithoutOpenGl.moc"

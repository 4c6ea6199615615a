#include "singleapplication.h"
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {
constexpr char singleAppIdleFlag = '0';
constexpr char singleAppMessageFlag = '1';
int singleAppPollInterval = SingleApplication::defaultPollInterval;
// Qt keeps a segment under the System V key of its key file (the native key), made with this project id.
constexpr int singleAppQtKeyProject = 'Q';
constexpr int singleAppNoSegment = -1;

// The segment `guard` is attached to, when the process that made it has ended; singleAppNoSegment while that
// process runs, and where it cannot be told.
int singleAppOrphanedSegment(const QSharedMemory& guard)
{
    const key_t key = ftok(QFile::encodeName(guard.nativeKey()).constData(), singleAppQtKeyProject);
    if (key == -1)
        return singleAppNoSegment;
    const int segment = shmget(key, 0, 0);
    shmid_ds state {};
    if (segment == -1 || shmctl(segment, IPC_STAT, &state) != 0 || state.shm_cpid <= 0)
        return singleAppNoSegment;
    const bool isCreatorGone = kill(state.shm_cpid, 0) != 0 && errno == ESRCH;
    return isCreatorGone ? segment : singleAppNoSegment;
}
} // namespace

void SingleApplication::setPollInterval(int ms)
{
    singleAppPollInterval = ms;
}

QString SingleApplication::keyForDirectory(const QString& path)
{
    return QString::fromLatin1(path.toUtf8().toBase64());
}

SingleApplication::SingleApplication(int& argc, char** argv, QString key) : QApplication(argc, argv)
{
    sharedMemory.setKey(key);

    // A first instance that crashed leaves its segment behind on Unix, and a plain attach() would then take
    // every later start for a second instance. Attaching and detaching at once drops a segment that nobody
    // else holds (the last detach removes it) and leaves the segment of a live first instance alone. The
    // kernel may let go of a killed process's memory a moment after the process has ended, and the segment
    // counts it as attached until then: a segment whose maker has ended is removed all the same, by its id, so
    // that a segment made meanwhile by another start stays.
    if (sharedMemory.attach(QSharedMemory::ReadWrite)) {
        const int orphan = singleAppOrphanedSegment(sharedMemory);
        sharedMemory.detach();
        if (orphan != singleAppNoSegment)
            shmctl(orphan, IPC_RMID, nullptr);
    }

    if (sharedMemory.attach(QSharedMemory::ReadWrite)) {
        running = true;
        return;
    }
    running = false;
    if (!sharedMemory.create(1, QSharedMemory::ReadWrite))
        return;
    sharedMemory.lock();
    *static_cast<char*>(sharedMemory.data()) = singleAppIdleFlag;
    sharedMemory.unlock();

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SingleApplication::checkForMessage);
    timer->start(singleAppPollInterval);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::sendMessage(QString message)
{
    if (!running)
        return false;
    QByteArray bytes(1, singleAppMessageFlag);
    bytes += message.toUtf8();
    bytes += '\0';
    sharedMemory.lock();
    const int size = qMin(sharedMemory.size(), bytes.size());
    std::memcpy(sharedMemory.data(), bytes.constData(), size_t(size));
    sharedMemory.unlock();
    return true;
}

void SingleApplication::checkForMessage()
{
    sharedMemory.lock();
    const QByteArray content(static_cast<const char*>(sharedMemory.constData()), sharedMemory.size());
    sharedMemory.unlock();
    if (content.isEmpty() || content.at(0) == singleAppIdleFlag)
        return;

    const auto widgets = topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (widget->objectName() == QLatin1String("MainWindow")) {
            widget->activateWindow();
            widget->showNormal();
            break;
        }
    }

    sharedMemory.lock();
    *static_cast<char*>(sharedMemory.data()) = singleAppIdleFlag;
    sharedMemory.unlock();
}

#include "singleapplication.h"
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {
constexpr char singleAppIdleFlag = '0';
constexpr char singleAppMessageFlag = '1';
int singleAppPollInterval = SingleApplication::defaultPollInterval;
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
    // else holds (the last detach removes it) and leaves the segment of a live first instance alone.
    if (sharedMemory.attach(QSharedMemory::ReadWrite))
        sharedMemory.detach();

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

#include "keyringentry.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt5keychain/keychain.h>

namespace {
// Runs a job to its end or to the timeout. A job that outlives the wait deletes itself once it finishes.
KeyringEntry::Result keyringRun(QKeychain::Job* job, int timeoutMs)
{
    job->setAutoDelete(false);
    // Never the library's fallback, which would keep the value in a plain settings file.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool isFinished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        isFinished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!isFinished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!isFinished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return KeyringEntry::Result::Unavailable;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        return KeyringEntry::Result::Done;
    case QKeychain::EntryNotFound:
        return KeyringEntry::Result::NotFound;
    default:
        return KeyringEntry::Result::Unavailable;
    }
}

bool keyringCanWait()
{
    // The jobs answer through the event loop, which needs the application object.
    return QCoreApplication::instance() != nullptr;
}
} // namespace

KeyringEntry::KeyringEntry(const QString& service, const QString& name, int timeoutMs)
    : service(service), name(name), timeoutMs(timeoutMs)
{ }

KeyringEntry::Result KeyringEntry::read(QByteArray* data) const
{
    data->clear();
    if (!keyringCanWait())
        return Result::Unavailable;
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(name);
    const Result result = keyringRun(job, timeoutMs);
    if (result == Result::Done)
        *data = job->binaryData();
    if (!job->autoDelete())
        delete job;
    return result;
}

KeyringEntry::Result KeyringEntry::write(const QByteArray& data) const
{
    if (!keyringCanWait())
        return Result::Unavailable;
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(name);
    job->setBinaryData(data);
    const Result result = keyringRun(job, timeoutMs);
    if (!job->autoDelete())
        delete job;
    return result;
}

KeyringEntry::Result KeyringEntry::remove() const
{
    if (!keyringCanWait())
        return Result::Unavailable;
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(name);
    const Result result = keyringRun(job, timeoutMs);
    if (!job->autoDelete())
        delete job;
    return result;
}

#include "netthread.h"
#include "bookstore/logger.h"
#include <QCoreApplication>
#include <QMutexLocker>

netThread::netThread(QString bookName, bool log, bool inetOnly) : name(bookName), isLogOn(log), isInetOnly(inetOnly)
{
    packet32::registerType();
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
    moveToThread(this);
    start();
}

QString netThread::bookName() const
{
    QMutexLocker locker(&paramsLock);
    return name;
}

bool netThread::setConnectionParams(QString name, QString login, QString pass)
{
    QMutexLocker locker(&paramsLock);
    this->name = name;
    this->login = login;
    password = pass;
    return true;
}

void netThread::setStopped(bool stop)
{
    stopped.store(stop);
    if (isLogOn)
        Logger::writeTextLog(bookName(), QStringLiteral("setStopped %1").arg(stop));
}

// No host can be reached yet: the window is told at once, as after a failed search.
void netThread::lookForServer()
{
    emit RequestTimeout(QString());
}

void netThread::request(Enums::RCode code, QByteArray data, bool wait)
{
    Q_UNUSED(code)
    Q_UNUSED(data)
    Q_UNUSED(wait)
    if (!stopped.load())
        emit RequestTimeout(QString());
}

void netThread::preparingToDie()
{
    stopped.store(true);
    if (isLogOn)
        Logger::writeTextLog(bookName(), QStringLiteral("preptodie END"));
}

void netThread::disconnectFromServer()
{
    if (isLogOn)
        Logger::writeTextLog(bookName(), QStringLiteral("T disconnectFromServer"));
}

void netThread::clearConnectionParams()
{
    QMutexLocker locker(&paramsLock);
    name.clear();
    login.clear();
    password.clear();
}

void netThread::run()
{
    exec();
    // Back to the GUI thread, so that the window's deleteLater reaches an object whose loop still runs.
    moveToThread(QCoreApplication::instance()->thread());
}

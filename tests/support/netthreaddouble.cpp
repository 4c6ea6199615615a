/*
 * Every override appends a line to one list, so a test can check the order of calls across
 * methods, and no network work is done.
 */
#include "netthreaddouble.h"
#include <QCoreApplication>
#include <QThread>

bool NetThreadDouble::setConnectionParams(QString name, QString login, QString password)
{
    // Only the name enters the recorded line; login and password are kept in fields.
    calls << QStringLiteral("setConnectionParams ") + name;
    this->login = login;
    this->password = password;
    return true;
}

void NetThreadDouble::lookForServer()
{
    calls << QStringLiteral("lookForServer");
}

void NetThreadDouble::request(Enums::RCode code, QByteArray data, bool wait)
{
    // The line leaves out `wait`, which only the entry in `sent` keeps.
    calls << QStringLiteral("request %1 %2").arg(int(code)).arg(QString::fromUtf8(data));
    sent.append({ int(code), data, wait });
}

void NetThreadDouble::setStopped(bool stop)
{
    calls << QStringLiteral("setStopped %1").arg(stop);
    stopped = stop;
}

void NetThreadDouble::preparingToDie()
{
    calls << QStringLiteral("preparingToDie");
}

void NetThreadDouble::disconnectFromServer()
{
    calls << QStringLiteral("disconnectFromServer");
}

void NetThreadDouble::clearConnectionParams()
{
    calls << QStringLiteral("clearConnectionParams");
}

void NetThreadDouble::leaveLoop()
{
    calls << QStringLiteral("quit");
    if (!quitsItsThread)
        return;
    QThread* own = QThread::currentThread();
    // Qt lets an object be moved only from the thread it lives in, so this call must run there.
    moveToThread(QCoreApplication::instance()->thread());
    own->quit();
}

#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "bookstore/enums.h"
#include "sharing/frame/clientthread.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Stands in for the client network thread: it never starts a thread of its own, runs its calls wherever it
// lives, and records every call by name, in order ("setConnectionParams Remote", "request 4 false",
// "setStopped 1", "quit" for the end of the loop).
class NetThreadDouble : public ClientThread
{
    Q_OBJECT
public:
    struct Sent
    {
        int code;
        QByteArray data;
        bool wait;
    };

    bool setConnectionParams(QString name, QString login, QString password) override;
    void lookForServer() override;
    void request(Enums::RCode code, QByteArray data, bool wait) override;
    void setStopped(bool stop) override;
    void preparingToDie() override;
    void disconnectFromServer() override;
    void clearConnectionParams() override;
    void leaveLoop() override;

    QStringList calls;
    QList<Sent> sent;
    QString login;
    QString password;
    bool stopped = false;
    // Ends the thread it lives in when told to leave its loop, as the real thread's loop does, and like it comes back
    // to the application's thread first: the session's deleteLater must reach a thread whose loop still runs, never one
    // that is finishing while the test reads the double.
    bool quitsItsThread = false;
};

#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "bookstore/enums.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Stands in for the client network thread, which the window knows by its slot and signal names only: records
// every call by slot name, in order ("setConnectionParams Remote", "request 4 false", "setStopped 1").
class NetThreadDouble : public QObject
{
    Q_OBJECT
public:
    struct Sent
    {
        int code;
        QByteArray data;
        bool wait;
    };

    QStringList calls;
    QList<Sent> sent;
    QString login;
    QString password;
    bool stopped = false;
    // Ends the thread it lives in when told to quit, as the real thread's loop does, and like it comes back to
    // the application's thread first: the session's deleteLater must reach a thread whose loop still runs,
    // never one that is finishing while the test reads the double.
    bool quitsItsThread = false;

public slots:
    bool setConnectionParams(QString name, QString login, QString password);
    void lookForServer();
    void request(Enums::RCode code, QByteArray data, bool wait);
    void setStopped(bool stop);
    void preparingToDie();
    void disconnectFromServer();
    void clearConnectionParams();
    void quit();

signals:
    void AddToQueue(packet32 p);
    void RequestTimeout(QString msg);
};

#pragma once
#include "bookstore/enums.h"
#include "sharing/frame/packet32.h"
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>

// The client network thread of the main window, in its least form: it keeps the connection parameters and
// the stop flag the window sets from the GUI thread, runs its own event loop, and reports every attempt to
// reach a host as failed until the network layer is there. The window knows it by slot and signal names.
class netThread : public QThread
{
    Q_OBJECT
public:
    netThread(QString bookName, bool log, bool inetOnly);

    // The book it serves; the connection parameters replace it.
    QString bookName() const;
    bool isStopped() const { return stopped.load(); }

public slots:
    // Called directly from the GUI thread: only stores, under the lock.
    bool setConnectionParams(QString name, QString login, QString pass);
    void setStopped(bool stop);
    void lookForServer();
    void request(Enums::RCode code, QByteArray data, bool wait);
    void preparingToDie();
    void disconnectFromServer();
    void clearConnectionParams();

signals:
    void AddToQueue(packet32 p);
    void RequestTimeout(QString msg);

protected:
    void run() override;

private:
    mutable QMutex paramsLock;
    QString name;
    QString login;
    QString password;
    std::atomic<bool> stopped { false };
    bool isLogOn;
    bool isInetOnly;
};

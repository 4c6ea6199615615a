#pragma once
#include "packet32.h"
#include <QByteArray>
#include <QString>
#include <QThread>

// The request codes belong to the book store, which this code does not link; one signed byte on the wire is
// all that is needed of them here, and the definition must agree wherever both are seen.
namespace Enums {
enum RCode : qint8;
}

// The client network thread as the main window drives it. The window lives in the shell, which does not link
// the book sharing that implements the thread, so it knows the thread (and its tests a double) by this base
// alone. The window stores the connection parameters and the stop flag directly; everything else runs in the
// thread's own event loop, and the thread answers only through its two signals.
class ClientThread : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

    // Called directly from the window's thread: these only store.
    virtual bool setConnectionParams(QString name, QString login, QString pass) = 0;
    virtual void setStopped(bool stop) = 0;

    virtual void clearConnectionParams() = 0;
    virtual void lookForServer() = 0;
    virtual void request(Enums::RCode code, QByteArray data, bool wait) = 0;
    virtual void disconnectFromServer() = 0;
    virtual void preparingToDie() = 0;
    // Leaves the event loop the thread's slots run in.
    virtual void leaveLoop();
    // The requests handed to `request` are numbered from 1 in the order they were handed; this is the number of
    // the last one the thread took up (0 for none): that one and those before it may have reached the host, those
    // after it have not. -1 when the thread does not tell, so that any request may have reached it. Read from any
    // thread; it changes no more once the thread is stopped and has left its loop, or has failed.
    virtual qint64 lastTakenRequest() const { return -1; }

signals:
    void RequestTimeout(QString msg = QString());
    void AddToQueue(packet32 p);
};

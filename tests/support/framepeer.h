#pragma once
// A scripted peer of a book host on 127.0.0.1: blocking socket calls on the test's thread while the host runs on
// a thread of its own. Header only; a test that includes it links the sharing libraries.
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

class FramePeer
{
public:
    static constexpr int waitMs = 5000;
    static constexpr quint32 maxFrame = 64u * 1024u * 1024u;

    FramePeer() : frames(maxFrame) { }

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(waitMs);
    }

    void sendRaw(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(waitMs);
    }
    void send(const packet32& packet) { sendRaw(packet32::frame(packet)); }
    void send(qint8 code, quint8 clientPN, const QByteArray& content) { send(packet32(code, clientPN, content)); }

    // The next packet within `ms`; false when none came or the host closed the connection.
    bool next(packet32* packet, int ms = waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QByteArray body;
            if (frames.next(&body) == FrameCutter::Step::Frame) {
                packet32::readBody(body, packet, maxFrame);
                return true;
            }
            const qint64 left = ms - clock.elapsed();
            if (left <= 0 || !readMore(int(left)))
                return false;
        }
    }

    // Whether the host closes the connection within `ms`; what it still sent is kept for next().
    bool isClosedWithin(int ms = waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState) {
            const qint64 left = ms - clock.elapsed();
            if (left <= 0)
                return false;
            readMore(int(left));
        }
        return true;
    }

    // Nothing arrives within `ms` and the connection stays.
    bool isQuietFor(int ms)
    {
        packet32 unexpected;
        return !next(&unexpected, ms) && socket.state() == QAbstractSocket::ConnectedState;
    }

    QTcpSocket socket;
    FrameCutter frames;

private:
    bool readMore(int ms)
    {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(ms)) {
            frames.append(socket.readAll());
            return false;
        }
        frames.append(socket.readAll());
        return true;
    }
};

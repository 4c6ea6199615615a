#pragma once
// A scripted peer of a book host on 127.0.0.1: blocking socket calls on the test's thread while the host runs on
// a thread of its own. Header only; a test that includes it links the sharing libraries.
#include "bookstore/enums.h"
#include "sharing/frame/bookproof.h"
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include "tests/support/sanitizerbounds.h"
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>

class FramePeer
{
public:
    static constexpr int waitMs = SanitizerBounds::waitMs(5000);
    static constexpr quint32 maxFrame = 64u * 1024u * 1024u;
    // For nextAnswer: an answer of any number.
    static constexpr int anyNumber = -1;

    FramePeer() : frames(maxFrame) { }

    // A login's content: its fields joined by ":".
    static QByteArray loginOf(const QStringList& fields) { return fields.join(QLatin1Char(':')).toUtf8(); }
    // The login of a Windows client "PC\bob" with the given password (the book's key) and login name.
    static QByteArray loginText(const QString& password, const QString& login = QStringLiteral("u"))
    {
        return loginOf({ login, password, QStringLiteral("PC\\bob"), QStringLiteral("0"), QStringLiteral("1.0.4"),
            QStringLiteral("1") });
    }
    static QJsonObject jsonOf(const QByteArray& content) { return QJsonDocument::fromJson(content).object(); }

    bool connectTo(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        socket.connectToHost(host, port);
        return socket.waitForConnected(waitMs);
    }

    // From another peer of the loopback range (127.0.0.2, 127.0.0.3, ...) to the host on 127.0.0.1, or from an
    // IPv6 address of this computer to the host on ::1.
    bool connectFrom(const QString& localAddress, quint16 port)
    {
        const QHostAddress local(localAddress);
        if (!socket.bind(local))
            return false;
        const bool isIPv6 = local.protocol() == QAbstractSocket::IPv6Protocol;
        return connectTo(port, QHostAddress(isIPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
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

    // A client of the book host: on the local network its frames go as they stand; through the relay each is
    // wrapped in code 107 and its answers come back wrapped in 106.
    bool isThroughRelay = false;

    void request(qint8 code, quint8 clientPN, const QByteArray& content)
    {
        if (isThroughRelay)
            send(packet32(Enums::RC_MidFromClient, code, clientPN, QString(), content));
        else
            send(code, clientPN, content);
    }

    // Whether a packet is the host's answer of that code, or its wrapper through the relay.
    static bool isAnswer(const packet32& packet, qint8 code)
    {
        return packet.rcode == code || (packet.rcode == Enums::RC_MidToClient && packet.rcode2 == code);
    }

    // Connects to the host's port (the relay's port of the book, through the relay) and logs in; true when the
    // first thing that came back was the login reply.
    bool logIn(quint16 port, const QByteArray& login)
    {
        if (!connectTo(port))
            return false;
        request(Enums::RC_Login, 1, login);
        packet32 reply;
        return next(&reply) && isAnswer(reply, Enums::RC_Login);
    }

    // Our relay's answer to a lookup of the book, as a client that knows its key asks.
    static packet32 lookUp(quint16 relayPort, const QString& bookName, const QString& key)
    {
        FramePeer searcher;
        packet32 answer;
        if (searcher.connectTo(relayPort)) {
            const QString proof = QString::fromLatin1(BookProof::of(bookName, key));
            searcher.send(packet32(Enums::RC_MidFindBook, 0, 1, proof, bookName.toUtf8()));
            searcher.next(&answer);
        }
        return answer;
    }
    // The relay's port for the clients of the book, from its lookup answer.
    static quint16 bookPortOf(const packet32& lookupAnswer)
    {
        return quint16(jsonOf(lookupAnswer.content).value("MP").toString().toUInt());
    }
    // Through our relay: the book looked up with its key and the login sent to the relay's port of the book.
    bool logInThroughRelay(quint16 relayPort, const QString& bookName, const QString& key, const QByteArray& login)
    {
        const packet32 info = lookUp(relayPort, bookName, key);
        const quint16 port = bookPortOf(info);
        isThroughRelay = true;
        return info.rcode == Enums::RC_MidServerInfo && port != 0 && logIn(port, login);
    }

    // The next answer of that code (and number), passing over receipts and other answers.
    bool nextAnswer(qint8 code, packet32* answer, int clientPN = anyNumber, int ms = waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (next(answer, int(qMax<qint64>(1, ms - clock.elapsed())))) {
            if (isAnswer(*answer, code) && (clientPN == anyNumber || answer->clientPN == clientPN))
                return true;
        }
        return false;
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

#pragma once
// A scripted peer of the client network thread on 127.0.0.1: it listens on a free port, cuts what each
// connection sends into packets and lets the test answer them. It runs on the test's thread (the client thread
// waits on its own), so the test spins the event loop while it waits. Header only; links the frame library.
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>

class ScriptedPeer : public QObject
{
public:
    static constexpr quint32 maxFrame = 64u * 1024u * 1024u;
    using Answer = std::function<void(QTcpSocket* socket, const packet32& packet)>;

    // On 127.0.0.1 and a free port unless told otherwise.
    explicit ScriptedPeer(Answer answer = {}, const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
        : answer(std::move(answer))
    {
        server.listen(address, port);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                cutters.insert(socket, std::make_shared<FrameCutter>(maxFrame));
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    quint16 port() const { return server.serverPort(); }

    static void send(QTcpSocket* socket, qint8 code, qint8 code2, quint8 number, const QByteArray& content,
        const QString& text = QString())
    {
        socket->write(packet32::frame(packet32(code, code2, number, text, content)));
        socket->flush();
    }

    // The codes received, "code" or "code/inner" for the relay's wrappers, in order.
    QStringList codes() const
    {
        QStringList list;
        for (const packet32& packet : received)
            list << (packet.rcode2 ? QStringLiteral("%1/%2").arg(packet.rcode).arg(packet.rcode2)
                                   : QString::number(packet.rcode));
        return list;
    }

    Answer answer;
    QList<packet32> received;
    int connections = 0;

private:
    void read(QTcpSocket* socket)
    {
        const std::shared_ptr<FrameCutter> cutter = cutters.value(socket);
        cutter->append(socket->readAll());
        QByteArray body;
        while (cutter->next(&body) == FrameCutter::Step::Frame) {
            packet32 packet;
            packet32::readBody(body, &packet, maxFrame);
            received << packet;
            if (answer)
                answer(socket, packet);
        }
    }

    QTcpServer server;
    QHash<QTcpSocket*, std::shared_ptr<FrameCutter>> cutters;
};

#pragma once
// A peer that stands between the client network thread and a real book host on 127.0.0.1, as a hostile or
// broken host would answer: every byte passes both ways as it comes, except the host's frames of the code the
// test arms, whose content is replaced by the bytes it gives (as the frame carries them, compressed or not).
// It runs on the test's thread, so the test spins the event loop while it waits. Header only; links the frame
// library.
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

class FrameTamperer : public QObject
{
public:
    static constexpr quint32 maxFrame = 512u * 1024u * 1024u;

    explicit FrameTamperer(quint16 hostPort) : hostPort(hostPort)
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server.nextPendingConnection())
                pass(client);
        });
    }

    quint16 port() const { return server.serverPort(); }

    // The next frame of the host with this code gets this content, as the frame carries it.
    void arm(qint8 code, const QByteArray& carriedContent)
    {
        armedCode = code;
        replacement = carriedContent;
    }

    int replaced = 0;
    // The codes of the host's frames, in order, the replaced ones among them.
    QList<int> codes;

private:
    void pass(QTcpSocket* client)
    {
        auto* host = new QTcpSocket(client);
        auto cutter = std::make_shared<FrameCutter>(maxFrame);
        auto early = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, this, [client, host, early] {
            if (host->state() == QAbstractSocket::ConnectedState)
                host->write(client->readAll());
            else
                early->append(client->readAll());
        });
        connect(host, &QTcpSocket::connected, this, [host, early] {
            host->write(*early);
            early->clear();
        });
        connect(host, &QTcpSocket::readyRead, this, [this, client, host, cutter] {
            cutter->append(host->readAll());
            QByteArray body;
            while (cutter->next(&body) == FrameCutter::Step::Frame)
                client->write(framed(body));
        });
        connect(host, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, host, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        host->connectToHost(QHostAddress::LocalHost, hostPort);
    }

    QByteArray framed(const QByteArray& body)
    {
        packet32 header;
        QByteArray content;
        const bool isRead = packet32::readHeader(body, &header, &content) == packet32::BodyStatus::Ok;
        if (isRead)
            codes << header.rcode;
        if (isRead && armedCode != 0 && header.rcode == armedCode) {
            armedCode = 0;
            ++replaced;
            return packet32::frameOfCompressed(header.rcode, header.rcode2, header.clientPN, header.text, replacement);
        }
        QByteArray frame(packet32::lengthFieldSize, '\0');
        qToBigEndian(quint32(body.size()), reinterpret_cast<uchar*>(frame.data()));
        return frame + body;
    }

    QTcpServer server;
    quint16 hostPort = 0;
    qint8 armedCode = 0;
    QByteArray replacement;
};

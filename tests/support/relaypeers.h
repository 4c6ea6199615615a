#pragma once
// Connections of the relay's own kind for tests that drive one part of the relay alone: a listener on 127.0.0.1,
// and for each connection made to it from a loopback address (127.0.0.x) the relay's side, as a RelayPeer or as
// the accepted descriptor, and the far side, which reads nothing until the test has it read; and the options and log
// such a part is given. Header only; a test that includes it links relayserver.
#include "relay/relaylistener.h"
#include "relay/relaylog.h"
#include "relay/relayoptions.h"
#include "relay/relaypeer.h"
#include "tests/support/sanitizerbounds.h"
#include <QStringList>
#include <QTcpSocket>
#include <memory>
#include <sys/socket.h>
#include <vector>

// What a test hands the part of the relay it drives: options on a clock the test moves, and a log whose lines it
// keeps.
struct RelayPartSetting
{
    RelayOptions options;
    qint64 now = 0;
    RelayLog log;
    QStringList lines;

    // The options as they come, the clock at 0 and no lines yet.
    void resetSetting()
    {
        options = RelayOptions();
        now = 0;
        options.clock = [this] { return now; };
        log.setSink([this](const QString& line) { lines << line; });
        lines.clear();
    }
};

class RelayPeers
{
public:
    static constexpr int waitMs = SanitizerBounds::waitMs(5000);
    // The system's buffers of each connection are kept small and the far side takes in no more than this, so
    // that what is written to a connection whose far side reads nothing stays in the relay side's buffer, where
    // the relay's budgets count it.
    static constexpr int smallBufferBytes = 4096;

    RelayPeers() { listener.listen(QHostAddress::LocalHost, 0); }

    // The relay side of a new connection from `address`, in that role; null when the connection failed.
    RelayPeer* connect(const QString& address, RelayPeer::Role role = RelayPeer::Role::Client, qint64 now = 0)
    {
        const qintptr descriptor = accept(address);
        if (descriptor < 0)
            return nullptr;
        constexpr quint32 maxFrame = 64u * 1024u;
        owned.push_back(std::make_unique<RelayPeer>(descriptor, role, owned.size() + 1, maxFrame, now, nullptr));
        return owned.back().get();
    }

    // The relay side of a new connection from `address` as the relay's listener hands it over; -1 when the
    // connection failed.
    qintptr accept(const QString& address)
    {
        auto far = std::make_unique<QTcpSocket>();
        if (!far->bind(QHostAddress(address)))
            return -1;
        far->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, smallBufferBytes);
        far->setReadBufferSize(smallBufferBytes);
        far->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!far->waitForConnected(waitMs) || !listener.waitForNewConnection(waitMs))
            return -1;
        const qintptr descriptor = listener.nextDescriptor();
        if (descriptor < 0)
            return -1;
        const int small = smallBufferBytes;
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        farSides.push_back({ far->localPort(), std::move(far) });
        return descriptor;
    }

    // The far side of the connection whose relay side is `peer`.
    QTcpSocket* farSideOf(const RelayPeer* peer) const
    {
        const quint16 port = quint16(peer->addressText().section(QLatin1Char(':'), -1).toUInt());
        for (const FarSide& side : farSides) {
            if (side.port == port)
                return side.socket.get();
        }
        return nullptr;
    }

    // From now on the far side takes in whatever arrives, as the event loop runs.
    void readAll(const RelayPeer* peer) const
    {
        QTcpSocket* far = farSideOf(peer);
        far->setReadBufferSize(0);
        far->readAll();
    }

private:
    struct FarSide
    {
        quint16 port;
        std::unique_ptr<QTcpSocket> socket;
    };

    RelayListener listener;
    std::vector<FarSide> farSides;
    std::vector<std::unique_ptr<RelayPeer>> owned;
};

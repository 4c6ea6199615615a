#pragma once
// A link of the test's own between a client and a server on 127.0.0.1, as a slow or broken network carries their
// bytes: each frame is delayed (a fixed delay with a spread), a lost segment costs a retransmission's wait, and a
// direction can be held (a partition, or the frames from one of a code on) and let go, or cut (what it carries is
// lost from then on). The order of the bytes is kept, as TCP keeps it. The link runs on a thread of its own, so
// that the window's thread going on inside a wait delays nothing of it; it closes everything by itself once its
// lifetime is over. Header only; links the frame library.
#include "sharing/frame/framecutter.h"
#include "sharing/frame/packet32.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <deque>
#include <memory>

// How one direction of a link carries its frames.
struct LinkShape
{
    int delayMs = 0;
    // Each frame's delay lies this much above or below `delayMs`, evenly spread.
    int spreadMs = 0;
    // The share of segments lost, in percent; each one lost is sent again after `resendMs`.
    int lossPercent = 0;
    int resendMs = 200;
};

class LinkProxy
{
public:
    // The two directions of every connection the link carries.
    enum Direction { ToServer = 0, ToClient = 1 };
    using Shape = LinkShape;
    static constexpr quint32 maxFrame = 512u * 1024u * 1024u;
    // The part of a frame one segment carries.
    static constexpr int segmentBytes = 1448;
    static constexpr int defaultLifetimeMs = 120000;

    // Listens on 127.0.0.1 at a free port and carries every connection to `serverPort` there. The spread and the
    // losses follow `seed`, so that a run can be repeated.
    explicit LinkProxy(quint16 serverPort, Shape toServer = Shape(), Shape toClient = Shape(),
        int lifetimeMs = defaultLifetimeMs, quint32 seed = 1)
        : worker(new Worker(serverPort, seed))
    {
        worker->shapes[ToServer] = toServer;
        worker->shapes[ToClient] = toClient;
        worker->moveToThread(&thread);
        thread.start();
        onLink([this, lifetimeMs] { worker->start(lifetimeMs); });
    }
    ~LinkProxy()
    {
        onLink([this] { worker->stop(); });
        thread.quit();
        thread.wait();
        delete worker;
    }
    LinkProxy(const LinkProxy&) = delete;
    LinkProxy& operator=(const LinkProxy&) = delete;

    quint16 port() const { return worker->port; }
    void setShape(Direction direction, const Shape& shape)
    {
        onLink([this, direction, shape] { worker->shapes[direction] = shape; });
    }
    // The frames toward the client, from the next one of this code (the effective code: a relayed frame's inner
    // code) on, wait until `release`; what came before them still passes.
    void holdFrom(qint8 code)
    {
        onLink([this, code] { worker->heldCodes[ToClient] = code; });
    }
    // Everything in `direction` waits from now on, as through a partition, until `release`.
    void hold(Direction direction)
    {
        onLink([this, direction] { worker->holdAll(direction); });
    }
    void release(Direction direction = ToClient)
    {
        onLink([this, direction] { worker->release(direction); });
    }
    // What `direction` carries is lost from now on: its frames never arrive.
    void cut(Direction direction)
    {
        onLink([this, direction] { worker->isCut[direction] = true; });
    }
    // Every connection carried is broken off at once, as a link that fails does.
    void breakConnections()
    {
        onLink([this] { worker->closeConnections(); });
    }

    // The effective codes of the frames that reached the link in `direction`, in order, held ones included.
    QList<int> codes(Direction direction) const
    {
        QMutexLocker locker(&worker->lock);
        return worker->seenCodes[direction];
    }
    // The frames waiting in `direction` for a release.
    int heldFrames(Direction direction) const
    {
        QMutexLocker locker(&worker->lock);
        return worker->heldCount[direction];
    }
    int connections() const
    {
        QMutexLocker locker(&worker->lock);
        return worker->connectionCount;
    }

private:
    struct Frame
    {
        QByteArray bytes;
        qint64 dueMs = 0;
        bool isHeld = false;
    };
    struct Pipe
    {
        QPointer<QTcpSocket> from;
        QPointer<QTcpSocket> to;
        FrameCutter cutter { maxFrame };
        std::deque<Frame> frames;
        // When the frame written last is due: no frame overtakes the one before it.
        qint64 lastDueMs = 0;
        // The sending side has closed: the receiving side is closed too once the frames before the close are out.
        bool isClosing = false;
    };
    struct Connection
    {
        Pipe pipes[2];
    };

    class Worker : public QObject
    {
    public:
        Worker(quint16 serverPort, quint32 seed) : serverPort(serverPort), random(seed) { }

        void start(int lifetimeMs)
        {
            server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            QObject::connect(server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* client = server->nextPendingConnection())
                    carry(client);
            });
            tick = new QTimer(this);
            tick->setSingleShot(true);
            QObject::connect(tick, &QTimer::timeout, this, [this] { deliver(); });
            // However the test ends, the link does not outlive its time.
            QTimer::singleShot(lifetimeMs, this, [this] { stop(); });
            clock.start();
        }

        // Everything the link made goes on its own thread, before that thread ends.
        void stop()
        {
            connections.clear();
            // The clients' sockets are the listener's, and each owns its server's.
            delete server;
            server = nullptr;
            delete tick;
            tick = nullptr;
        }

        void closeConnections()
        {
            const std::vector<std::shared_ptr<Connection>> all = std::move(connections);
            connections.clear();
            for (const std::shared_ptr<Connection>& connection : all) {
                for (Pipe& pipe : connection->pipes) {
                    if (pipe.from)
                        pipe.from->abort();
                }
            }
        }

        void holdAll(Direction direction)
        {
            isAllHeld[direction] = true;
            for (const std::shared_ptr<Connection>& connection : connections) {
                for (Frame& frame : connection->pipes[direction].frames)
                    hold(direction, &frame);
            }
        }

        void release(Direction direction)
        {
            isAllHeld[direction] = false;
            heldCodes[direction] = 0;
            const qint64 now = clock.elapsed();
            for (const std::shared_ptr<Connection>& connection : connections) {
                Pipe& pipe = connection->pipes[direction];
                qint64 due = now;
                for (Frame& frame : pipe.frames) {
                    // A frame let go is on its way as it would have been: its own delay starts at the release.
                    if (frame.isHeld)
                        frame.dueMs = qMax(due, now + delayOf(direction, frame.bytes.size()));
                    frame.isHeld = false;
                    due = frame.dueMs;
                }
                pipe.lastDueMs = qMax(pipe.lastDueMs, due);
            }
            {
                QMutexLocker locker(&lock);
                heldCount[direction] = 0;
            }
            deliver();
        }

        void carry(QTcpSocket* client)
        {
            auto connection = std::make_shared<Connection>();
            auto* toServer = new QTcpSocket(client);
            connection->pipes[ToServer].from = client;
            connection->pipes[ToServer].to = toServer;
            connection->pipes[ToClient].from = toServer;
            connection->pipes[ToClient].to = client;
            connections.push_back(connection);
            {
                QMutexLocker locker(&lock);
                ++connectionCount;
            }
            const std::weak_ptr<Connection> weak = connection;
            QObject::connect(client, &QTcpSocket::readyRead, this, [this, weak] { take(weak, ToServer); });
            QObject::connect(toServer, &QTcpSocket::readyRead, this, [this, weak] { take(weak, ToClient); });
            QObject::connect(toServer, &QTcpSocket::connected, this, [this] { deliver(); });
            // One side gone takes the other with it once what the link carries for it has gone out.
            QObject::connect(client, &QTcpSocket::disconnected, this, [this, weak] { closing(weak, ToServer); });
            QObject::connect(toServer, &QTcpSocket::disconnected, this, [this, weak] { closing(weak, ToClient); });
            toServer->connectToHost(QHostAddress::LocalHost, serverPort);
        }

        void closing(const std::weak_ptr<Connection>& weak, Direction direction)
        {
            if (const std::shared_ptr<Connection> connection = weak.lock()) {
                connection->pipes[direction].isClosing = true;
                deliver();
            }
        }

        void take(const std::weak_ptr<Connection>& weak, Direction direction)
        {
            const std::shared_ptr<Connection> connection = weak.lock();
            if (!connection)
                return;
            Pipe& pipe = connection->pipes[direction];
            if (!pipe.from)
                return;
            pipe.cutter.append(pipe.from->readAll());
            if (isCut[direction]) {
                // Whatever the cut direction carries is gone: its frames are cut out and forgotten.
                QByteArray body;
                while (pipe.cutter.next(&body) == FrameCutter::Step::Frame) { }
                return;
            }
            QByteArray body;
            while (pipe.cutter.next(&body) == FrameCutter::Step::Frame) {
                Frame frame;
                frame.bytes = QByteArray(packet32::lengthFieldSize, '\0');
                qToBigEndian(quint32(body.size()), reinterpret_cast<uchar*>(frame.bytes.data()));
                frame.bytes += body;
                packet32 header;
                QByteArray content;
                int code = 0;
                if (packet32::readHeader(body, &header, &content) == packet32::BodyStatus::Ok)
                    code = header.rcode == 106 ? header.rcode2 : header.rcode;
                {
                    QMutexLocker locker(&lock);
                    seenCodes[direction] << code;
                }
                const qint64 now = clock.elapsed();
                frame.dueMs = qMax(pipe.lastDueMs, now + delayOf(direction, frame.bytes.size()));
                pipe.lastDueMs = frame.dueMs;
                const bool isBehindHeld = !pipe.frames.empty() && pipe.frames.back().isHeld;
                pipe.frames.push_back(std::move(frame));
                if (isAllHeld[direction] || isBehindHeld || (heldCodes[direction] != 0 && code == heldCodes[direction]))
                    hold(direction, &pipe.frames.back());
            }
            deliver();
        }

        void hold(Direction direction, Frame* frame)
        {
            if (frame->isHeld)
                return;
            frame->isHeld = true;
            QMutexLocker locker(&lock);
            ++heldCount[direction];
        }

        qint64 delayOf(Direction direction, int bytes)
        {
            const Shape& shape = shapes[direction];
            qint64 delay = shape.delayMs;
            if (shape.spreadMs > 0)
                delay += qint64(random.bounded(2 * shape.spreadMs + 1)) - shape.spreadMs;
            if (shape.lossPercent > 0) {
                const int segments = qMax(1, (bytes + segmentBytes - 1) / segmentBytes);
                for (int i = 0; i < segments; ++i) {
                    if (int(random.bounded(100)) < shape.lossPercent)
                        delay += shape.resendMs;
                }
            }
            return qMax<qint64>(0, delay);
        }

        // Writes every frame that is due and not held, and sets the timer for the next.
        void deliver()
        {
            const qint64 now = clock.elapsed();
            qint64 next = -1;
            for (const std::shared_ptr<Connection>& connection : connections) {
                for (Pipe& pipe : connection->pipes) {
                    if (!pipe.to)
                        continue;
                    if (pipe.to->state() != QAbstractSocket::ConnectedState) {
                        if (pipe.isClosing)
                            pipe.frames.clear();
                        continue;
                    }
                    while (!pipe.frames.empty() && !pipe.frames.front().isHeld && pipe.frames.front().dueMs <= now) {
                        pipe.to->write(pipe.frames.front().bytes);
                        pipe.frames.pop_front();
                    }
                    if (pipe.frames.empty() && pipe.isClosing)
                        pipe.to->disconnectFromHost();
                    if (!pipe.frames.empty() && !pipe.frames.front().isHeld) {
                        const qint64 wait = pipe.frames.front().dueMs - now;
                        next = next < 0 ? wait : qMin(next, wait);
                    }
                }
            }
            if (next >= 0 && tick)
                tick->start(int(qMax<qint64>(0, next)));
        }

        const quint16 serverPort;
        QRandomGenerator random;
        QTcpServer* server = nullptr;
        QTimer* tick = nullptr;
        QElapsedTimer clock;
        std::vector<std::shared_ptr<Connection>> connections;
        Shape shapes[2];
        bool isAllHeld[2] = { false, false };
        bool isCut[2] = { false, false };
        qint8 heldCodes[2] = { 0, 0 };
        // Written on the link's thread, read by the test's.
        mutable QMutex lock;
        QList<int> seenCodes[2];
        int heldCount[2] = { 0, 0 };
        int connectionCount = 0;
        quint16 port = 0;
    };

    // Runs `work` on the link's thread and waits for it: the link never waits for the test's thread.
    template<typename Work> void onLink(Work work)
    {
        QMetaObject::invokeMethod(worker, std::move(work), Qt::BlockingQueuedConnection);
    }

    Worker* worker;
    QThread thread;
};

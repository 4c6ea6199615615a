/*
 * Relays frames between the hosts of books and their clients, and answers probes, registrations
 * and lookups on the relay port. Listeners hand descriptors to adopt, which ties a peer's signals
 * to this class; readFrames then takes frames out one after another and picks a handler by the
 * peer's role. Long frames of hosts and logged-in clients are instead streamed by passOn, passRest
 * and endPass. Both ways ask budgets for room before the first byte is written, and hold the
 * sender when there is none. A connection that ends while the relay runs goes through drop, which
 * other methods can reach halfway through their work, so they test isDropped or a false result
 * before going on.
 */
#include "relayserver.h"
#include "relaybook.h"
#include "relaycodes.h"
#include "relayframe.h"
#include "relaylisten.h"
#include "relaylistener.h"
#include "sharing/frame/packet32.h"
#include <QTcpServer>
#include <QTimer>
#include <cstring>

namespace {
const char* serverRoleName(RelayPeer::Role role)
{
    switch (role) {
    case RelayPeer::Role::Searcher:
        return "connection";
    case RelayPeer::Role::PendingHost:
        return "host-port connection";
    case RelayPeer::Role::Host:
        return "host";
    case RelayPeer::Role::Client:
        return "client";
    }
    // Reached only for a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a role is added without a name here.
    return "connection";
}
} // namespace

// The helpers reach each other only through these callbacks, which capture this. Some name members
// that are not constructed yet when the callback is made (connections names books, and books names
// connections), so a helper must not call one from its own constructor. this->options is the
// member; the plain name is the parameter, in the body too.
RelayServer::RelayServer(const RelayOptions& options, QObject* parent)
    : QObject(parent)
    , options(options)
    , tallies(logger)
    , budgets(this->options)
    , connections(this->options, logger, tallies,
          { [this](RelayPeer* peer, const QString& why) { drop(peer, why); }, [this] { return books.listeners(); } })
    , books(this->options, logger,
          { [this](RelayPeer* peer, qint8 code, const QByteArray& content) { send(peer, code, content); },
              [this](RelayPeer* peer, const QString& why) { drop(peer, why); },
              [this](RelayBook* book, QTcpServer* listener) { listenTo(book, listener); },
              [this](RelayPeer* host) { budgets.release(host); }, [this] { return connections.all(); } })
    , lookups(this->options, logger,
          { [this](const QString& name, const QString& proof, bool* isOtherKey) {
               return books.find(name, proof, isOtherKey);
           },
              [this](RelayPeer* peer, qint8 code, const QByteArray& content) { send(peer, code, content); },
              [this](RelayPeer* peer, const packet32& packet, const char* why) {
                  dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), why);
              } })
    , relayListener(new RelayListener(this))
    , sweepTimer(new QTimer(this))
{
    logger.setVerbose(options.isVerbose);
    connect(relayListener, &QTcpServer::newConnection, this, &RelayServer::acceptOnRelayPort);
    connections.watch(relayListener);
    connect(sweepTimer, &QTimer::timeout, this, &RelayServer::sweep);
    sweepTimer->setInterval(options.sweepMs);
    if (!options.logPath.isEmpty() && !logger.openFile(options.logPath))
        logger.write(QStringLiteral("the log file cannot be opened; logging to the standard error stream"));
}

RelayServer::~RelayServer()
{
    // sweep writes the tallies only once tallyMs has passed, so the last stretch is written here.
    tallies.write(options.now());
    // Peers and books go with the classes that hold them; nothing is to be told to anyone when the relay ends.
    const QList<RelayPeer*> peers = connections.all();
    for (RelayPeer* peer : peers)
        peer->abort();
}

// On failure the method fills *error, which must therefore not be null, and returns before the
// sweep timer starts, so no deadlines run for a relay that does not listen.
bool RelayServer::start(QString* error)
{
    QString reason;
    if (!RelayListen::listen(relayListener, options.listenAddress, options.port, &reason)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(options.listenAddress.toString())
                     .arg(options.port)
                     .arg(reason);
        return false;
    }
    sweepTimer->start();
    tallies.start(options.now());
    // The port comes from the listener and not from the options, since a port of 0 leaves the
    // choice to the system.
    logger.write(
        QStringLiteral("listening on %1:%2").arg(options.listenAddress.toString()).arg(relayListener->serverPort()));
    if (options.descriptorLimit > 0)
        logger.write(QStringLiteral("%1 descriptors: at most %2 connections and %3 books")
                         .arg(options.descriptorLimit)
                         .arg(connections.cap())
                         .arg(books.cap()));
    return true;
}

// Listeners close before connections, so that no newcomer is accepted while the present peers are
// aborted. Peers are aborted without drop, so this method itself sends no goodbyes to hosts.
void RelayServer::stop()
{
    sweepTimer->stop();
    relayListener->close();
    const QList<RelayBook*> registered = books.all();
    for (RelayBook* book : registered) {
        // Either listener of a book may be null, hence the test for each.
        for (QTcpServer* listener : { book->clientListener, book->hostListener }) {
            if (listener)
                listener->close();
        }
    }
    const QList<RelayPeer*> peers = connections.all();
    for (RelayPeer* peer : peers)
        peer->abort();
    logger.write(QStringLiteral("stopped: listeners and connections closed (connections: %1, books: %2)")
                     .arg(peers.size())
                     .arg(registered.size()));
}

quint16 RelayServer::port() const
{
    return relayListener->serverPort();
}

// Computed afresh from the lists on each call, apart from the running frame counters. For one
// host, one logged-in client, one client before its login and one searcher, connections is 4,
// clients is 2 and pending is 2: the searcher and the client that has not logged in.
RelayServer::Counts RelayServer::counts() const
{
    Counts counts;
    const QList<RelayBook*> registered = books.all();
    counts.books = registered.size();
    for (const RelayBook* book : registered) {
        counts.hosts += book->hasHost() ? 1 : 0;
        counts.clients += book->clients.size();
        counts.loggedIn += book->loggedInClients();
    }
    const QList<RelayPeer*> peers = connections.all();
    counts.connections = peers.size();
    for (const RelayPeer* peer : peers)
        counts.pending += peer->isEstablished() ? 0 : 1;
    counts.toHosts = toHosts;
    counts.toClients = toClients;
    counts.droppedFrames = droppedFrames;
    counts.unsent = budgets.unsent();
    counts.waiting = budgets.waiting();
    counts.connectionCap = connections.cap();
    counts.bookCap = books.cap();
    return counts;
}

// ---- Connections

RelayPeer* RelayServer::adopt(qintptr descriptor, RelayPeer::Role role, quint32 maxFrame)
{
    RelayPeer* peer = connections.admit(descriptor, role, maxFrame);
    if (!peer)
        return nullptr;
    // From here on the peer drives the relay through three signals: frames to read, the end of the
    // connection, and unsent bytes taken. The last goes to budgets, which keep the senders that
    // wait for room.
    connect(peer, &RelayPeer::framesArrived, this, &RelayServer::readFrames);
    connect(peer, &RelayPeer::disconnected, this, [this](RelayPeer* gone) { drop(gone, QStringLiteral("closed")); });
    connect(peer, &RelayPeer::bytesTaken, this, [this](RelayPeer* reader) { budgets.taken(reader); });
    return peer;
}

// The lambdas hold the book as a bare pointer, and their connection lasts as long as the listener
// and this server do. A listener must therefore not report connections once its book is gone.
void RelayServer::listenTo(RelayBook* book, QTcpServer* listener)
{
    connections.watch(listener);
    // The book's clientListener must be set before this call: a client listener that the book does
    // not know yet would be wired as the host's.
    if (listener == book->clientListener)
        connect(listener, &QTcpServer::newConnection, this, [this, book] { acceptClients(book); });
    else
        connect(listener, &QTcpServer::newConnection, this, [this, book] { acceptHost(book); });
}

void RelayServer::acceptOnRelayPort()
{
    // One newConnection signal may stand for several connections, so descriptors are taken until a
    // negative one says that none is left.
    for (qintptr descriptor = relayListener->nextDescriptor(); descriptor >= 0;
         descriptor = relayListener->nextDescriptor()) {
        if (RelayPeer* peer = adopt(descriptor, RelayPeer::Role::Searcher, options.maxControlFrame))
            logger.writeVerbose(QStringLiteral("connection %1 from %2").arg(peer->number).arg(peer->addressText()));
    }
}

void RelayServer::acceptClients(RelayBook* book)
{
    for (qintptr descriptor = book->clientListener->nextDescriptor(); descriptor >= 0;
         descriptor = book->clientListener->nextDescriptor()) {
        // The address is read from the bare descriptor, so that the caps are judged before a peer
        // is made for it.
        const QHostAddress capAddress = RelayPeer::capAddressOf(RelayPeer::addressOf(descriptor));
        if (!connections.makeRoomForClient(book, capAddress)) {
            connections.refuse(descriptor, capAddress);
            continue;
        }
        // A client starts with the smaller login limit; deliverToClient raises it to maxFrame when
        // the host accepts the login.
        RelayPeer* peer = adopt(descriptor, RelayPeer::Role::Client, options.maxLoginFrame);
        if (!peer)
            continue;
        peer->book = book;
        // The running number keeps keys apart even when the same address and port connect again.
        // The host names this client by the key in each frame for it, so the key must not change
        // while the client is in the book.
        peer->clientKey = QStringLiteral("%1#%2").arg(peer->addressText()).arg(++clientNumbers);
        book->clients.insert(peer->clientKey, peer);
        logger.writeVerbose(QStringLiteral("client %1 of %2 connected").arg(peer->clientKey, book->logName()));
    }
}

void RelayServer::acceptHost(RelayBook* book)
{
    for (qintptr descriptor = book->hostListener->nextDescriptor(); descriptor >= 0;
         descriptor = book->hostListener->nextDescriptor()) {
        RelayPeer* peer = adopt(descriptor, RelayPeer::Role::PendingHost, options.maxControlFrame);
        if (!peer)
            continue;
        // Only the host that has just registered the book may take its host port.
        if (book->moveDeadline < 0 || peer->address() != book->movingHost) {
            // Both tests come after adopt, so the refused connection is already a peer and leaves
            // through drop like the others. Its book is still null here, which drop allows for
            // this role.
            drop(peer, QStringLiteral("%1 awaits no host from there").arg(book->logName()));
            continue;
        }
        // The role stays PendingHost: the address alone is not enough, and handlePendingHost still
        // waits for the book's name.
        peer->book = book;
    }
}

// Takes a connection out of the relay and tells those it concerns. It can be entered again while
// it runs, since the goodbye to a host may find that host gone or over its budget and drop it as
// well.
void RelayServer::drop(RelayPeer* peer, const QString& why)
{
    // Only the first call for a peer gets past this line. A later or nested one finds it already
    // removed, so nothing is told or released twice.
    if (!connections.remove(peer))
        return;
    // Marked before the rest, because from here sendControl writes nothing to the peer and its
    // unsent() is 0.
    peer->markDropped();
    // A frame it was passing on ends here: a host that was receiving it gets the rest as zeros; a client's
    // connection goes with its host's.
    if (peer->isPassing)
        endPass(peer);
    // What it left unsent is gone with it, and frames that wait for it are dropped when their senders read on.
    peer->abort();
    // With unsent() now 0, this takes the peer's bytes out of the relay's totals.
    budgets.account(peer);
    budgets.forget(peer);
    lookups.forget(peer);
    books.forget(peer);
    RelayBook* book = peer->book;
    switch (peer->role) {
    case RelayPeer::Role::Searcher:
    case RelayPeer::Role::PendingHost:
        logger.writeVerbose(QStringLiteral("%1 %2 from %3 ended: %4")
                                .arg(QLatin1String(serverRoleName(peer->role)))
                                .arg(peer->number)
                                .arg(peer->addressText(), why));
        break;
    case RelayPeer::Role::Host:
        books.loseHost(peer, why);
        break;
    case RelayPeer::Role::Client:
        // value() gives null for a key the book no longer has, so a client already taken off the
        // book is neither announced to the host nor logged again.
        if (book && book->clients.value(peer->clientKey) == peer) {
            // Removed before the goodbye is sent: that can drop the host, and the book should no
            // longer list this client by then.
            book->clients.remove(peer->clientKey);
            // The host learns that the client left as if it had said goodbye.
            if (peer->hasSentLogin && book->host)
                sendControl(book->host,
                    packet32::frame(packet32(
                        RelayCode::ClientGoodbye, RelayCode::ClientGoodbye, 0, peer->clientKey, QByteArray())));
            // Clients that never logged in are counted by address, not logged one by one.
            const QString line = QStringLiteral("client %1 of %2 gone: %3").arg(peer->clientKey, book->logName(), why);
            if (peer->isLoggedIn)
                logger.write(line);
            else
                logger.writeVerbose(line);
        }
        break;
    }
    peer->abort();
    // Deletion waits for the event loop, because drop often runs inside a signal of this very peer
    // or below a method that still holds it. Those callers can go on asking isDropped().
    peer->deleteLater();
}

bool RelayServer::send(RelayPeer* peer, qint8 code, const QByteArray& content)
{
    // Compressing at the frame's level costs more than all else the relay does for a lookup; its answers repeat
    // (one book's lookup answer for each of its users), so the latest frames are kept.
    for (const SentFrame& sent : recentFrames) {
        // Code and content are the whole key, since frames made here have an empty text and an
        // inner code of 0. Nothing in them depends on the receiver, so one frame serves every
        // peer.
        if (sent.code == code && sent.content == content)
            return sendControl(peer, sent.frame);
    }
    const QByteArray frame = packet32::frame(packet32(code, 0, 0, QString(), content));
    // The oldest frame goes first. A hit does not renew an entry, so a frame in steady use is now
    // and then built again.
    if (recentFrames.size() == recentFramesKept)
        recentFrames.pop_front();
    recentFrames.push_back(SentFrame { code, content, frame });
    return sendControl(peer, frame);
}

// A control frame is never held: it is written, or its receiver is dropped. After a false result
// the peer is dropped and the caller must send it nothing more.
bool RelayServer::sendControl(RelayPeer* peer, const QByteArray& frame)
{
    if (peer->isDropped())
        return false;
    const QString refusal = budgets.refusalOfControl(peer, frame.size());
    if (!refusal.isEmpty()) {
        drop(peer, refusal);
        return false;
    }
    if (!peer->write(frame)) {
        drop(peer, QStringLiteral("its connection is gone"));
        return false;
    }
    budgets.account(peer);
    return true;
}

// Asks for no room itself: callers must have had Room::Enough from budgets.roomFor for this
// receiver. On failure the receiver is dropped, not the sender.
bool RelayServer::deliver(RelayPeer* to, const QByteArray& head, const QByteArray& rest)
{
    if (!to->write(head, rest)) {
        drop(to, QStringLiteral("its connection is gone"));
        return false;
    }
    budgets.account(to);
    return true;
}

bool RelayServer::deliver(RelayPeer* to, const char* data, qint64 size)
{
    if (!to->write(data, size)) {
        drop(to, QStringLiteral("its connection is gone"));
        return false;
    }
    budgets.account(to);
    return true;
}

// Gives up one frame while the connection stays open. The sender is not told here; a handler that
// wants it to know sends an answer of its own.
void RelayServer::dropFrame(RelayPeer* peer, qint8 code, qint8 innerCode, int size, const char* why)
{
    ++droppedFrames;
    logger.writeVerbose(QStringLiteral("frame %1/%2 of %3 bytes from %4 %5 dropped: %6")
                            .arg(code)
                            .arg(innerCode)
                            .arg(size)
                            .arg(QLatin1String(serverRoleName(peer->role)))
                            .arg(peer->number)
                            .arg(QLatin1String(why)));
}

// ---- Frames

void RelayServer::readFrames(RelayPeer* peer)
{
    // Any turn may drop or pause the peer, so both are tested before each frame. The peer can
    // still be asked after a drop, as its deletion is deferred.
    while (!peer->isDropped() && !peer->isPaused()) {
        // The rest of a streamed frame comes before all else: the cutter stands inside its body,
        // and a length read there would be content.
        if (peer->isPassing) {
            if (passRest(peer) == Pass::Wait)
                return;
            continue;
        }
        QByteArray body;
        // A frame held for want of room is taken up before a new one is cut, which keeps the
        // sender's frames in order. Its arrival was noted when it was first cut, so the times
        // below are not set again.
        if (!budgets.takeHeld(peer, &body)) {
            // A client that leaves its answers unread has no more requests taken until it reads.
            if (peer->role == RelayPeer::Role::Client && budgets.isOverItsBudget(peer)) {
                // The client is both sender and receiver here: it waits for its own connection to
                // take its answers. The body is empty because no frame has been cut yet.
                budgets.hold(peer, QByteArray(), peer, 0, RelayBudgets::Room::ForConnection);
                return;
            }
            // Other roles are never streamed; their frames are cut whole within the small limit
            // given when they were adopted.
            if (peer->role == RelayPeer::Role::Host || peer->isLoggedInClient()) {
                const Pass pass = passOn(peer);
                if (pass == Pass::Wait)
                    return;
                if (pass == Pass::Again)
                    continue;
            }
            const FrameCutter::Step step = peer->frames.next(&body);
            if (step == FrameCutter::Step::NeedMore)
                return;
            // The connection goes and not just the frame, because finding the next frame would
            // mean reading all of this one first.
            if (step == FrameCutter::Step::TooLong) {
                drop(peer,
                    QStringLiteral("a frame of %1 bytes, over %2")
                        .arg(peer->frames.pendingLength())
                        .arg(peer->frames.maxLength()));
                return;
            }
            peer->lastFrameAt = options.now();
            peer->hasSentFrame = true;
        }
        // The role is read anew for each frame, so a change made by one frame's handler holds for
        // the next frame of the same loop.
        switch (peer->role) {
        case RelayPeer::Role::Searcher:
            handleSearcher(peer, body);
            break;
        case RelayPeer::Role::PendingHost:
            handlePendingHost(peer, body);
            break;
        case RelayPeer::Role::Host:
            handleHost(peer, body);
            break;
        case RelayPeer::Role::Client:
            handleClient(peer, body);
            break;
        }
    }
}

// Decides by length and head alone how a frame travels. Whole leaves it to the cutter and the
// handlers, Again means that it is now being streamed or discarded, and Wait ends the reading for
// now, be it for more bytes, for room or because the sender was dropped.
RelayServer::Pass RelayServer::passOn(RelayPeer* sender)
{
    FrameCutter& frames = sender->frames;
    const FrameCutter::Step step = frames.readLength();
    if (step == FrameCutter::Step::NeedMore)
        return Pass::Wait;
    if (step == FrameCutter::Step::TooLong) {
        drop(
            sender, QStringLiteral("a frame of %1 bytes, over %2").arg(frames.pendingLength()).arg(frames.maxLength()));
        return Pass::Wait;
    }
    const quint32 length = frames.pendingLength();
    // The bound itself still counts as short: with passOnFrom at 1000, a body of 1000 bytes is
    // handled whole and one of 1001 is passed on.
    if (length <= options.passOnFrom)
        return Pass::Whole;
    packet32 header;
    int headSize = 0;
    const RelayFrame::HeadStatus status = RelayFrame::readHead(
        frames.bodyData(), frames.bodyBuffered(), length, options.maxControlFrame, &header, &headSize);
    if (status == RelayFrame::HeadStatus::NeedMore)
        return Pass::Wait;
    const bool isFromHost = sender->role == RelayPeer::Role::Host;
    // The host's answers to a login go whole at any length, because deliverToClient changes the
    // client's login state and frame limit with them.
    if (isFromHost && status == RelayFrame::HeadStatus::Ok && header.rcode == RelayCode::ToClient
        && (header.rcode2 == RelayCode::Login || header.rcode2 == RelayCode::LoginRefused))
        return Pass::Whole;
    // Noted here because a streamed frame never reaches the lines in readFrames that do this for a
    // whole one.
    sender->lastFrameAt = options.now();
    sender->hasSentFrame = true;
    RelayPeer* receiver = nullptr;
    const char* why = nullptr;
    // The order of the tests matters: header fields count only once the head is readable, and the
    // receiver is looked up only for a frame with the right code. A chain that ends without a
    // reason has therefore set receiver. The sender's book must not be null.
    if (status != RelayFrame::HeadStatus::Ok)
        why = "not a readable frame";
    else if (isFromHost && header.rcode != RelayCode::ToClient)
        why = "a content too large for its code";
    else if (isFromHost && !(receiver = sender->book->clients.value(header.text)))
        why = "no such client";
    else if (!isFromHost && header.rcode != RelayCode::FromClient)
        why = "a client sends only wrapped frames";
    else if (!isFromHost && header.rcode2 == RelayCode::Login)
        why = "a login too long";
    else if (!isFromHost && !(receiver = sender->book->host))
        why = "the book has no host now";
    if (why) {
        // Read and let go as it comes.
        dropFrame(sender, header.rcode, header.rcode2, int(length), why);
        // Without a receiver, passRest empties its pipe unwritten. The body is still read to its
        // end, since only then does the cutter stand at the next frame's length.
        sender->passTo = nullptr;
        sender->isPassing = true;
        return Pass::Again;
    }
    // A host's frame goes on as it came; a client's with the relay's key for it in its text, before its content.
    const QByteArray head = isFromHost
        ? RelayFrame::lengthOf(length)
        : RelayFrame::headWithText(frames.bodyData(), headSize, length, header, sender->clientKey);
    // The client's old head is replaced, so it is taken off. A body of 100000 bytes with a head of
    // 60 and a new head of 90, length field included, makes 90 + 100000 - 60 = 100030 bytes.
    const qint64 size = head.size() + qint64(length) - (isFromHost ? 0 : headSize);
    // Room is asked for the whole frame though it goes out in pieces: once its length is written,
    // the receiver is bound to wait for that many bytes.
    const RelayBudgets::Room room = budgets.roomFor(receiver, size, sender);
    if (room != RelayBudgets::Room::Enough) {
        // The held body is empty because the frame is still in the cutter. When the sender reads
        // on, passOn judges it again, by then perhaps with another receiver or none.
        budgets.hold(sender, QByteArray(), receiver, size, room);
        return Pass::Wait;
    }
    // A host's head stays in the body and goes out with it through passRest, after the bare length
    // field sent below.
    if (!isFromHost)
        frames.skipBody(headSize);
    // Set before the delivery: if that fails, passTo is still null and the body is discarded
    // instead of being read as new frames.
    sender->isPassing = true;
    // The head must be written before startReceivingPass, since from then on ordinary writes to
    // the receiver are kept back until the frame ends.
    if (deliver(receiver, head, QByteArray())) {
        ++(isFromHost ? toClients : toHosts);
        sender->passTo = receiver;
        receiver->startReceivingPass(sender);
    }
    return Pass::Again;
}

// Moves a long frame through the pipe by turns: write what the pipe holds, then refill it, first
// from the cutter and then from the connection. It returns Again once the frame has ended, and
// Wait when the receiver is full, nothing more has arrived or this turn's read is used up.
RelayServer::Pass RelayServer::passRest(RelayPeer* peer)
{
    FrameCutter& frames = peer->frames;
    RelayPeer* to = peer->passTo.data();
    // The QPointer becomes null only on deletion, which comes later than the drop, so a dropped
    // receiver has to be recognized by its mark.
    if (to && to->isDropped())
        to = nullptr;
    // The pipe is allocated on the first turn of a frame, as endPass frees it, and keeps its size
    // until then.
    if (peer->pipe.size() != options.passWindow)
        peer->pipe.resize(int(options.passWindow));
    bool hasReadConnection = false;
    for (;;) {
        // What the pipe holds goes first, as far as the receiver takes it now; the rest stays in the pipe, and the
        // sender is not read until the receiver has taken it.
        if (peer->pipeEnd > peer->pipeStart) {
            if (to) {
                const qint64 written
                    = to->writeNow(peer->pipe.constData() + peer->pipeStart, peer->pipeEnd - peer->pipeStart);
                if (written < 0) {
                    drop(to, QStringLiteral("its connection is gone"));
                    to = nullptr;
                    // The client's goodbye may have been more than the sender would take.
                    if (peer->isDropped())
                        return Pass::Wait;
                } else {
                    peer->pipeStart += written;
                }
            }
            if (!to)
                peer->pipeStart = peer->pipeEnd;
            if (peer->pipeStart < peer->pipeEnd) {
                // Counted as unsent bytes of the receiver, which makes it signal when it can take
                // more. With 64 bytes in the pipe and 20 taken, pipeStart is 20 and 44 are held.
                to->setHeldForIt(peer->pipeEnd - peer->pipeStart);
                budgets.account(to);
                budgets.hold(peer, QByteArray(), to, 0, RelayBudgets::Room::ForPass);
                return Pass::Wait;
            }
            peer->pipeStart = peer->pipeEnd = 0;
            // What was counted as held in an earlier turn has been written by now, so the count
            // goes back to 0 and the totals follow.
            if (to && to->unsent() > 0) {
                to->setHeldForIt(0);
                budgets.account(to);
            }
        }
        // Tested only with the pipe empty, so the frame ends after its last byte was written and
        // not when it was read.
        if (frames.pendingLength() == 0) {
            endPass(peer);
            return Pass::Again;
        }
        // The bytes of the body that came with its head, then those still in the connection.
        const qint64 buffered = frames.bodyBuffered();
        if (buffered > 0) {
            // More than a pipeful takes several rounds: 250 buffered bytes and a pipe of 100 go as
            // 100, 100 and 50.
            const qint64 bytes = qMin<qint64>(buffered, peer->pipe.size());
            std::memcpy(peer->pipe.data(), frames.bodyData(), size_t(bytes));
            frames.skipBody(bytes);
            peer->pipeEnd = bytes;
            continue;
        }
        // One read a turn, as the loop tells that more has come, so that a long frame shares the relay with the
        // rest of its traffic.
        if (hasReadConnection)
            return Pass::Wait;
        // Switched only when the cutter has no more of the body; until then its bytes must go
        // first to keep the order.
        peer->setReadingPassedOn(true);
        // Bounded by what is left of this body, so that the next frame's bytes stay in the
        // connection for the cutter.
        const qint64 got = peer->readNow(peer->pipe.data(), qMin<qint64>(peer->pipe.size(), frames.bodyLeft()));
        // 0 means that nothing is there now. On -1 the disconnected signal follows, and drop then
        // ends the pass.
        if (got <= 0)
            return Pass::Wait;
        hasReadConnection = true;
        // These bytes never went through the cutter, so it has to be told of them to know where
        // the body ends.
        frames.passBody(got);
        peer->pipeEnd = got;
    }
}

// Ends a pass both when the frame is complete and, from drop, when its sender goes in the middle.
// With nothing buffered, a body of which 400 bytes were not read and 50 still sit in the pipe
// lacks 450; a complete one lacks 0.
void RelayServer::endPass(RelayPeer* peer)
{
    RelayPeer* to = peer->passTo.data();
    // What never came of the frame, when its sender went in its middle: a host reads its other clients' frames
    // after it, so it gets a whole frame all the same.
    const qint64 missing = (peer->pipeEnd - peer->pipeStart) + peer->frames.bodyLeft();
    peer->isPassing = false;
    peer->passTo = nullptr;
    // What arrives next is a new frame, so reading goes through the cutter again.
    peer->setReadingPassedOn(false);
    peer->pipe = QByteArray();
    peer->pipeStart = peer->pipeEnd = 0;
    // The receiver is released only by the sender it is bound to. In a discarded frame there is no
    // receiver at all.
    if (to && !to->isDropped() && to->passSender == peer) {
        to->setHeldForIt(0);
        // Must follow the clearing of the held count, since the pipe's bytes are gone and the
        // zeros take their place for a host.
        to->endReceivingPass(to->role == RelayPeer::Role::Host ? missing : 0);
        budgets.passEnded(to);
    }
}

void RelayServer::handleSearcher(RelayPeer* peer, const QByteArray& body)
{
    packet32 packet;
    // The limit passed here bounds the content of the packet, which the relay unpacks itself on
    // this port.
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok) {
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "not a readable frame");
        return;
    }
    switch (packet.rcode) {
    case RelayCode::Probe:
        books.probe(peer, packet);
        break;
    case RelayCode::Register:
        books.registerBook(peer, packet);
        break;
    case RelayCode::FindBook:
        lookups.lookUp(peer, packet);
        break;
    default:
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "not a code of the relay port");
        break;
    }
}

void RelayServer::handlePendingHost(RelayPeer* peer, const QByteArray& body)
{
    packet32 packet;
    // An unfitting frame costs only itself and the connection may still name its book, whereas the
    // wrong name below ends the connection.
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok
        || packet.rcode != RelayCode::Probe) {
        dropFrame(peer, packet.rcode, packet.rcode2, body.size(), "the host port awaits the book's name");
        return;
    }
    RelayBook* book = peer->book;
    if (!book || QString::fromUtf8(packet.content) != book->name) {
        drop(peer, QStringLiteral("it named another book"));
        return;
    }
    // No answer: the host takes any answer on this port for a probe answer and would register again.
    books.becomeHost(book, peer);
    logger.write(QStringLiteral("host %1 of %2 moved to its host port %3")
                     .arg(peer->addressText(), book->logName())
                     .arg(book->hostPort()));
}

void RelayServer::handleHost(RelayPeer* peer, const QByteArray& body)
{
    packet32 header;
    int headSize = 0;
    // Only the head is read at first, so that content meant for a client goes on as it is. The
    // content is unpacked only for the host's control frames, and then within maxControlFrame.
    if (RelayFrame::readHead(body, quint32(body.size()), &header, &headSize) != RelayFrame::HeadStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "not a readable frame");
        return;
    }
    if (header.rcode == RelayCode::ToClient) {
        deliverToClient(peer, header, body);
        return;
    }
    packet32 packet;
    if (packet32::readBody(body, &packet, options.maxControlFrame) != packet32::BodyStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "a content too large for its code");
        return;
    }
    handleHostControl(peer, packet);
}

void RelayServer::handleHostControl(RelayPeer* peer, const packet32& packet)
{
    RelayBook* book = peer->book;
    switch (packet.rcode) {
    case RelayCode::Heartbeat:
        send(peer, RelayCode::Heartbeat, QByteArray());
        break;
    case RelayCode::NewAddresses:
        // The answer is sent only after the new addresses were taken; a refused frame gets none.
        if (!books.takeRegistration(book, packet)) {
            dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "addresses not of their form");
            break;
        }
        logger.write(QStringLiteral("host %1 of %2 has new addresses").arg(peer->addressText(), book->logName()));
        send(peer, RelayCode::NewAddresses, QByteArray());
        break;
    case RelayCode::Clients:
        books.updateClientList(book, packet);
        break;
    case RelayCode::Goodbye:
        // The host's goodbye takes the whole book away, so nothing after this call may touch book.
        books.removeBook(book, QStringLiteral("its host said goodbye"));
        break;
    case RelayCode::Register:
        // A registration again on the host's own connection: the book stays where it is.
        if (!books.registerAgain(peer, packet))
            dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "not a registration of its book");
        break;
    default:
        dropFrame(peer, packet.rcode, packet.rcode2, packet.content.size(), "not a code of a host");
        break;
    }
}

// The checks run in a fixed order: a wrapped frame, a login before all else, a host that is there,
// the book's cap, then room at the host. A held frame passes through all of them again, so a host
// lost meanwhile is noticed.
void RelayServer::handleClient(RelayPeer* peer, const QByteArray& body)
{
    packet32 header;
    int headSize = 0;
    if (RelayFrame::readHead(body, quint32(body.size()), &header, &headSize) != RelayFrame::HeadStatus::Ok) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "not a readable frame");
        return;
    }
    if (header.rcode != RelayCode::FromClient) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "a client sends only wrapped frames");
        return;
    }
    const bool isLogin = header.rcode2 == RelayCode::Login;
    if (!isLogin && !peer->isLoggedIn) {
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the client has not logged in");
        return;
    }
    RelayBook* book = peer->book;
    // Nothing goes in the middle of a frame on its way to the client.
    const auto endLoginWait = [this, peer] {
        if (!peer->isReceivingPass())
            send(peer, RelayCode::Error, QByteArray());
    };
    if (!book->host) {
        // The book's host is away for now: a login is told at once instead of waiting in vain.
        if (isLogin)
            endLoginWait();
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the book has no host now");
        return;
    }
    // Logins on their way count against the book's clients: the host accepts no more than the relay carries.
    // The client is one of the book's: with no more than the cap in all, the others cannot reach it.
    if (isLogin && book->clients.size() > options.maxClientsPerBook
        && book->admittedClients(peer) >= options.maxClientsPerBook) {
        // With a cap of 10 and 11 clients in the book, 10 others admitted end this login here,
        // while 9 let it go on. With 10 or fewer in the book the others are not counted at all.
        endLoginWait();
        dropFrame(peer, header.rcode, header.rcode2, body.size(), "the book has as many clients as it may");
        return;
    }
    // Whatever text the client wrote, the host reads the relay's key for it; the content goes on as it came.
    const QByteArray head = RelayFrame::headWithText(body, headSize, header, peer->clientKey);
    // No copy is made: content points into body and must not outlive it. It is written within this
    // call, and hold below is given body itself.
    const QByteArray content = QByteArray::fromRawData(body.constData() + headSize, body.size() - headSize);
    const qint64 size = head.size() + content.size();
    const RelayBudgets::Room room = budgets.roomFor(book->host, size, peer);
    if (room != RelayBudgets::Room::Enough) {
        budgets.hold(peer, body, book->host, size, room);
        return;
    }
    if (isLogin) {
        // Set only once there is room, so a held login does not yet count as on its way. From here
        // on, drop tells the host when this client leaves.
        peer->hasSentLogin = true;
        peer->isAwaitingLogin = true;
    }
    if (deliver(book->host, head, content))
        ++toHosts;
}

// Hands a whole frame of the host to the client named by the key in its text, and follows the
// login state by the inner code. Streamed frames do not come here.
void RelayServer::deliverToClient(RelayPeer* host, const packet32& header, const QByteArray& body)
{
    RelayBook* book = host->book;
    RelayPeer* client = book->clients.value(header.text);
    if (!client) {
        dropFrame(host, header.rcode, header.rcode2, body.size(), "no such client");
        return;
    }
    // The cutter has taken the length field off, so it is counted again here and put back in front
    // of the unchanged body.
    const qint64 size = packet32::lengthFieldSize + body.size();
    const RelayBudgets::Room room = budgets.roomFor(client, size, host);
    if (room != RelayBudgets::Room::Enough) {
        budgets.hold(host, body, client, size, room);
        return;
    }
    // The host's answer to a login is what tells the relay that a client is through.
    if (header.rcode2 == RelayCode::Login) {
        // A client that is already through may log in again; only the change is logged.
        if (!client->isLoggedIn)
            logger.write(QStringLiteral("client %1 of %2 logged in").arg(client->clientKey, book->logName()));
        client->isLoggedIn = true;
        client->isAwaitingLogin = false;
        // Raised before the answer is delivered, so that the limit already fits when the client's
        // first larger frame comes.
        client->frames.setMaxLength(options.maxFrame);
        book->hasServedClient = true;
    }
    if (!deliver(client, RelayFrame::lengthOf(quint32(body.size())), body))
        return;
    ++toClients;
    if (header.rcode2 == RelayCode::LoginRefused) {
        // The refusal ends the client's wait for a login reply only with this.
        client->isLoggedIn = false;
        // Back to the state of a newcomer: handleClient takes only logins from it again, within
        // the login limit, and another try is possible.
        client->isAwaitingLogin = false;
        client->frames.setMaxLength(options.maxLoginFrame);
        send(client, RelayCode::Error, QByteArray());
    }
}

// ---- Deadlines

void RelayServer::sweep()
{
    // One reading of the clock serves all the sweeps, so their deadlines are judged at the same
    // moment.
    const qint64 now = options.now();
    connections.sweep(now);
    books.sweep(now);
    lookups.sweep(now);
    if (now - tallies.startedAtMs() >= options.tallyMs)
        tallies.write(now);
}

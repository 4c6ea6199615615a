/*
 * Copies bytes between TCP clients and a target port on the loopback address, in one thread around
 * a level-triggered epoll loop. Each client and its upstream connection form two Side objects that
 * point at each other: bytes read from a side land in that side's own buffer and are written to
 * the other's descriptor. After each transfer the loop works out anew which events both sides wait
 * for, so a slow reader holds back the sender. Closing takes down both sides at once, while their
 * memory is freed only at the end of the pass.
 */
#include "benchforwarder.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
// What one side of a pair holds of what it read and its other side has not taken yet.
constexpr size_t forwarderBufferBytes = 256 * 1024;
constexpr int forwarderEventsPerPass = 256;
constexpr int forwarderBacklog = 4096;

struct Side
{
    int fd = -1;
    Side* other = nullptr;
    std::vector<char> buffer = std::vector<char>(forwarderBufferBytes);
    // Bytes from start up to end are read but not yet sent, with start <= end <= buffer.size();
    // new bytes are appended at end.
    size_t start = 0;
    size_t end = 0;
    bool isClosed = false;
    quint32 events = 0;
};

// Asks for input while there is room behind end, and for output only while the other side holds
// bytes for this one: a level-triggered wait on a writable socket with nothing to send would
// return at once, again and again.
void forwarderWatch(int epoll, Side* side)
{
    quint32 events = 0;
    if (side->end < side->buffer.size())
        events |= EPOLLIN;
    if (side->other->end > side->other->start)
        events |= EPOLLOUT;
    if (events == side->events)
        return;
    epoll_event event {};
    event.events = events;
    event.data.ptr = side;
    epoll_ctl(epoll, EPOLL_CTL_MOD, side->fd, &event);
    side->events = events;
}

// Marks both sides closed and queues them in dead instead of deleting them, since later entries of
// the same epoll_wait batch may still point at either. The isClosed check keeps a side from being
// queued, and so deleted, twice.
void forwarderClose(int epoll, Side* side, std::vector<Side*>* dead)
{
    for (Side* each : { side, side->other }) {
        if (each->isClosed)
            continue;
        each->isClosed = true;
        epoll_ctl(epoll, EPOLL_CTL_DEL, each->fd, nullptr);
        ::close(each->fd);
        dead->push_back(each);
    }
}

// The socket is still blocking here, so the connection is made or refused by the time this
// returns; forwarderPrepare makes it non-blocking afterwards.
int forwarderConnect(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void forwarderPrepare(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
} // namespace

int runBareForwarder(quint16 targetPort)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the system picks a free one, and getsockname reads it back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, forwarderBacklog) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 1;
    // startListening in the bench finds the port by matching this wording, so the two must change
    // together.
    std::fprintf(stderr, "listening on 127.0.0.1:%d\n", int(ntohs(address.sin_port)));
    std::fflush(stderr);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening {};
    listening.events = EPOLLIN;
    // A null pointer marks the listener's events; those of connections carry their Side.
    listening.data.ptr = nullptr;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listening);
    epoll_event events[forwarderEventsPerPass];
    std::vector<Side*> dead;
    for (;;) {
        const int ready = epoll_wait(epoll, events, forwarderEventsPerPass, -1);
        for (int i = 0; i < ready; ++i) {
            auto* side = static_cast<Side*>(events[i].data.ptr);
            if (!side) {
                int client = -1;
                while ((client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    const int upstream = forwarderConnect(targetPort);
                    if (upstream < 0) {
                        ::close(client);
                        continue;
                    }
                    auto* a = new Side;
                    auto* b = new Side;
                    a->fd = client;
                    b->fd = upstream;
                    a->other = b;
                    b->other = a;
                    for (Side* each : { a, b }) {
                        forwarderPrepare(each->fd);
                        epoll_event event {};
                        event.events = EPOLLIN;
                        event.data.ptr = each;
                        // Must equal the registered mask, because forwarderWatch skips the system
                        // call when nothing seems changed.
                        each->events = EPOLLIN;
                        epoll_ctl(epoll, EPOLL_CTL_ADD, each->fd, &event);
                    }
                }
                continue;
            }
            if (side->isClosed)
                continue;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                const ssize_t got = ::read(side->fd, side->buffer.data() + side->end, side->buffer.size() - side->end);
                if (got == 0 || (got < 0 && errno != EAGAIN)) {
                    forwarderClose(epoll, side, &dead);
                    continue;
                }
                if (got > 0)
                    side->end += size_t(got);
            }
            // Whatever either side holds goes to the other as far as it takes it.
            for (Side* from : { side, side->other }) {
                // The first turn passes on what this side sent, the second what was waiting for
                // this side to become writable.
                Side* to = from->other;
                while (from->end > from->start) {
                    const ssize_t put = ::write(to->fd, from->buffer.data() + from->start, from->end - from->start);
                    if (put <= 0)
                        break;
                    from->start += size_t(put);
                }
                // Room returns only once everything is sent: with end at 262,144 and start at
                // 100,000 the side is not read until the other 162,144 bytes are gone.
                if (from->start == from->end)
                    from->start = from->end = 0;
            }
            forwarderWatch(epoll, side);
            forwarderWatch(epoll, side->other);
        }
        for (Side* each : dead)
            delete each;
        dead.clear();
    }
}

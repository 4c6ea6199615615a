#pragma once
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

struct RelayOptions;
class RelayBook;
class RelayLog;
class RelayPeer;
class packet32;

// Lookups of books on the relay port: a client names a book and gives, in the frame's text, the book proof of the
// key it logs in with; it is told where the host is that registered that name and key, that the key is wrong when
// hosts serve the name under other keys only, or that no such book is served. Since a wrong key is told from a
// right one, an address (an IPv6 /64) that has proved too many wrong keys waits for each further answer, longer
// after every wrong one; its lookup waits its turn with its connection paused. What is known of an address is
// forgotten once it has been quiet long enough, of a bounded number of addresses.
class RelayLookups : public QObject
{
public:
    struct Hooks
    {
        // The book of that name and proof (the digest of name and key) whose host serves it now; else null, with
        // `isOtherKey` set when hosts serve the name under other keys only.
        std::function<const RelayBook*(const QString& name, const QString& proof, bool* isOtherKey)> find;
        std::function<void(RelayPeer* peer, qint8 code, const QByteArray& content)> send;
        // A frame that is no lookup the relay answers.
        std::function<void(RelayPeer* peer, const packet32& packet, const char* why)> dropFrame;
    };

    RelayLookups(const RelayOptions& options, RelayLog& log, Hooks hooks, QObject* parent = nullptr);

    // A lookup frame: answered now, or once the wait of its address is over.
    void lookUp(RelayPeer* peer, const packet32& packet);
    // A dropped peer's lookup waits no longer.
    void forget(RelayPeer* peer);
    // Answers the lookups whose wait is over and forgets the addresses quiet for long enough.
    void sweep(qint64 now);

private:
    // What the lookups from one address proved: wrong keys, and until when its next lookup waits.
    struct Source
    {
        int wrongProofs = 0;
        qint64 lastWrongAt = 0;
        qint64 nextAnswerAt = 0;
        int waiting = 0;
    };
    // A lookup that waits to be answered; its peer is paused meanwhile.
    struct Deferred
    {
        RelayPeer* peer;
        QString name;
        QString proof;
    };

    void answer(RelayPeer* peer, const QString& name, const QString& proof);
    void noteWrongProof(const QHostAddress& capAddress, qint64 now);
    void answerDeferred(qint64 now);
    void scheduleDeferredAnswers(qint64 at);
    void forgetQuietSources(qint64 now);
    int deferredIndexOf(const RelayPeer* peer) const;

    const RelayOptions& options;
    RelayLog& log;
    const Hooks hooks;
    QHash<QHostAddress, Source> sources;
    QList<Deferred> deferred;
};

#pragma once
#include <QHash>
#include <QString>

// What the clients of a book host hold of its memory and of its executor: the inflated contents of their frames
// from the moment they inflate until their requests have been carried out, and the requests they have
// confirmed and not yet seen carried out. Kept by client key, so that a request still running when its client
// leaves is accounted for until it ends.
class ContentBudget
{
public:
    enum class Fit {
        Fits,
        // Past the client's own budget: the client is at fault.
        OverClient,
        // Past what all clients may hold together, but it fits once others' requests have run.
        OverHostForNow,
        // Larger than all clients may hold together: it never fits.
        OverHost,
    };

    ContentBudget(qint64 clientBudget, qint64 hostBudget);

    // Whether `bytes` more may be held for the client now.
    Fit fit(const QString& clientKey, qint64 bytes) const;
    // The most the client may hold more now, within both budgets.
    qint64 roomFor(const QString& clientKey) const;
    void hold(const QString& clientKey, qint64 bytes);
    void release(const QString& clientKey, qint64 bytes);
    qint64 heldBy(const QString& clientKey) const { return held.value(clientKey); }
    qint64 heldInAll() const { return total; }

    void addRequest(const QString& clientKey)
    {
        ++requests[clientKey];
        ++requestCount;
    }
    void endRequest(const QString& clientKey);
    int requestsOf(const QString& clientKey) const { return requests.value(clientKey); }
    int requestsInAll() const { return requestCount; }

private:
    qint64 clientBudget;
    qint64 hostBudget;
    QHash<QString, qint64> held;
    qint64 total = 0;
    QHash<QString, int> requests;
    int requestCount = 0;
};

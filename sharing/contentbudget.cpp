/*
 * Keeps counts per client beside running totals, so a check needs no summing. fit() only judges:
 * the caller takes the bytes with hold() and gives them back with release().
 */
#include "contentbudget.h"

ContentBudget::ContentBudget(qint64 clientBudget, qint64 hostBudget)
    : clientBudget(clientBudget), hostBudget(hostBudget)
{ }

ContentBudget::Fit ContentBudget::fit(const QString& clientKey, qint64 bytes) const
{
    // Reaching a budget exactly still fits: with 60 of 100 held, 40 more passes and 41 does not.
    if (heldBy(clientKey) + bytes > clientBudget)
        return Fit::OverClient;
    if (bytes > hostBudget)
        return Fit::OverHost;
    return total + bytes > hostBudget ? Fit::OverHostForNow : Fit::Fits;
}

qint64 ContentBudget::roomFor(const QString& clientKey) const
{
    return qMax<qint64>(0, qMin(clientBudget - heldBy(clientKey), hostBudget - total));
}

void ContentBudget::hold(const QString& clientKey, qint64 bytes)
{
    if (bytes <= 0)
        return;
    held[clientKey] += bytes;
    total += bytes;
}

void ContentBudget::release(const QString& clientKey, qint64 bytes)
{
    const auto it = held.find(clientKey);
    if (bytes <= 0 || it == held.end())
        return;
    // With 100 held, releasing 150 lowers both counts by 100.
    const qint64 released = qMin(bytes, *it);
    *it -= released;
    total -= released;
    if (*it == 0)
        held.erase(it);
}

void ContentBudget::endRequest(const QString& clientKey)
{
    const auto it = requests.find(clientKey);
    if (it == requests.end())
        return;
    --requestCount;
    if (--*it <= 0)
        requests.erase(it);
}

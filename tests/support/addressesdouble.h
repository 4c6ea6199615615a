#pragma once
// A stand-in for this computer's address source (LocalAddresses::Provider): it answers the addresses the test
// sets and counts its calls, from whichever thread asks. Header only; links the sharing library.
#include "sharing/localaddresses.h"
#include <QMutex>
#include <QMutexLocker>
#include <memory>

class AddressesDouble
{
public:
    explicit AddressesDouble(const QList<QHostAddress>& addresses = {}) { set(addresses); }

    LocalAddresses::Provider provider() const
    {
        const std::shared_ptr<State> shared = state;
        return [shared] {
            QMutexLocker locker(&shared->lock);
            ++shared->calls;
            return shared->addresses;
        };
    }
    void set(const QList<QHostAddress>& addresses)
    {
        QMutexLocker locker(&state->lock);
        state->addresses = addresses;
    }
    int calls() const
    {
        QMutexLocker locker(&state->lock);
        return state->calls;
    }

private:
    struct State
    {
        QMutex lock;
        int calls = 0;
        QList<QHostAddress> addresses;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

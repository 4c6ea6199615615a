/*
 * Accepted descriptors wait in order of arrival until nextDescriptor() hands them over; the
 * destructor closes those nobody took.
 */
#include "relaylistener.h"
#include <unistd.h>

RelayListener::~RelayListener()
{
    for (qintptr descriptor : accepted)
        ::close(int(descriptor));
}

qintptr RelayListener::nextDescriptor()
{
    if (accepted.empty())
        return -1;
    const qintptr descriptor = accepted.front();
    accepted.pop_front();
    return descriptor;
}

void RelayListener::incomingConnection(qintptr descriptor)
{
    accepted.push_back(descriptor);
}

#pragma once
#include <QtGlobal>

// A bare TCP forwarder of the benchmark's own, to measure the relay against: one epoll loop on 127.0.0.1 that
// connects every client to the target port and copies bytes both ways through a buffer of 256 KiB a side,
// reading a side only while its buffer has room. It names its port on the standard error stream as the relay does
// ("listening on 127.0.0.1:<port>") and runs until it is killed.
int runBareForwarder(quint16 targetPort);

#pragma once
#include "bookstore/enums.h"
#include "hostclientinfo.h"
#include <QList>
#include <QString>

// What a book host publishes for the catalogue: a consistent copy of its state and both client tables,
// taken on the host's thread whenever one of them changes, so that the GUI thread never reads the host's own
// objects.
struct HostSnapshot
{
    QString bookName;
    Enums::ThreadState status = Enums::TS_Stopped;
    bool dbLoaded = false;
    // The port the host listens on; 0 while it does not.
    quint16 lanPort = 0;
    // In the order of the host's tables.
    QList<HostClientInfo> lanClients;
    QList<HostClientInfo> midClients;
};

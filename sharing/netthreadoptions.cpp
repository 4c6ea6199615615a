#include "netthreadoptions.h"

QString NetThreadOptions::relayAddress(int index) const
{
    if (index < 0 || index >= relayHosts.size())
        return QString();
    return decipher ? decipher(relayHosts.at(index)) : relayHosts.at(index);
}

NetThreadOptions& NetThreadOptions::programDefaults()
{
    static NetThreadOptions options;
    return options;
}

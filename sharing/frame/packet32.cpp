#include "packet32.h"

packet32::packet32(const packet32& other)
    : QObject()
    , signature(other.signature)
    , rcode(other.rcode)
    , rcode2(other.rcode2)
    , clientPN(other.clientPN)
    , text(other.text)
    , content(other.content)
{ }

packet32& packet32::operator=(const packet32& other)
{
    signature = other.signature;
    rcode = other.rcode;
    rcode2 = other.rcode2;
    clientPN = other.clientPN;
    text = other.text;
    content = other.content;
    return *this;
}

void packet32::registerType()
{
    qRegisterMetaType<packet32>("packet32");
}

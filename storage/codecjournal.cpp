/*
 * Reads and writes the big-endian words of a rollback journal and works out the sums, page numbers
 * and sizes needed to follow or build one. It keeps no state of its own: the pending byte is asked
 * of SQLite at each call.
 */
#include "codecjournal.h"

#include "pagecodec.h"

#include <sqlite3.h>

namespace CodecJournal {
const unsigned char magic[magicSize] = { 0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7 };

quint32 readWord(const unsigned char* bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

void writeWord(unsigned char* bytes, quint32 value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

quint32 checksumSum(const unsigned char* page, int pageSize)
{
    quint32 sum = 0;
    // A 1024-byte page gives bytes 824, 624, 424, 224 and 24; byte 0 is never added.
    for (int i = pageSize - checksumStride; i > 0; i -= checksumStride)
        sum += page[i];
    return sum;
}

qint64 pendingByte()
{
    // Asking with 0 changes nothing and answers the offset in force.
    const int current = sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, 0);
    return current > 0 ? current : defaultPendingByte;
}

quint32 lockBytePage(int pageSize)
{
    // Pages count from 1: 0x40000000 / 4096 + 1 is page 262145.
    return static_cast<quint32>(pendingByte() / pageSize + 1);
}

bool isPageImage(int amount, qint64 offset)
{
    return PageCodec::isPageSize(amount) && offset > wordSize && offset % recordOverhead == wordSize;
}

int sectorSizeOf(int reported)
{
    if (reported < minSectorSize || reported > maxSectorSize || (reported & (reported - 1)) != 0)
        return defaultSectorSize;
    return reported;
}
} // namespace CodecJournal

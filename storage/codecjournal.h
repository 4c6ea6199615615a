#pragma once
#include <QtGlobal>

// What the codec needs to know of the engine's rollback journal: a header of one sector (magic, record count,
// checksum nonce, original page count, sector size, page size; big-endian), then records of a 4-byte page
// number, the page image and a 4-byte checksum. The engine computes the checksum over the image it reads back.
namespace CodecJournal {
constexpr int magicSize = 8;
extern const unsigned char magic[magicSize];
constexpr int recordCountOffset = 8;
constexpr int nonceOffset = 12;
constexpr int pageCountOffset = 16;
constexpr int sectorSizeOffset = 20;
constexpr int pageSizeOffset = 24;
constexpr int headerFieldsSize = 28;
constexpr int wordSize = 4;
constexpr int recordOverhead = 2 * wordSize;
constexpr int minSectorSize = 32;
constexpr int maxSectorSize = 65536;
constexpr int defaultSectorSize = 4096;
// A record count the engine writes when it does not sync: count the records from the file size.
constexpr quint32 countFromSize = 0xffffffffu;
// The engine samples one byte in every 200 of the image, from the end.
constexpr int checksumStride = 200;
// The engine never stores the page that holds this byte offset (unless a test moves it).
constexpr qint64 defaultPendingByte = 0x40000000;

quint32 readWord(const unsigned char* bytes);
void writeWord(unsigned char* bytes, quint32 value);
quint32 checksumSum(const unsigned char* page, int pageSize);
// The engine's current pending-byte offset, and the page number that holds it for a page size.
qint64 pendingByte();
quint32 lockBytePage(int pageSize);
// A journal write or read of this size and place is a page image: records start at a multiple of 8.
bool isPageImage(int amount, qint64 offset);
int sectorSizeOf(int reported);
} // namespace CodecJournal

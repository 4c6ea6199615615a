/*
 * Keeps plain copies of database pages in a direct-mapped table, so that each page number has one
 * slot and a later page sharing that slot replaces the earlier one. The page size has to be set
 * through follow() before anything is stored. From then on keep() fills slots, growing the table
 * up to a byte limit shared by all tables, and find() answers lookups. Pages leave singly, by byte
 * range or all together, and their bytes are cleansed on the way out.
 */
#include "decipheredpages.h"

#include <atomic>
#include <cstring>
#include <new>
#include <openssl/crypto.h>

namespace {
std::atomic<qint64> decipheredMostBytes { DecipheredPages::defaultMostBytes };
// A table starts with room for this many pages, enough for a small book, and doubles as higher pages come.
constexpr quint32 decipheredLeastSlots = 16;
// The bytes the processor's caches move at once.
constexpr int decipheredCacheLineBytes = 64;

// Rounds down, so 244 gives 128, and anything below 1 gives 0. Slot counts must be powers of two
// because slots are picked by masking.
quint32 decipheredFloorPowerOfTwo(qint64 value)
{
    quint32 power = 1;
    while (qint64(power) * 2 <= value && power < (quint32(1) << 30))
        power *= 2;
    return value >= 1 ? power : 0;
}
} // namespace

void DecipheredPages::setMostBytes(qint64 bytes)
{
    decipheredMostBytes = qMax<qint64>(0, bytes);
}

qint64 DecipheredPages::mostBytes()
{
    return decipheredMostBytes;
}

DecipheredPages::~DecipheredPages()
{
    release();
}

// Slot offsets are multiples of the page size, so a new size makes the whole table useless and it
// is given up.
void DecipheredPages::follow(int size)
{
    if (size == pageSize)
        return;
    release();
    pageSize = size;
}

DecipheredPages::Page* DecipheredPages::find(quint32 pageNumber)
{
    if (keptPages == 0 || pageNumber == 0)
        return nullptr;
    // With 16 slots, pages 19 and 35 both mask to slot 3, so the stored number decides whether
    // this is a hit. Number 0 marks an empty slot.
    Page& page = pages[pageNumber & (slotCount - 1)];
    return page.pageNumber == pageNumber ? &page : nullptr;
}

const unsigned char* DecipheredPages::bytesOf(const Page* page) const
{
    return bytes.get() + size_t(page - pages.get()) * size_t(pageSize);
}

void DecipheredPages::keep(quint32 pageNumber, const unsigned char* plain, const unsigned char* tail, quint64 span)
{
    if (pageNumber == 0 || pageSize <= 0)
        return;
    // Growth may stop short at the limit or fail for want of memory; the page then shares a slot
    // of the table as it is.
    if (pageNumber > slotCount)
        grow(pageNumber);
    if (slotCount == 0)
        return;
    const quint32 slot = pageNumber & (slotCount - 1);
    Page& page = pages[slot];
    // The page that held the slot is written over whole: nothing of it stays to wipe.
    if (page.pageNumber == 0)
        ++keptPages;
    page.pageNumber = pageNumber;
    page.span = span;
    std::memcpy(page.tail, tail, tailBytes);
    std::memcpy(bytes.get() + size_t(slot) * size_t(pageSize), plain, size_t(pageSize));
}

void DecipheredPages::prefetch(quint32 pageNumber) const
{
    if (slotCount == 0)
        return;
    const unsigned char* slot = bytes.get() + size_t(pageNumber & (slotCount - 1)) * size_t(pageSize);
#if defined(__GNUC__) || defined(__clang__)
    for (int at = 0; at < pageSize; at += decipheredCacheLineBytes)
        __builtin_prefetch(slot + at);
#else
    Q_UNUSED(slot);
#endif
}

bool DecipheredPages::hasRoomFor(quint32 pageNumber) const
{
    // At the limit this is true for any page, since growing could add nothing.
    return pageNumber <= slotCount || slotCount >= mostSlots();
}

void DecipheredPages::reserve(quint32 pages)
{
    if (pageSize > 0 && !hasRoomFor(pages))
        grow(pages);
}

void DecipheredPages::drop(quint32 pageNumber)
{
    if (Page* page = find(pageNumber))
        wipe(quint32(page - pages.get()));
}

void DecipheredPages::dropRange(qint64 offset, qint64 length)
{
    if (keptPages == 0 || length <= 0 || offset < 0)
        return;
    // Pages count from 1 and partly covered ones go too: with 4096-byte pages, offset 4096 and
    // length 4097 drop pages 2 and 3.
    const qint64 first = offset / pageSize + 1;
    const qint64 last = (offset + length - 1) / pageSize + 1;
    if (last - first + 1 < qint64(slotCount)) {
        for (qint64 pageNumber = first; pageNumber <= last; ++pageNumber)
            drop(quint32(pageNumber));
        return;
    }
    for (quint32 slot = 0; keptPages > 0 && slot < slotCount; ++slot)
        if (pages[slot].pageNumber >= first && pages[slot].pageNumber <= last)
            wipe(slot);
}

void DecipheredPages::dropAll()
{
    for (quint32 slot = 0; keptPages > 0 && slot < slotCount; ++slot)
        if (pages[slot].pageNumber != 0)
            wipe(slot);
}

qint64 DecipheredPages::heldBytes() const
{
    return qint64(slotCount) * (qint64(pageSize) + qint64(sizeof(Page)));
}

quint32 DecipheredPages::mostSlots() const
{
    return pageSize > 0 ? decipheredFloorPowerOfTwo(mostBytes() / pageSize) : 0;
}

void DecipheredPages::grow(quint32 pageNumber)
{
    const quint32 most = mostSlots();
    // Both bounds are powers of two, so doubling never passes the limit: page 100 takes 16 slots
    // to 128. A lowered limit doesn't shrink an existing table.
    quint32 wanted = qMax(slotCount, qMin(decipheredLeastSlots, most));
    while (wanted < pageNumber && wanted < most)
        wanted *= 2;
    if (wanted <= slotCount)
        return;
    std::unique_ptr<unsigned char[]> grownBytes(new (std::nothrow) unsigned char[size_t(wanted) * size_t(pageSize)]);
    std::unique_ptr<Page[]> grownPages(new (std::nothrow) Page[wanted]);
    // The old table is still untouched here, so a failed allocation loses no pages.
    if (!grownBytes || !grownPages)
        return;
    // Each page keeps its place: its slot in the larger table is its slot here with more of its number's bits.
    for (quint32 slot = 0; slot < slotCount; ++slot) {
        const Page& page = pages[slot];
        if (page.pageNumber == 0)
            continue;
        const quint32 to = page.pageNumber & (wanted - 1);
        grownPages[to] = page;
        std::memcpy(grownBytes.get() + size_t(to) * size_t(pageSize), bytes.get() + size_t(slot) * size_t(pageSize),
            size_t(pageSize));
    }
    // release() cleanses the old copies and zeroes the count, so the count is saved first.
    const quint32 kept = keptPages;
    release();
    bytes = std::move(grownBytes);
    pages = std::move(grownPages);
    slotCount = wanted;
    keptPages = kept;
}

void DecipheredPages::wipe(quint32 slot)
{
    // Unlike a plain memset, this isn't optimised away. The slot must hold a page, as the count
    // drops by one.
    OPENSSL_cleanse(bytes.get() + size_t(slot) * size_t(pageSize), size_t(pageSize));
    pages[slot] = Page {};
    --keptPages;
}

void DecipheredPages::release()
{
    // Must come before the arrays are freed, while the plain bytes can still be reached.
    dropAll();
    bytes.reset();
    pages.reset();
    slotCount = 0;
    keptPages = 0;
}

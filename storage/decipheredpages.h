#pragma once
#include <QtGlobal>
#include <memory>

// Pages of one encrypted database file as they were last deciphered, by page number, so that a page the engine
// reads again (its own cache holds a few hundred of a book's pages by default) is copied rather than read and
// deciphered again. A page is found in the slot its number gives (the pages of a file larger than the table
// share the slots), in a table of a power of two of slots that grows with the file, up to mostBytes of pages.
// The bytes a page leaves (dropped, or its slot taken by another page, or the table gone) are wiped: what is
// kept is plain.
//
// Whether a kept page is still what the file holds is the caller's to know: each keeps the last bytes of the
// page as stored, and the lock span in which they were last known to be the file's.
class DecipheredPages
{
public:
    // Under one key and page number, stored pages that differ end in different bytes but by a chance of 2^-128: a
    // change of any block of a page changes every block of its cipher chain after it, the last one included.
    static constexpr int tailBytes = 16;
    static constexpr qint64 defaultMostBytes = qint64(16) << 20;

    // How many bytes of pages a table holds at most, for tables that grow from now on; 0 keeps none. A test seam
    // as well as the bound.
    static void setMostBytes(qint64 bytes);
    static qint64 mostBytes();

    struct Page
    {
        quint32 pageNumber = 0;
        // The lock span in which the stored page was last known to end in `tail`; 0 for none.
        quint64 span = 0;
        unsigned char tail[tailBytes] {};
    };

    DecipheredPages() = default;
    ~DecipheredPages();
    DecipheredPages(const DecipheredPages&) = delete;
    DecipheredPages& operator=(const DecipheredPages&) = delete;

    // Drops every page unless those kept are pages of `pageSize` bytes.
    void follow(int pageSize);
    // The kept page of that number, or null.
    Page* find(quint32 pageNumber);
    const unsigned char* bytesOf(const Page* page) const;
    // Keeps `plain`, a whole page deciphered from stored bytes that ended in `tail`, known right within `span`.
    void keep(quint32 pageNumber, const unsigned char* plain, const unsigned char* tail, quint64 span);
    // Asks memory for the bytes of the slot that page `pageNumber` takes, every line of it at once: copied in or out
    // line by line, a page that is in no cache waits for each line in turn. A hint: it changes nothing kept.
    void prefetch(quint32 pageNumber) const;
    // Whether page `pageNumber` would be kept without the table growing (as far as it may grow).
    bool hasRoomFor(quint32 pageNumber) const;
    // Grows the table at once towards a slot for every page of a file of `pages` pages.
    void reserve(quint32 pages);
    void drop(quint32 pageNumber);
    // Drops every page that shares a byte with the `bytes` at `offset` of the file.
    void dropRange(qint64 offset, qint64 bytes);
    void dropAll();

    // What the table takes: the room of its pages and of what it knows of each.
    qint64 heldBytes() const;
    bool isEmpty() const { return keptPages == 0; }

private:
    quint32 mostSlots() const;
    void grow(quint32 pageNumber);
    void wipe(quint32 slot);
    void release();

    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<Page[]> pages;
    quint32 slotCount = 0;
    quint32 keptPages = 0;
    int pageSize = 0;
};

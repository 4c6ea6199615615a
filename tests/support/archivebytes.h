#pragma once
// Book archives written by hand, byte by byte as the format defines them, for tests that read archives made
// elsewhere or damaged on purpose.
#include "bookstore/velkzip.h"
#include <QByteArray>
#include <QtEndian>

namespace ArchiveBytes {

inline QByteArray littleEndian(qint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The magic and the name.
inline QByteArray header(const QByteArray& name)
{
    return QByteArray(velkZip::magic, velkZip::magicLength) + littleEndian(name.size()) + name;
}

// One record of a block as it stands.
inline QByteArray rawRecord(const QByteArray& path, const QByteArray& block)
{
    return littleEndian(path.size()) + path + littleEndian(block.size()) + block;
}

// One record of a content made by Qt's own qCompress at level 9.
inline QByteArray record(const QByteArray& path, const QByteArray& content)
{
    return rawRecord(path, qCompress(content, velkZip::compressionLevel));
}

} // namespace ArchiveBytes

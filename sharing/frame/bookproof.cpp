#include "bookproof.h"
#include <QCryptographicHash>

namespace {
const QByteArray bookProofSalt = QByteArrayLiteral("Pelvanor relay proof\n");
} // namespace

namespace BookProof {
QByteArray of(const QString& bookName, const QString& key)
{
    return QCryptographicHash::hash(bookProofSalt + bookName.toUtf8() + '\n' + key.toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}
} // namespace BookProof

#pragma once
// SHA-256 of a byte source read a block at a time, so that hashing a file of any size holds one block in memory.

#include "quorvel_crypto/src/constants.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace quorvel::crypto {

/// SHA-256 (kSha256Bytes) of what `source` gives from where it stands until a read returns nothing (the end of a
/// file or buffer), read in blocks of kHashBlockBytes. None when a read fails or OpenSSL cannot compute it.
/// Blocking: call it on a worker for a large source.
std::optional<QByteArray> sha256(QIODevice &source);
/// sha256() of a file's content. None when the file cannot be opened or read.
std::optional<QByteArray> sha256OfFile(const QString &path);

} // namespace quorvel::crypto

#pragma once
// HKDF-SHA-256 with the program's labels, Argon2id passphrase keys and PBKDF2 PIN keys.

#include "quorvel_crypto/src/bytes.h"

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

/// Both keys derived from one passphrase and salt.
struct PassphraseKeys {
    SecretBytes authKey; // 32 bytes, proves the passphrase to the server
    SecretBytes wrapKey; // 32 bytes, wraps the identity seed
};

/// 16 random bytes.
QByteArray generateSalt();

namespace blocking {
/// RFC 5869 HKDF-SHA-256 with 32 bytes of output; an empty salt means the default salt.
SecretBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info);
/// HKDF-SHA-256 with an empty salt and `label` as info; 32 bytes.
SecretBytes hkdfExpand(QByteArrayView inputKey, const char *label);
/// HKDF-SHA-256 with `salt` and the sealing label "quorvel-seal-v1" as info; 32 bytes.
SecretBytes hkdfWithSalt(QByteArrayView inputKey, QByteArrayView salt);
/// Argon2id (64 MiB, 3 passes), then HKDF into the auth and wrap keys. ~0.2 s: call it on a worker.
/// InvalidArgument for a salt that is not 16 bytes or an empty passphrase (spaces count as text).
PassphraseKeys deriveFromPassphrase(const QString &passphrase, QByteArrayView salt);
/// PBKDF2-HMAC-SHA-256, 200000 iterations. InvalidArgument "PIN must be exactly 6 digits".
SecretBytes deriveFromPin(const QString &pin, QByteArrayView salt);
} // namespace blocking

QCoro::Task<SecretBytes> hkdfExpand(QByteArrayView inputKey, const char *label);
QCoro::Task<SecretBytes> hkdfWithSalt(QByteArrayView inputKey, QByteArrayView salt);
/// Runs on a worker thread.
QCoro::Task<PassphraseKeys> deriveFromPassphrase(QString passphrase, QByteArray salt);
/// Runs on a worker thread.
QCoro::Task<SecretBytes> deriveFromPin(QString pin, QByteArray salt);

} // namespace quorvel::crypto

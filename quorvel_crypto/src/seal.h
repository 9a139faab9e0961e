#pragma once
// Sealed boxes: a value encrypted to an X25519 public key with a fresh ephemeral sender key.
// Layout: ephemeral public key (32) | AEAD blob (nonce 12 | ciphertext | tag 16). A sealed 32-byte key is 92 bytes.

#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/identity.h"

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

namespace blocking {
/// InvalidArgument "public key must be 32 bytes, got {n}".
QByteArray seal(QByteArrayView plaintext, QByteArrayView recipientPublicKey, QByteArrayView associatedData = {});
/// FormatError "sealed blob is too short to be valid" under 60 bytes; "decryption failed: wrong key or corrupted
/// data" for a wrong key, recipient or associated data.
SecretBytes openSealed(QByteArrayView sealed, QByteArrayView recipientPrivateKey, QByteArrayView associatedData = {});
/// The same with the recipient's public key already known, which saves one scalar multiplication per box.
SecretBytes openSealed(QByteArrayView sealed, const RawKeyPair &recipient, QByteArrayView associatedData = {});
} // namespace blocking

QCoro::Task<QByteArray> seal(QByteArrayView plaintext, QByteArrayView recipientPublicKey,
                             QByteArrayView associatedData = {});
QCoro::Task<SecretBytes> openSealed(QByteArrayView sealed, QByteArrayView recipientPrivateKey,
                                    QByteArrayView associatedData = {});

} // namespace quorvel::crypto

#pragma once
// AES-256-GCM in the one blob layout used for every stored or sent value: nonce (12) | ciphertext | tag (16).
// Absent associated data is the same as empty associated data.
// Errors: InvalidArgument for key or nonce sizes; FormatError "ciphertext is too short to be valid" and
// "decryption failed: wrong key or corrupted data".

#include "quorvel_crypto/src/bytes.h"

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

/// 32 random bytes.
SecretBytes generateKey();

namespace blocking {
QByteArray aeadEncryptWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce,
                                QByteArrayView associatedData = {});
QByteArray aeadEncrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView associatedData = {});
QByteArray aeadDecrypt(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData = {});
/// The same, for a plaintext that is itself a secret (a seed, a content key).
SecretBytes aeadDecryptSecret(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData = {});
/// Nonce, ciphertext and tag kept apart, no associated data.
SecretBytes aeadDecryptDetached(QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView key,
                                QByteArrayView nonce);
} // namespace blocking

// Awaitable forms. The work is microseconds per kilobyte, so it runs in place; arguments are read before the
// first suspension, which makes views of the caller's buffers safe to pass.
QCoro::Task<QByteArray> aeadEncryptWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce,
                                             QByteArrayView associatedData = {});
QCoro::Task<QByteArray> aeadEncrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView associatedData = {});
QCoro::Task<QByteArray> aeadDecrypt(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData = {});
QCoro::Task<SecretBytes> aeadDecryptDetached(QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView key,
                                             QByteArrayView nonce);

/// InvalidArgument "{what} must be {expected} bytes, got {actual}" unless `bytes` has `expected` bytes.
void requireSize(QByteArrayView bytes, qsizetype expected, const char *what);

} // namespace quorvel::crypto

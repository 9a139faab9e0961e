#pragma once
// The identity that grows from one 32-byte seed: the X25519 mail keys, the Ed25519 signing keys and the vault key.
// The same seed yields the same identity on every device.

#include "quorvel_crypto/src/bytes.h"

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

struct RawKeyPair {
    SecretBytes privateKey; // 32 bytes: an X25519 scalar or an Ed25519 seed (RFC 8032)
    QByteArray publicKey;   // 32 bytes
};

struct Identity {
    RawKeyPair mailKeys;    // X25519, everything the service stores is sealed to its public key
    RawKeyPair signingKeys; // Ed25519, signs browser sign-in approvals
    SecretBytes vaultKey;

    /// Wipes the three private values in place; the public keys stay.
    void dispose();
};

namespace blocking {
/// InvalidArgument "identity seed must be 32 bytes, got {n}".
Identity deriveIdentity(QByteArrayView seed);
RawKeyPair generateEphemeralKeyPair();
/// The X25519 public key of a private scalar (clamped as RFC 7748 requires).
QByteArray x25519PublicKey(QByteArrayView privateKey);
/// X25519(privateKey, publicKey).
SecretBytes x25519(QByteArrayView privateKey, QByteArrayView publicKey);
/// Pure Ed25519 over `message` with the pair rebuilt from the 32-byte seed; 64 bytes.
QByteArray sign(QByteArrayView message, QByteArrayView signingSeed);
/// Verifies an Ed25519 signature.
bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);
} // namespace blocking

QCoro::Task<Identity> deriveIdentity(QByteArrayView seed);
QCoro::Task<RawKeyPair> generateEphemeralKeyPair();
QCoro::Task<QByteArray> sign(QByteArrayView message, QByteArrayView signingSeed);

} // namespace quorvel::crypto

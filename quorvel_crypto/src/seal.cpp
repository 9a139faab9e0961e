/*
 * Encrypts a plaintext to a recipient's X25519 public key and opens the result with the matching
 * private key. Sealing creates a throwaway key pair, and both directions reach the same shared
 * secret by pairing one side's private key with the other side's public key. That secret is turned
 * into the AEAD key, salted with both public keys. The blocking functions do the work, and the
 * coroutine versions run them in place rather than on a worker.
 */
#include "quorvel_crypto/src/seal.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"

namespace quorvel::crypto {

namespace {
// Sealing and opening must join the two public keys in this same order. Swapped, they would give
// another salt, another key and a box that fails to open.
SecretBytes sealingKey(QByteArrayView shared, QByteArrayView ephemeralPublic, QByteArrayView recipientPublic)
{
    return blocking::hkdfWithSalt(shared, concatBytes({ephemeralPublic, recipientPublic}));
}
} // namespace

namespace blocking {

QByteArray seal(QByteArrayView plaintext, QByteArrayView recipientPublicKey, QByteArrayView associatedData)
{
    requireSize(recipientPublicKey, kKeyBytes, "public key");
    // Every secret below is a SecretBytes and wipes itself on return and when a step throws.
    const RawKeyPair ephemeral = generateEphemeralKeyPair();
    const SecretBytes shared = blocking::x25519(ephemeral.privateKey, recipientPublicKey);
    const SecretBytes key = sealingKey(shared, ephemeral.publicKey, recipientPublicKey);
    return concatBytes({ephemeral.publicKey, blocking::aeadEncrypt(plaintext, key, associatedData)});
}

namespace {
SecretBytes openWith(QByteArrayView sealed, QByteArrayView recipientPrivateKey, QByteArrayView recipientPublicKey,
                     QByteArrayView associatedData)
{
    // Callers run requireSealedSize first, because first() and the later sliced() need at least 32
    // bytes to be there.
    const auto ephemeralPublic = sealed.first(kKeyBytes);
    SecretBytes shared;
    try {
        shared = blocking::x25519(recipientPrivateKey, ephemeralPublic);
    } catch (const std::runtime_error &) {
        // A forged ephemeral key of low order: as undecryptable as any other tampering.
        throw FormatError(QString::fromLatin1(kDecryptionFailed));
    }
    const SecretBytes key = sealingKey(shared, ephemeralPublic, recipientPublicKey);
    return blocking::aeadDecryptSecret(sealed.sliced(kKeyBytes), key, associatedData);
}

void requireSealedSize(QByteArrayView sealed)
{
    // The minimum is 32 + 12 + 16 = 60 bytes, which is a sealed empty plaintext; 59 bytes are
    // refused here.
    if (sealed.size() < kMinSealedBytes) {
        throw FormatError(QStringLiteral("sealed blob is too short to be valid"));
    }
}
} // namespace

SecretBytes openSealed(QByteArrayView sealed, QByteArrayView recipientPrivateKey, QByteArrayView associatedData)
{
    requireSealedSize(sealed);
    // The public key is part of the key salt, so it has to be recomputed when only the private key
    // is given.
    return openWith(sealed, recipientPrivateKey, x25519PublicKey(recipientPrivateKey), associatedData);
}

SecretBytes openSealed(QByteArrayView sealed, const RawKeyPair &recipient, QByteArrayView associatedData)
{
    requireSealedSize(sealed);
    return openWith(sealed, recipient.privateKey, recipient.publicKey, associatedData);
}

} // namespace blocking

QCoro::Task<QByteArray> seal(QByteArrayView plaintext, QByteArrayView recipientPublicKey, QByteArrayView associatedData)
{
    co_return blocking::seal(plaintext, recipientPublicKey, associatedData);
}

QCoro::Task<SecretBytes> openSealed(QByteArrayView sealed, QByteArrayView recipientPrivateKey,
                                    QByteArrayView associatedData)
{
    co_return blocking::openSealed(sealed, recipientPrivateKey, associatedData);
}

} // namespace quorvel::crypto

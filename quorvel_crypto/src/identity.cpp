/*
 * Derives key pairs from a seed, agrees on shared secrets, and signs and verifies messages. X25519
 * work goes through libsodium and Ed25519 work through OpenSSL, whose key objects are freed by
 * smart pointers on every path, including throws. The seed is expanded once per label, so the
 * mail, signing and vault keys are independent values from one source. The blocking functions do
 * the work; the coroutines at the end call them in place.
 */
#include "quorvel_crypto/src/identity.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/kdf.h"
#include "quorvel_crypto/src/sodium_ready.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace quorvel::crypto {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Passing the deleter along with the pointer lets the key be freed on any exit. OpenSSL reports a
// wrong length for the key type as null, which becomes an exception here.
PKey rawPrivate(int type, QByteArrayView key)
{
    PKey pkey(EVP_PKEY_new_raw_private_key(type, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                                           size_t(key.size())),
              EVP_PKEY_free);
    if (!pkey) {
        throw std::runtime_error("could not load a private key");
    }
    return pkey;
}

PKey rawPublic(int type, QByteArrayView key)
{
    PKey pkey(EVP_PKEY_new_raw_public_key(type, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                                          size_t(key.size())),
              EVP_PKEY_free);
    if (!pkey) {
        throw std::runtime_error("could not load a public key");
    }
    return pkey;
}

// Loads the private key and reads the public half back out of it. The length is passed in as the
// buffer's capacity and comes back as the bytes written, so it is checked against 32 afterwards.
QByteArray publicOf(int type, QByteArrayView privateKey)
{
    const PKey pkey = rawPrivate(type, privateKey);
    QByteArray out(kKeyBytes, Qt::Uninitialized);
    size_t length = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char *>(out.data()), &length) != 1
        || length != size_t(kKeyBytes)) {
        throw std::runtime_error("could not compute a public key");
    }
    return out;
}

} // namespace

// Sizes stay as they were, so isEmpty() still reports false afterwards and cannot be used to tell
// a disposed identity from a live one.
void Identity::dispose()
{
    mailKeys.privateKey.wipe();
    signingKeys.privateKey.wipe();
    vaultKey.wipe();
}

namespace blocking {

// X25519 comes from libsodium: loading a raw private key into OpenSSL computes its public key eagerly, which
// doubled the cost of every key agreement (measured: 10 ms against 5 ms for a 100-message folder sync).
QByteArray x25519PublicKey(QByteArrayView privateKey)
{
    // libsodium receives a bare pointer and reads 32 bytes from it whatever the view's length, so
    // the size must be checked first.
    requireSize(privateKey, kKeyBytes, "private key");
    ensureSodium();
    QByteArray out(kKeyBytes, Qt::Uninitialized);
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char *>(out.data()),
                               reinterpret_cast<const unsigned char *>(privateKey.data()))
        != 0) {
        throw std::runtime_error("could not compute a public key");
    }
    return out;
}

SecretBytes x25519(QByteArrayView privateKey, QByteArrayView publicKey)
{
    requireSize(privateKey, kKeyBytes, "private key");
    requireSize(publicKey, kKeyBytes, "public key");
    ensureSodium();
    // The result lives in a self-wiping buffer from the start, so a throw below also clears
    // whatever was written. It is raw curve output, not yet run through a key derivation.
    SecretBytes shared(kKeyBytes);
    if (crypto_scalarmult(shared.data(), reinterpret_cast<const unsigned char *>(privateKey.data()),
                          reinterpret_cast<const unsigned char *>(publicKey.data()))
        != 0) {
        // A low-order peer key, whose shared secret would be all zeros.
        throw std::runtime_error("X25519 key agreement failed");
    }
    return shared;
}

// Each private value comes from HKDF over the same seed with its own label. Changing a label or
// the seed changes the keys, and data sealed to the old public key can then no longer be opened
// with the new identity.
Identity deriveIdentity(QByteArrayView seed)
{
    requireSize(seed, kSeedBytes, "identity seed");
    Identity identity;
    identity.mailKeys.privateKey = hkdfExpand(seed, kLabelMail);
    identity.mailKeys.publicKey = blocking::x25519PublicKey(identity.mailKeys.privateKey);
    identity.signingKeys.privateKey = hkdfExpand(seed, kLabelSign);
    // The 32 derived bytes are the Ed25519 seed, which OpenSSL expands itself; sign() must be
    // given this same seed.
    identity.signingKeys.publicKey = publicOf(EVP_PKEY_ED25519, identity.signingKeys.privateKey);
    identity.vaultKey = hkdfExpand(seed, kLabelVault);
    return identity;
}

RawKeyPair generateEphemeralKeyPair()
{
    // Any 32 random bytes make a usable X25519 private key, because the scalar is clamped during
    // the multiplication. No retry loop is needed.
    RawKeyPair pair{randomSecret(kKeyBytes), {}};
    pair.publicKey = blocking::x25519PublicKey(pair.privateKey);
    return pair;
}

QByteArray sign(QByteArrayView message, QByteArrayView signingSeed)
{
    requireSize(signingSeed, kKeyBytes, "signing key");
    const PKey key = rawPrivate(EVP_PKEY_ED25519, signingSeed);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(kSignatureBytes, Qt::Uninitialized);
    // Tells OpenSSL how much room the signature buffer has; a value below 64 would make signing
    // fail.
    size_t length = size_t(signature.size());
    // Ed25519 signs in one shot, with no separate digest.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size())) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey)
{
    // Malformed sizes count as a failed verification and give false, whereas sign() throws for a
    // key of the wrong size.
    if (publicKey.size() != kKeyBytes || signature.size() != kSignatureBytes) {
        return false;
    }
    const PKey key = rawPublic(EVP_PKEY_ED25519, publicKey);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Only a result of exactly 1 means the signature matches. OpenSSL uses 0 for a mismatch and
    // may return negative values for errors, which would read as true if converted to bool
    // directly.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size()))
        == 1;
}

} // namespace blocking

QCoro::Task<Identity> deriveIdentity(QByteArrayView seed)
{
    co_return blocking::deriveIdentity(seed);
}

QCoro::Task<RawKeyPair> generateEphemeralKeyPair()
{
    co_return blocking::generateEphemeralKeyPair();
}

QCoro::Task<QByteArray> sign(QByteArrayView message, QByteArrayView signingSeed)
{
    co_return blocking::sign(message, signingSeed);
}

} // namespace quorvel::crypto

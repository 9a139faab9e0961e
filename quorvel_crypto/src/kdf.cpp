/*
 * Turns high-entropy keys, passphrases and PINs into 32-byte keys. One HKDF routine serves the
 * label and salt variants, and it also splits the slow Argon2id result into two separate keys.
 * PINs take a different path through PBKDF2. The HKDF coroutines run in place, while the
 * passphrase and PIN coroutines hand their slow work to a worker and await it.
 */
#include "quorvel_crypto/src/kdf.h"

#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/sodium_ready.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <QRegularExpression>

namespace quorvel::crypto {

namespace blocking {
SecretBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info)
{
    // Fetched once; the object is immutable and safe to share between threads.
    static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) {
        throw std::runtime_error("HKDF is not available");
    }
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), EVP_KDF_CTX_free);
    // OpenSSL's parameter constructor takes a non-const pointer, hence a local array instead of a
    // literal. The length 0 passed with it means the string is measured up to its terminator.
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Without a salt only four entries are
    // used, and the end marker then sits at index 3.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(inputKey.data()),
                                                    size_t(inputKey.size()));
    // An empty salt is left out: RFC 5869 then uses a zero key of hash length, which HMAC treats the same as
    // an empty key. A (null, 0) salt would make OpenSSL fail.
    if (!salt.isEmpty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()),
                                                        size_t(salt.size()));
    }
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()),
                                                    size_t(info.size()));
    params[n] = OSSL_PARAM_construct_end();
    SecretBytes out(kHkdfBytes);
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), size_t(out.size()), params) != 1) {
        throw std::runtime_error("HKDF derivation failed");
    }
    return out;
}
} // namespace blocking

void ensureSodium()
{
    // The static runs sodium_init once, even when threads arrive together. It returns 1 when the
    // library was already initialised, so any non-negative value counts as success. A failure is
    // remembered too, and later calls throw again.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium failed to initialise");
    }
}

QByteArray generateSalt()
{
    return randomBytes(kSaltBytes);
}

namespace blocking {

SecretBytes hkdfExpand(QByteArrayView inputKey, const char *label)
{
    // The view ends at the terminator, which is not part of the info: "quorvel-auth-v1"
    // contributes 15 bytes. Including it would change the derived keys.
    return hkdfSha256(inputKey, {}, QByteArrayView(label));
}

SecretBytes hkdfWithSalt(QByteArrayView inputKey, QByteArrayView salt)
{
    return hkdfSha256(inputKey, salt, QByteArrayView(kLabelSeal));
}

PassphraseKeys deriveFromPassphrase(const QString &passphrase, QByteArrayView salt)
{
    // crypto_pwhash takes the salt without a length and reads 16 bytes, so a shorter view would be
    // read past its end.
    requireSize(salt, kSaltBytes, "salt");
    if (passphrase.isEmpty()) {
        throw InvalidArgument(QStringLiteral("passphrase must not be empty"));
    }
    ensureSodium();
    QByteArray password = passphrase.toUtf8();
    // Argon2id runs once and its output is only an intermediate. The two labels below turn it into
    // separate keys, so knowing the auth key does not reveal the wrap key.
    SecretBytes stretched(kArgonBytes);
    const int status = crypto_pwhash(stretched.data(), size_t(stretched.size()), password.constData(),
                                     size_t(password.size()), reinterpret_cast<const unsigned char *>(salt.data()),
                                     kArgonIterations, size_t(kArgonMemoryBytes), crypto_pwhash_ALG_ARGON2ID13);
    // Wiped before the status is looked at, so the UTF-8 copy is cleared on failure as well.
    wipe(password);
    if (status != 0) {
        throw std::runtime_error("Argon2id derivation failed (out of memory?)");
    }
    // `stretched` wipes itself when it leaves scope, also when HKDF throws.
    return PassphraseKeys{blocking::hkdfExpand(stretched, kLabelAuth), blocking::hkdfExpand(stretched, kLabelWrap)};
}

SecretBytes deriveFromPin(const QString &pin, QByteArrayView salt)
{
    // \A and \z anchor the whole text; a plain $ would also accept "123456" followed by a newline.
    // [0-9] keeps the match to ASCII digits, so the UTF-8 form is exactly 6 bytes.
    static const QRegularExpression sixDigits(QStringLiteral("\\A[0-9]{6}\\z"));
    if (!sixDigits.match(pin).hasMatch()) {
        throw InvalidArgument(QStringLiteral("PIN must be exactly 6 digits"));
    }
    QByteArray password = pin.toUtf8();
    SecretBytes key(kPinKeyBytes);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()),
                                     kPinIterations, EVP_sha256(), int(key.size()), key.data());
    // As with the passphrase, the copy is cleared before the result is checked, so the throw below
    // cannot skip it.
    wipe(password);
    if (ok != 1) {
        throw std::runtime_error("PBKDF2 derivation failed");
    }
    return key;
}

} // namespace blocking

QCoro::Task<SecretBytes> hkdfExpand(QByteArrayView inputKey, const char *label)
{
    co_return blocking::hkdfExpand(inputKey, label);
}

QCoro::Task<SecretBytes> hkdfWithSalt(QByteArrayView inputKey, QByteArrayView salt)
{
    co_return blocking::hkdfWithSalt(inputKey, salt);
}

// Passphrase and salt are taken by value and captured by value, because the work runs on another
// thread after this coroutine suspends. Views or references to the caller's data could dangle by
// then.
QCoro::Task<PassphraseKeys> deriveFromPassphrase(QString passphrase, QByteArray salt)
{
    auto work = [passphrase, salt] { return blocking::deriveFromPassphrase(passphrase, salt); };
    auto task = onWorker(std::move(work));
    PassphraseKeys keys = co_await task;
    co_return keys;
}

QCoro::Task<SecretBytes> deriveFromPin(QString pin, QByteArray salt)
{
    // Owned copies travel with the lambda here for the same reason as in deriveFromPassphrase. An
    // exception for a malformed PIN arises inside the work, not before it is handed over.
    auto work = [pin, salt] { return blocking::deriveFromPin(pin, salt); };
    auto task = onWorker(std::move(work));
    SecretBytes key = co_await task;
    co_return key;
}

} // namespace quorvel::crypto

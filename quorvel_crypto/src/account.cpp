/*
 * Turns a passphrase and a Base64 salt into keys, then uses one key and wipes the other. The auth
 * key leaves as Base64, while the wrap key only opens or seals the seed here. Nothing in these
 * coroutines compares a passphrase with a stored value: deriveAuthKey returns a key for a wrong
 * one too, and only the AEAD tag in unwrapSeed exposes it.
 */
#include "quorvel_crypto/src/account.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/kdf.h"

namespace quorvel::crypto {

QJsonObject PassphraseChange::toJson() const
{
    return QJsonObject{
        {QStringLiteral("passphraseSalt"), passphraseSalt},
        {QStringLiteral("wrappedSeed"), wrappedSeed},
        {QStringLiteral("authKey"), authKey},
        {QStringLiteral("currentAuthKey"), currentAuthKey},
    };
}

QCoro::Task<QString> deriveAuthKey(QString passphrase, QString saltBase64)
{
    const QByteArray salt = fromBase64(saltBase64);
    auto derivation = deriveFromPassphrase(passphrase, salt);
    PassphraseKeys keys = co_await derivation;
    keys.wrapKey.wipe();
    co_return toBase64(keys.authKey);
}

QCoro::Task<SecretBytes> unwrapSeed(QString wrappedSeedBase64, QString passphrase, QString saltBase64)
{
    const QByteArray wrapped = fromBase64(wrappedSeedBase64);
    const QByteArray salt = fromBase64(saltBase64);
    auto derivation = deriveFromPassphrase(passphrase, salt);
    PassphraseKeys keys = co_await derivation;
    keys.authKey.wipe();
    // The wrap key wipes itself when `keys` leaves scope, on success and when decryption throws.
    co_return blocking::aeadDecryptSecret(wrapped, keys.wrapKey);
}

QCoro::Task<PassphraseChange> changePassphrase(const SecretBytes &seed, QString currentPassphrase,
                                               QString currentSaltBase64, QString newPassphrase)
{
    requireSize(seed, kSeedBytes, "identity seed");
    // The coroutine frame holds only a reference to `seed`, which the caller may destroy while the
    // derivations below are awaited.
    const SecretBytes seedCopy = seed.clone();
    const QByteArray currentSalt = fromBase64(currentSaltBase64);
    auto currentDerivation = deriveFromPassphrase(currentPassphrase, currentSalt);
    PassphraseKeys current = co_await currentDerivation;
    // Only the current auth key is still needed. A wrong current passphrase raises no error here;
    // it just gives a different currentAuthKey.
    current.wrapKey.wipe();
    const QByteArray newSalt = generateSalt();
    auto nextDerivation = deriveFromPassphrase(newPassphrase, newSalt);
    PassphraseKeys next = co_await nextDerivation;
    // Must come before the new wrap key is wiped on the next line.
    const QByteArray wrapped = blocking::aeadEncrypt(seedCopy, next.wrapKey);
    next.wrapKey.wipe();
    co_return PassphraseChange{toBase64(newSalt), toBase64(wrapped), toBase64(next.authKey), toBase64(current.authKey)};
}

} // namespace quorvel::crypto

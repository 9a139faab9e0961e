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
    PassphraseKeys keys = co_await deriveFromPassphrase(std::move(passphrase), fromBase64(saltBase64));
    keys.wrapKey.wipe();
    co_return toBase64(keys.authKey);
}

QCoro::Task<SecretBytes> unwrapSeed(QString wrappedSeedBase64, QString passphrase, QString saltBase64)
{
    const QByteArray wrapped = fromBase64(wrappedSeedBase64);
    PassphraseKeys keys = co_await deriveFromPassphrase(std::move(passphrase), fromBase64(saltBase64));
    keys.authKey.wipe();
    // The wrap key wipes itself when `keys` leaves scope, on success and when decryption throws.
    co_return blocking::aeadDecryptSecret(wrapped, keys.wrapKey);
}

QCoro::Task<PassphraseChange> changePassphrase(const SecretBytes &seed, QString currentPassphrase,
                                               QString currentSaltBase64, QString newPassphrase)
{
    requireSize(seed, kSeedBytes, "identity seed");
    const SecretBytes seedCopy = seed.clone();
    PassphraseKeys current = co_await deriveFromPassphrase(std::move(currentPassphrase), fromBase64(currentSaltBase64));
    current.wrapKey.wipe();
    const QByteArray newSalt = generateSalt();
    PassphraseKeys next = co_await deriveFromPassphrase(std::move(newPassphrase), newSalt);
    const QByteArray wrapped = blocking::aeadEncrypt(seedCopy, next.wrapKey);
    next.wrapKey.wipe();
    co_return PassphraseChange{toBase64(newSalt), toBase64(wrapped), toBase64(next.authKey), toBase64(current.authKey)};
}

} // namespace quorvel::crypto

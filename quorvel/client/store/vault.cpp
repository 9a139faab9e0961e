#include "quorvel/client/store/vault.h"

#include "quorvel_crypto/src/errors.h"

namespace quorvel {

Vault::Vault(AppSecureStorage &storage) : _storage(storage) {}

Vault &Vault::instance()
{
    static Vault vault(AppSecureStorage::instance());
    return vault;
}

QCoro::Task<void> Vault::unlock(QByteArrayView seed, bool persist)
{
    // Everything up to the store write runs before the first suspension, so the caller's buffer is read while it
    // is certainly alive and no other operation sees a half-unlocked vault.
    crypto::Identity identity = crypto::blocking::deriveIdentity(seed); // checks the size
    crypto::SecretBytes copy = crypto::SecretBytes::copyOf(seed);
    wipe();
    _seed.emplace(std::move(copy));
    _identity.emplace(std::move(identity));
    if (persist) {
        QString encoded = crypto::toBase64(_seed->view());
        co_await _storage.write(QString::fromLatin1(kIdentitySeedKey), encoded);
        crypto::wipe(encoded);
    }
}

QCoro::Task<bool> Vault::unlockFromStorage()
{
    const QString key = QString::fromLatin1(kIdentitySeedKey);
    std::optional<QString> stored = co_await _storage.read(key);
    if (!stored || stored->isEmpty()) {
        co_return false;
    }
    bool usable = false;
    try {
        QByteArray seed = crypto::fromBase64(*stored);
        crypto::wipe(stored);
        try {
            co_await unlock(seed, false);
            usable = true;
        } catch (...) {
            crypto::wipe(seed);
            throw;
        }
        crypto::wipe(seed);
    } catch (const InvalidArgument &) {
    } catch (const FormatError &) {
    }
    if (!usable) {
        // Deleted so that the next start shows the sign-in screen instead of failing the same way again.
        co_await _storage.remove(key);
    }
    co_return usable;
}

QCoro::Task<void> Vault::forget()
{
    wipe();
    co_await _storage.remove(QString::fromLatin1(kIdentitySeedKey));
}

const crypto::Identity &Vault::identity() const
{
    if (!_identity) {
        throw StateError(QStringLiteral("The vault is locked. Unlock it before reading mail."));
    }
    return *_identity;
}

const crypto::SecretBytes &Vault::seed() const
{
    if (!_seed) {
        throw StateError(QStringLiteral("The vault is locked."));
    }
    return *_seed;
}

void Vault::wipe()
{
    if (_seed) {
        _seed->wipe();
    }
    if (_identity) {
        _identity->dispose();
    }
    _seed.reset();
    _identity.reset();
}

} // namespace quorvel

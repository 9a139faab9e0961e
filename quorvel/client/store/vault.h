#pragma once
// Holds the identity seed and the identity derived from it while a user is signed in: the one source of the
// private keys. The seed is kept in the secure store so that a restart can unlock again.

#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel_crypto/src/identity.h"

#include <QByteArrayView>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class Vault {
public:
    explicit Vault(AppSecureStorage &storage);
    Vault(const Vault &) = delete;
    Vault &operator=(const Vault &) = delete;

    /// The process-wide vault over AppSecureStorage::instance().
    static Vault &instance();

    /// Replaces whatever the vault held with `seed` and the identity derived from it; with `persist`, stores the
    /// seed too. InvalidArgument "identity seed must be 32 bytes, got {n}". The caller keeps (and wipes) `seed`.
    QCoro::Task<void> unlock(QByteArrayView seed, bool persist = true);
    /// Unlocks with the stored seed. False when there is none; a stored seed that cannot be used is deleted.
    QCoro::Task<bool> unlockFromStorage();
    /// Wipes the seed and the keys and deletes the stored seed.
    QCoro::Task<void> forget();

    bool isUnlocked() const { return _seed.has_value(); }
    /// StateError "The vault is locked. Unlock it before reading mail." when locked.
    const crypto::Identity &identity() const;
    /// StateError "The vault is locked." when locked.
    const crypto::SecretBytes &seed() const;

private:
    void wipe();

    AppSecureStorage &_storage;
    // Set and cleared together: the vault is locked exactly when both are absent.
    std::optional<crypto::SecretBytes> _seed;
    std::optional<crypto::Identity> _identity;
};

} // namespace quorvel

#pragma once
// The account operations built on the passphrase keys: what sign-in sends, seed unwrapping, passphrase change.
// The server only ever sees the salt, the auth key and the wrapped seed.

#include "quorvel_crypto/src/bytes.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

/// What the server receives to change the passphrase. Every value is standard Base64.
struct PassphraseChange {
    QString passphraseSalt; // the new 16-byte salt
    QString wrappedSeed;    // AEAD blob of the seed under the new wrap key (60 bytes)
    QString authKey;        // the new auth key
    QString currentAuthKey; // proves knowledge of the current passphrase

    /// {"passphraseSalt", "wrappedSeed", "authKey", "currentAuthKey"}
    QJsonObject toJson() const;
};

/// The auth key for `passphrase` and the Base64 salt, as Base64. The wrap key is wiped.
QCoro::Task<QString> deriveAuthKey(QString passphrase, QString saltBase64);
/// Opens the wrapped seed; a wrong passphrase raises "decryption failed: wrong key or corrupted data".
QCoro::Task<SecretBytes> unwrapSeed(QString wrappedSeedBase64, QString passphrase, QString saltBase64);
/// Re-wraps `seed` under a new passphrase and a fresh salt. `seed` is copied before the first suspension.
QCoro::Task<PassphraseChange> changePassphrase(const SecretBytes &seed, QString currentPassphrase,
                                               QString currentSaltBase64, QString newPassphrase);

} // namespace quorvel::crypto

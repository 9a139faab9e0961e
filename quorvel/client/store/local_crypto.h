#pragma once
// Encrypts what the local database keeps of the user's mail under one random 32-byte key of this device. The key
// lives in the secure store and in memory; it is not derived from the passphrase or the seed.
//
// Sealed bytes are AEAD blobs (nonce | ciphertext | tag) under the local key. Sealed text is "qvenc1:" followed by
// the Base64 of the sealed UTF-8 bytes. Opening never fails loudly: whatever cannot be opened reads as nothing, so
// a lost key degrades the offline copy instead of breaking the mailbox.

#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel_crypto/src/bytes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <mutex>
#include <shared_mutex>

namespace quorvel {

inline constexpr char kSealedTextPrefix[] = "qvenc1:";

class LocalCrypto {
public:
    explicit LocalCrypto(AppSecureStorage &storage);
    LocalCrypto(const LocalCrypto &) = delete;
    LocalCrypto &operator=(const LocalCrypto &) = delete;

    /// The process-wide instance over AppSecureStorage::instance().
    static LocalCrypto &instance();

    /// Loads the stored key, or draws and stores a new one when there is none usable (absent, not Base64, not
    /// 32 bytes). Does nothing when a key is loaded.
    QCoro::Task<void> ensureReady();
    bool isReady() const { return _key.has_value(); }

    /// StateError "Local encryption is not ready. Call ensureReady()." without a key.
    QCoro::Task<QByteArray> sealBytes(QByteArray bytes);
    /// Nothing when there is no key or the blob is short, damaged or sealed under another key.
    QCoro::Task<std::optional<QByteArray>> openBytes(QByteArray blob);
    /// "qvenc1:" + Base64 of the sealed UTF-8 bytes. The same StateError as sealBytes.
    QCoro::Task<QString> sealText(QString text);
    /// Text without the "qvenc1:" prefix comes back unchanged; sealed text that cannot be opened gives nothing.
    QCoro::Task<std::optional<QString>> openText(std::optional<QString> value);
    /// openText, then the JSON object it holds; nothing for any other JSON value or for text that does not parse.
    QCoro::Task<std::optional<QJsonObject>> openJson(std::optional<QString> value);
    /// Wipes the key and deletes it from the secure store. Everything sealed under it becomes unreadable.
    QCoro::Task<void> reset();

    // The same operations without a coroutine frame, for callers that open many values in one go. Safe to call
    // from any thread.
    QByteArray sealBytesNow(QByteArrayView bytes) const;
    std::optional<QByteArray> openBytesNow(QByteArrayView blob) const;
    QString sealTextNow(const QString &text) const;
    std::optional<QString> openTextNow(const std::optional<QString> &value) const;
    std::optional<QJsonObject> openJsonNow(const std::optional<QString> &value) const;

private:
    const crypto::SecretBytes &requireKey() const;

    void _setKey(std::optional<crypto::SecretBytes> key);

    AppSecureStorage &_storage;
    // The database seals and opens on its own thread while sign-out may drop the key here: the *Now operations
    // hold the lock for reading, setting and wiping the key hold it for writing.
    mutable std::shared_mutex _keyLock;
    std::optional<crypto::SecretBytes> _key;
};

} // namespace quorvel

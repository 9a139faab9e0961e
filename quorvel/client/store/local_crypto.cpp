/*
 * Keeps one symmetric key in memory, backed by the secure store, and seals or opens bytes, text
 * and JSON with it. ensureReady() has to complete before anything can be sealed; opening without a
 * key just yields nothing. JSON opening builds on text opening, which builds on byte opening, and
 * the lock is taken only at the byte level and in _setKey(). The coroutine versions simply call
 * the *Now ones.
 */
#include "quorvel/client/store/local_crypto.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"

#include <QJsonDocument>

namespace quorvel {

namespace {
const QString &prefix()
{
    static const QString text = QString::fromLatin1(kSealedTextPrefix);
    return text;
}
} // namespace

LocalCrypto::LocalCrypto(AppSecureStorage &storage) : _storage(storage) {}

LocalCrypto &LocalCrypto::instance()
{
    static LocalCrypto crypto(AppSecureStorage::instance());
    return crypto;
}

QCoro::Task<void> LocalCrypto::ensureReady()
{
    if (_key) {
        co_return;
    }
    const QString storageKey = QString::fromLatin1(kVaultKeyKey);
    std::optional<QString> stored = co_await _storage.read(storageKey);
    // Checked again because another call may have set a key while this one was suspended in the
    // read.
    if (_key) {
        co_return; // a concurrent call finished first; its key is the one in the store
    }
    if (stored && !stored->isEmpty()) {
        try {
            QByteArray bytes = crypto::fromBase64(*stored);
            if (bytes.size() == crypto::kAesKeyBytes) {
                _setKey(crypto::SecretBytes::adopt(bytes));
            }
            crypto::wipe(bytes);
        } catch (const FormatError &) {
            // not Base64: replaced below like any other unusable value
        }
        crypto::wipe(stored);
    }
    if (_key) {
        co_return;
    }
    // Kept in memory before the write so that a concurrent call sees it and does not draw a second key.
    _setKey(crypto::generateKey());
    QString encoded = crypto::toBase64(_key->view());
    try {
        co_await _storage.write(storageKey, encoded);
    } catch (...) {
        // A key that is not stored would make everything sealed under it unreadable after a restart.
        crypto::wipe(encoded);
        _setKey(std::nullopt);
        throw;
    }
    crypto::wipe(encoded);
}

// Passing nullopt drops the key. The old key is wiped under the exclusive lock, so no seal or open
// is still using it.
void LocalCrypto::_setKey(std::optional<crypto::SecretBytes> key)
{
    const std::unique_lock lock(_keyLock);
    if (_key) {
        _key->wipe();
    }
    _key = std::move(key);
}

// The caller must already hold _keyLock, and the reference is good only while it does. Locking
// here as well would take the shared lock twice on one thread, which std::shared_mutex does not
// allow.
const crypto::SecretBytes &LocalCrypto::requireKey() const
{
    if (!_key) {
        throw StateError(QStringLiteral("Local encryption is not ready. Call ensureReady()."));
    }
    return *_key;
}

QByteArray LocalCrypto::sealBytesNow(QByteArrayView bytes) const
{
    const std::shared_lock lock(_keyLock);
    return crypto::blocking::aeadEncrypt(bytes, requireKey().view());
}

std::optional<QByteArray> LocalCrypto::openBytesNow(QByteArrayView blob) const
{
    // Held until decryption ends, so that reset() cannot wipe the key halfway through.
    const std::shared_lock lock(_keyLock);
    if (!_key) {
        return std::nullopt;
    }
    try {
        return crypto::blocking::aeadDecrypt(blob, _key->view());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString LocalCrypto::sealTextNow(const QString &text) const
{
    return prefix() + crypto::toBase64(sealBytesNow(crypto::utf8Bytes(text)));
}

// For example, "hello" comes back as "hello", while "qvenc1:" followed by broken Base64 or by a
// blob under another key gives nothing.
std::optional<QString> LocalCrypto::openTextNow(const std::optional<QString> &value) const
{
    if (!value) {
        return std::nullopt;
    }
    if (!value->startsWith(prefix())) {
        return value; // plain text stored without encryption stays readable
    }
    try {
        const QByteArray blob = crypto::fromBase64(QStringView(*value).mid(prefix().size()));
        if (auto plain = openBytesNow(blob)) {
            QString text = crypto::fromUtf8(*plain);
            crypto::wipe(*plain);
            return text;
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// The text "{}" gives an empty object, whereas "[1]" and empty text give nothing, so callers can
// tell an empty request from an unreadable one.
std::optional<QJsonObject> LocalCrypto::openJsonNow(const std::optional<QString> &value) const
{
    const std::optional<QString> text = openTextNow(value);
    if (!text) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

QCoro::Task<QByteArray> LocalCrypto::sealBytes(QByteArray bytes)
{
    co_return sealBytesNow(bytes);
}

QCoro::Task<std::optional<QByteArray>> LocalCrypto::openBytes(QByteArray blob)
{
    co_return openBytesNow(blob);
}

QCoro::Task<QString> LocalCrypto::sealText(QString text)
{
    co_return sealTextNow(text);
}

QCoro::Task<std::optional<QString>> LocalCrypto::openText(std::optional<QString> value)
{
    co_return openTextNow(value);
}

QCoro::Task<std::optional<QJsonObject>> LocalCrypto::openJson(std::optional<QString> value)
{
    co_return openJsonNow(value);
}

QCoro::Task<void> LocalCrypto::reset()
{
    // Memory is cleared first, so the key is gone from this process even if the removal from the
    // store fails.
    _setKey(std::nullopt);
    co_await _storage.remove(QString::fromLatin1(kVaultKeyKey));
}

} // namespace quorvel

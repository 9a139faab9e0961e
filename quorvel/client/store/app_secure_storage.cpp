/*
 * Keeps secrets in the platform store, with a JSON file as the second home. While _fallbackOn is
 * false an operation tries the platform first; an exception sets the flag, and the same call
 * carries on with the in-memory map of the file. That map is loaded on first use through
 * fallbackMap(), and saveFallback() writes it out whole after a change. The file matters even
 * while the platform works, because an earlier run may have left values in it.
 */
#include "quorvel/client/store/app_secure_storage.h"

#include "quorvel/client/platform/app_paths.h"
#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel/client/platform/user_data_protection.h"
#include "quorvel_crypto/src/bytes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>

namespace quorvel {

namespace {

// All or nothing: {"a":"x","b":1} gives no map at all, not one with only "a". An empty object
// gives an empty map, which callers can tell apart from a failure.
std::optional<QMap<QString, QString>> mapFromJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    QMap<QString, QString> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// A missing, unreadable or unparsable file gives an empty map, so the caller cannot tell these
// cases apart and starts with no values.
QMap<QString, QString> loadFallbackFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    // The guard wipes the buffer on every way out, including the early return for plain JSON.
    const auto wipeBytes = qScopeGuard([&bytes] { crypto::wipe(bytes); });
    // A plain JSON object is read as it is (files written before protection, or where there is none).
    if (auto map = mapFromJson(bytes)) {
        return *map;
    }
    if (auto plain = unprotectForUser(bytes)) {
        const auto wipePlain = qScopeGuard([&plain] { crypto::wipe(*plain); });
        if (auto map = mapFromJson(*plain)) {
            return *map;
        }
    }
    return {};
}

// The values are secrets: each is wiped before the map lets go of it.
void wipeValues(QMap<QString, QString> &map)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        crypto::wipe(it.value());
    }
    map.clear();
}

// The written set covers only this process, so the fixed keys are added to reach entries stored by
// earlier runs. The set removes duplicates.
QStringList allKnownKeys(const QSet<QString> &written)
{
    QSet<QString> keys = written;
    for (const char *key : {kIdentitySeedKey, kVaultKeyKey, kSessionTokenKey, kAccountKey, kPassphraseSaltKey}) {
        keys.insert(QString::fromLatin1(key));
    }
    return keys.values();
}

} // namespace

AppSecureStorage::AppSecureStorage(std::unique_ptr<PlatformSecureStore> platform, QString supportDir)
    : _platform(std::move(platform)), _supportDir(std::move(supportDir))
{
}

AppSecureStorage::~AppSecureStorage()
{
    if (_fallback) {
        wipeValues(*_fallback);
    }
}

AppSecureStorage &AppSecureStorage::instance()
{
    // Built on the first call; C++ guarantees that concurrent first calls construct it once.
    static AppSecureStorage storage(std::make_unique<KeychainSecureStore>(), appSupportDir());
    return storage;
}

QString AppSecureStorage::fallbackPath() const
{
    return QDir(_supportDir).filePath(QString::fromLatin1(kFallbackFileName));
}

QCoro::Task<std::optional<QString>> AppSecureStorage::read(QString key)
{
    if (!_fallbackOn) {
        try {
            if (auto value = co_await _platform->read(key)) {
                co_return value;
            }
            // A locked keyring can refuse writes (which then went to the file in an earlier run) and still answer
            // reads with "not found"; the file's value is the one that was last stored.
            const auto &map = fallbackMap();
            if (auto it = map.constFind(key); it != map.cend()) {
                co_return *it;
            }
            co_return std::nullopt;
        } catch (const std::exception &error) {
            // Control then leaves the if block and the lookup below answers this same call from
            // the file.
            switchToFallback("secure storage read failed, using fallback: ", QString::fromUtf8(error.what()));
        }
    }
    const auto &map = fallbackMap();
    if (auto it = map.constFind(key); it != map.cend()) {
        co_return *it;
    }
    co_return std::nullopt;
}

QCoro::Task<void> AppSecureStorage::write(QString key, QString value)
{
    if (!_fallbackOn) {
        // The flag moves the clean-up out of the try block. A StorageError from dropFromFallback()
        // is also a std::exception and would otherwise be taken for a platform failure.
        bool stored = false;
        try {
            // Noted before the wait, so a clear() that runs while the write is pending, or after
            // it failed, still tries to remove this key.
            _platformKeys.insert(key);
            co_await _platform->write(key, value);
            stored = true;
        } catch (const std::exception &error) {
            switchToFallback("secure storage write failed, using fallback: ", QString::fromUtf8(error.what()));
        }
        if (stored) {
            // An older copy in the file would otherwise outlive this value (and a later delete).
            dropFromFallback(key);
            co_return;
        }
    }
    // For a new key this inserts an empty string, so a first store and a replacement take the same
    // path.
    QString &slot = fallbackMap()[key];
    crypto::wipe(slot);
    slot = value;
    crypto::wipe(value);
    saveFallback();
}

QCoro::Task<void> AppSecureStorage::remove(QString key)
{
    if (!_fallbackOn) {
        try {
            co_await _platform->remove(key);
        } catch (const std::exception &) {
            // A null prefix makes the switch without a log line.
            switchToFallback(nullptr, {});
        }
    }
    // Also on the platform path: reads consult the file when the platform answers "not found".
    dropFromFallback(key);
}

QCoro::Task<void> AppSecureStorage::clear()
{
    if (!_fallbackOn) {
        // The keys come as a separate list, so a write that adds to _platformKeys during a
        // suspension does not disturb this loop.
        for (const QString &key : allKnownKeys(_platformKeys)) {
            try {
                co_await _platform->remove(key);
            } catch (const std::exception &) {
                switchToFallback(nullptr, {});
                break;
            }
        }
    }
    if (_fallback) {
        wipeValues(*_fallback);
    }
    // An empty map, not an unset optional: with the optional unset, fallbackMap() would load the
    // old file again and saveFallback() would write the old values back.
    _fallback = QMap<QString, QString>{};
    saveFallback();
}

void AppSecureStorage::switchToFallback(const char *logPrefix, const QString &error)
{
    if (_fallbackOn) {
        return; // another operation switched while this one waited for the platform store
    }
    _fallbackOn = true;
    if (logPrefix) {
        qDebug().noquote() << QString::fromLatin1(logPrefix) + error;
    }
}

QMap<QString, QString> &AppSecureStorage::fallbackMap()
{
    // The optional tells "not loaded yet" from "loaded and empty", so a missing file is looked for
    // only once.
    if (!_fallback) {
        _fallback = loadFallbackFile(fallbackPath());
    }
    return *_fallback;
}

void AppSecureStorage::dropFromFallback(const QString &key)
{
    auto &map = fallbackMap();
    const auto found = map.find(key);
    const bool held = found != map.end();
    if (held) {
        crypto::wipe(found.value());
        map.erase(found);
    }
    // While the platform works, a key that the file does not hold leaves the file untouched, so
    // ordinary writes do not create one. In fallback mode the file is saved either way.
    if (held || _fallbackOn) {
        saveFallback();
    }
}

void AppSecureStorage::saveFallback()
{
    // Comes first because QSaveFile creates its temporary file in this folder.
    if (!makeOwnerOnlyFolder(_supportDir)) {
        throw StorageError(QStringLiteral("Could not create the folder %1").arg(_supportDir));
    }
    QJsonObject object;
    for (auto it = fallbackMap().cbegin(); it != fallbackMap().cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    QByteArray content = protectForUser(QJsonDocument(object).toJson(QJsonDocument::Compact));
    const auto wipeContent = qScopeGuard([&content] { crypto::wipe(content); });

    // Written beside the old file and renamed over it, so that a crash never leaves a half-written store.
    QSaveFile file(fallbackPath());
    if (!file.open(QIODevice::WriteOnly)) {
        throw StorageError(QStringLiteral("Could not save %1: %2").arg(fallbackPath(), file.errorString()));
    }
    // Set before any content is written, so the secrets do not reach the disk under wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure. Without a successful commit the temporary file is
    // discarded and the previous store stays in place.
    if (file.write(content) != content.size() || !file.commit()) {
        throw StorageError(QStringLiteral("Could not save %1: %2").arg(fallbackPath(), file.errorString()));
    }
}

} // namespace quorvel

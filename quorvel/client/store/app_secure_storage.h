#pragma once
// The string key-value store for the program's secrets. Values go to the platform's secure store; when that store
// fails, the process switches for the rest of its life to the file "secure_store.json" in the support folder
// (owner-only permissions, and protected for the user where the platform can do that).

#include "quorvel/client/platform/platform_secure_store.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {

// The keys of the secure store. Every value is a string.
inline constexpr char kIdentitySeedKey[] = "quorvel_identity_seed_v1";     // Base64 of the 32-byte identity seed
inline constexpr char kVaultKeyKey[] = "quorvel_vault_key_v1";             // Base64 of the 32-byte local key
inline constexpr char kSessionTokenKey[] = "quorvel_session_token_v1";     // the session's bearer token
inline constexpr char kAccountKey[] = "quorvel_account_v1";                // JSON text of the signed-in account
inline constexpr char kPassphraseSaltKey[] = "quorvel_passphrase_salt_v1"; // Base64 of the passphrase salt

inline constexpr char kFallbackFileName[] = "secure_store.json";

/// Saving the fallback file failed; the message carries the file system's reason.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class AppSecureStorage {
public:
    /// `supportDir` is the folder that holds the fallback file.
    AppSecureStorage(std::unique_ptr<PlatformSecureStore> platform, QString supportDir);
    ~AppSecureStorage();
    AppSecureStorage(const AppSecureStorage &) = delete;
    AppSecureStorage &operator=(const AppSecureStorage &) = delete;

    /// The process-wide store over QtKeychain and the application's support folder.
    static AppSecureStorage &instance();

    /// The value under `key`, or nothing. Never raises: a failing platform store hands over to the fallback file.
    QCoro::Task<std::optional<QString>> read(QString key);
    /// Raises StorageError only when the fallback file cannot be saved.
    QCoro::Task<void> write(QString key, QString value);
    /// Raises StorageError only when the fallback file cannot be saved.
    QCoro::Task<void> remove(QString key);
    /// Removes every key. Afterwards the fallback file exists and holds an empty object.
    QCoro::Task<void> clear();

    /// Whether this process has switched to the fallback file.
    bool usingFallback() const { return _fallbackOn; }
    QString fallbackPath() const;

private:
    void switchToFallback(const char *logPrefix, const QString &error);
    QMap<QString, QString> &fallbackMap();
    void saveFallback();
    void dropFromFallback(const QString &key);

    std::unique_ptr<PlatformSecureStore> _platform;
    QString _supportDir;
    bool _fallbackOn = false;
    std::optional<QMap<QString, QString>> _fallback; // loaded once, then kept
    QSet<QString> _platformKeys; // the platform store cannot list its entries; clear() removes these
};

} // namespace quorvel

#pragma once
// The platform's own store for secrets (Secret Service on Linux, Credential Manager on Windows, Keychain on Apple
// systems), reached through QtKeychain. Values are strings under string keys.

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace quorvel {

/// The platform store could not serve a request: no secret service, a locked or refusing keyring, an I/O error.
class PlatformStoreError : public std::runtime_error {
public:
    explicit PlatformStoreError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

/// What the secure storage needs from the platform. Every call raises PlatformStoreError when the store fails.
class PlatformSecureStore {
public:
    virtual ~PlatformSecureStore() = default;
    /// The value under `key`, or nothing when the store holds no such entry.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    /// Removing a key the store does not hold succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

/// The platform store through QtKeychain, with its default options, under one service name.
class KeychainSecureStore final : public PlatformSecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("quorvel"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString _service;
};

} // namespace quorvel

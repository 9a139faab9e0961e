#pragma once
// Browser sign-in channels: a browser shows a circle, a signed-in device approves it with the seed sealed to the
// browser's key. Failures raise StoreError.

#include <QByteArray>
#include <QString>

#include <optional>

class QSqlDatabase;

namespace quorvel::devserver {

/// A browser's waiting sign-in.
struct ScanChannel {
    QString id; // 32 lower-case hex characters
    QByteArray browserPublicKey;
    QString origin;
    QString userAgent;
    QString ip;
    QString approximateLocation;
    bool adminRequested = false;
    QString matchCode;
    qint64 expiresAtMs = 0;
    QString state; // "pending", "approved", "rejected"
    QString accountId;
    QByteArray sealedSeed;
    QByteArray signature;
};

class ScanStore {
public:
    /// Works on `db`, which its ServerStore keeps open for as long as this store lives.
    explicit ScanStore(QSqlDatabase &db) : _db(db) {}
    ScanStore(const ScanStore &) = delete;
    ScanStore &operator=(const ScanStore &) = delete;

    /// Keeps a new channel as the browser opened it; what a device answers comes with update().
    void insert(const ScanChannel &channel);
    std::optional<ScanChannel> byId(const QString &id);
    /// Writes the answer: state, account, sealed seed and signature (empty ones as NULL).
    void update(const ScanChannel &channel);
    /// Removes channels that expired before `atMs`, whatever their state; returns how many.
    int deleteExpiredBefore(qint64 atMs);
    int count();

private:
    QSqlDatabase &_db;
};

} // namespace quorvel::devserver

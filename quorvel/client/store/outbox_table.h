#pragma once
// The "outbox" table of the local database: submissions waiting to be sent, their payloads sealed under the local
// key, with how often sending failed and the last failure. Every call runs on the database's thread with its
// connection, inside whatever transaction the caller opened.

#include "quorvel/client/store/local_crypto.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <functional>

class QSqlDatabase;

namespace quorvel {

/// A submission waiting in the outbox.
struct OutgoingRecord {
    qint64 attempts = 0;
    QString id;
    QJsonObject payload; // the object to POST to /submit

    bool operator==(const OutgoingRecord &) const = default;
};

class OutboxTable {
public:
    static constexpr QLatin1StringView kName{"outbox"};
    static constexpr char kCreate[] = "CREATE TABLE outbox (id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
                                      "created_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
                                      "last_error TEXT)";

    /// Payloads are sealed and opened with `crypto`; `now` orders the queue (milliseconds since the Unix epoch).
    OutboxTable(const LocalCrypto &crypto, std::function<qint64()> now);

    /// Queues the payload sealed unless a submission with the same id is already queued. StateError without a
    /// local key.
    void add(const QSqlDatabase &db, const QString &id, const QJsonObject &payload) const;
    /// Oldest first. A payload that cannot be opened is deleted and skipped.
    QList<OutgoingRecord> pending(const QSqlDatabase &db) const;
    /// Counts one more failed attempt and keeps `message` as the last error.
    void markFailed(const QSqlDatabase &db, const QString &id, const QString &message) const;
    void remove(const QSqlDatabase &db, const QString &id) const;
    qint64 count(const QSqlDatabase &db) const;

private:
    const LocalCrypto &_crypto;
    std::function<qint64()> _now;
};

} // namespace quorvel

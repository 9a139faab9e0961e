#pragma once
// The "changes" table of the local database: stars, moves and deletions made while the service could not be
// reached, their requests sealed under the local key, kept in the order they were made until the service takes or
// refuses each. Every call runs on the database's thread with its connection, inside whatever transaction the
// caller opened.

#include "quorvel/client/store/local_crypto.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <functional>

class QSqlDatabase;

namespace quorvel {

/// A change to a message that the service has not confirmed yet: kept until the service takes it or refuses it.
struct PendingChange {
    static constexpr QLatin1StringView kFlags{"flags"};   // request {"seen"?, "flagged"?}
    static constexpr QLatin1StringView kMove{"move"};     // request {"folder"}
    static constexpr QLatin1StringView kDelete{"delete"}; // request {"permanent"}

    qint64 seq = 0; // the order the changes were made in
    QString messageId;
    QString kind;
    QJsonObject request;

    bool operator==(const PendingChange &) const = default;
};

class ChangesTable {
public:
    static constexpr QLatin1StringView kName{"changes"};
    // IF NOT EXISTS: before the table was a step of the versioned schema, the program created it beside version 2
    // on every open, so files still at version 2 may already hold it, with rows.
    static constexpr char kCreate[] = "CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "message_id TEXT NOT NULL, kind TEXT NOT NULL, request TEXT NOT NULL, "
                                      "created_at INTEGER NOT NULL)";

    /// Requests are sealed and opened with `crypto`; `now` stamps each change (milliseconds since the Unix epoch).
    ChangesTable(const LocalCrypto &crypto, std::function<qint64()> now);

    /// Records the change (its request sealed), folded into the message's earlier changes of the same kind and
    /// replacing those a deletion makes moot; it goes to the end of the order. Returns the row as stored (its order
    /// and merged request). Run it in a transaction: it deletes before it inserts.
    PendingChange add(const QSqlDatabase &db, PendingChange change) const;
    /// In the order they were made. A request that cannot be opened is deleted and skipped.
    QList<PendingChange> pending(const QSqlDatabase &db) const;
    void remove(const QSqlDatabase &db, qint64 seq) const;

private:
    QJsonObject mergedFlags(const QSqlDatabase &db, const PendingChange &change) const;

    const LocalCrypto &_crypto;
    std::function<qint64()> _now;
};

} // namespace quorvel

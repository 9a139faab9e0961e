#pragma once
// The "bodies" table of the local database: the most recently fetched message bodies, sealed under the local key,
// each stamped with when it was stored so the oldest go first. Every call runs on the database's thread with its
// connection, inside whatever transaction the caller opened.

#include "quorvel/client/store/local_crypto.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSqlDatabase;

namespace quorvel {

class BodiesTable {
public:
    static constexpr QLatin1StringView kName{"bodies"};
    static constexpr char kCreate[] =
        "CREATE TABLE bodies (id TEXT PRIMARY KEY, body BLOB NOT NULL, fetched_at INTEGER NOT NULL)";
    static constexpr int kMaxCached = 200;

    /// Bodies are sealed and opened with `crypto`; `now` stamps each one (milliseconds since the Unix epoch).
    BodiesTable(const LocalCrypto &crypto, std::function<qint64()> now);

    /// Stores the body sealed, replacing an earlier one of the same message. StateError without a local key.
    void cache(const QSqlDatabase &db, const QString &id, const QByteArray &bytes) const;
    /// The stored body, or nothing when there is none or it cannot be opened.
    std::optional<QByteArray> cached(const QSqlDatabase &db, const QString &id) const;
    /// Keeps only the kMaxCached most recently fetched bodies.
    void trim(const QSqlDatabase &db) const;
    /// The bodies of these messages; unknown ids change nothing.
    void remove(const QSqlDatabase &db, const QStringList &ids) const;
    void removeAll(const QSqlDatabase &db) const;

private:
    const LocalCrypto &_crypto;
    std::function<qint64()> _now;
};

} // namespace quorvel

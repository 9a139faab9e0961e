#pragma once
// The "unsent" table of the local database: messages the user sent that are not built into a submission yet (their
// large files may still be uploading), each kept whole and sealed under the local key, so that quitting or a crash
// before the submission exists loses nothing. Once the submission is built, the row moves to the outbox in one
// transaction. Every call runs on the database's thread with its connection, inside whatever transaction the caller
// opened.

#include "quorvel/client/store/local_crypto.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <functional>

class QSqlDatabase;

namespace quorvel {

/// A message waiting to be built: `draft` is its serialised form, opaque to the store.
struct UnsentRecord {
    QString id;
    QByteArray draft;

    bool operator==(const UnsentRecord &) const = default;
};

class UnsentTable {
public:
    static constexpr QLatin1StringView kName{"unsent"};
    static constexpr char kCreate[] =
        "CREATE TABLE unsent (id TEXT PRIMARY KEY, draft BLOB NOT NULL, created_at INTEGER NOT NULL)";

    /// Drafts are sealed and opened with `crypto`; `now` orders them (milliseconds since the Unix epoch).
    UnsentTable(const LocalCrypto &crypto, std::function<qint64()> now);

    /// Keeps the draft sealed; a row with the same id is replaced. StateError without a local key.
    void add(const QSqlDatabase &db, const QString &id, const QByteArray &draft) const;
    /// Oldest first. A row that cannot be opened is deleted and skipped.
    QList<UnsentRecord> all(const QSqlDatabase &db) const;
    void remove(const QSqlDatabase &db, const QString &id) const;

private:
    const LocalCrypto &_crypto;
    std::function<qint64()> _now;
};

} // namespace quorvel

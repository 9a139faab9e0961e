#include "quorvel/client/store/changes_table.h"

#include "quorvel/client/store/sql_support.h"

#include <QStringList>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

ChangesTable::ChangesTable(const LocalCrypto &crypto, std::function<qint64()> now)
    : _crypto(crypto), _now(std::move(now))
{
}

PendingChange ChangesTable::add(const QSqlDatabase &db, PendingChange change) const
{
    // One row per kind and message: a later star replaces an earlier one (their fields merged, the later winning),
    // a later move replaces an earlier move, and a deletion makes earlier moves moot (a permanent one, everything).
    QStringList superseded{change.kind};
    if (change.kind == PendingChange::kDelete) {
        superseded.append(PendingChange::kMove);
        if (change.request.value(u"permanent"_s).toBool()) {
            superseded.append(PendingChange::kFlags);
        }
    }
    if (change.kind == PendingChange::kFlags) {
        change.request = mergedFlags(db, change);
    }
    for (const QString &kind : std::as_const(superseded)) {
        exec(db, u"DELETE FROM changes WHERE message_id = ? AND kind = ?"_s, {change.messageId, kind});
    }
    const QSqlQuery insert =
        exec(db, u"INSERT INTO changes (message_id, kind, request, created_at) VALUES (?, ?, ?, ?)"_s,
             {change.messageId, change.kind, _crypto.sealTextNow(jsonText(change.request)), _now()});
    change.seq = insert.lastInsertId().toLongLong();
    return change;
}

// The message's earlier star requests with this one's fields laid over them; a request that cannot be opened
// adds nothing.
QJsonObject ChangesTable::mergedFlags(const QSqlDatabase &db, const PendingChange &change) const
{
    QSqlQuery rows =
        exec(db, u"SELECT request FROM changes WHERE message_id = ? AND kind = ?"_s, {change.messageId, change.kind});
    QJsonObject merged;
    while (rows.next()) {
        const QVariant request = rows.value(0);
        const QJsonObject earlier =
            _crypto.openJsonNow(request.isNull() ? std::nullopt : std::optional<QString>(request.toString()))
                .value_or(QJsonObject{});
        for (auto it = earlier.begin(); it != earlier.end(); ++it) {
            merged.insert(it.key(), it.value());
        }
    }
    for (auto it = change.request.begin(); it != change.request.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    return merged;
}

QList<PendingChange> ChangesTable::pending(const QSqlDatabase &db) const
{
    QList<PendingChange> changes;
    QList<qint64> unreadable;
    {
        QSqlQuery rows = exec(db, u"SELECT seq, message_id, kind, request FROM changes ORDER BY seq ASC"_s);
        const Row row(rows, {"seq", "message_id", "kind", "request"});
        while (rows.next()) {
            if (auto request = _crypto.openJsonNow(row.text("request"))) {
                changes.append(PendingChange{.seq = row.integer("seq"),
                                             .messageId = row.text("message_id").value_or(QString()),
                                             .kind = row.text("kind").value_or(QString()),
                                             .request = std::move(*request)});
            } else {
                unreadable.append(row.integer("seq"));
            }
        }
    }
    // Sealed under a key this device no longer has: it can never be carried out.
    for (const qint64 seq : std::as_const(unreadable)) {
        remove(db, seq);
    }
    return changes;
}

void ChangesTable::remove(const QSqlDatabase &db, qint64 seq) const
{
    exec(db, u"DELETE FROM changes WHERE seq = ?"_s, {seq});
}

} // namespace quorvel

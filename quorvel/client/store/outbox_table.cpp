/*
 * Keeps submissions queued by creation time until they are removed by id. A row starts with 0
 * attempts, and markFailed raises that number but leaves the row in place, so the next pending
 * returns it again. Reading can also write: pending deletes the rows it cannot open.
 */
#include "quorvel/client/store/outbox_table.h"

#include "quorvel/client/store/sql_support.h"

#include <QStringList>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

OutboxTable::OutboxTable(const LocalCrypto &crypto, std::function<qint64()> now)
    : _crypto(crypto), _now(std::move(now))
{
}

void OutboxTable::add(const QSqlDatabase &db, const QString &id, const QJsonObject &payload) const
{
    const QString sealed = _crypto.sealTextNow(jsonText(payload));
    // IGNORE leaves a queued row untouched when its id comes again: one with 3 failed attempts
    // keeps its first payload, its created_at and the 3.
    exec(db, u"INSERT OR IGNORE INTO outbox (id, payload, created_at, attempts) VALUES (?, ?, ?, 0)"_s,
         {id, sealed, _now()});
}

QList<OutgoingRecord> OutboxTable::pending(const QSqlDatabase &db) const
{
    QList<OutgoingRecord> records;
    // Collected here and deleted after the query's scope ends, so the table does not change under
    // the open read.
    QStringList unreadable;
    {
        QSqlQuery rows = exec(db, u"SELECT id, payload, attempts FROM outbox ORDER BY created_at ASC"_s);
        const Row row(rows, {"id", "payload", "attempts"});
        while (rows.next()) {
            const QString id = row.text("id").value_or(QString());
            if (auto payload = _crypto.openJsonNow(row.text("payload"))) {
                records.append(OutgoingRecord{.attempts = row.integer("attempts"), .id = id,
                                              .payload = std::move(*payload)});
            } else {
                unreadable.append(id);
            }
        }
    }
    // Sealed under a key this device no longer has: it can never be sent.
    for (const QString &id : std::as_const(unreadable)) {
        remove(db, id);
    }
    return records;
}

void OutboxTable::markFailed(const QSqlDatabase &db, const QString &id, const QString &message) const
{
    // The count is raised inside SQL, with no read beforehand; an unknown id matches no row.
    exec(db, u"UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?"_s, {message, id});
}

void OutboxTable::remove(const QSqlDatabase &db, const QString &id) const
{
    exec(db, u"DELETE FROM outbox WHERE id = ?"_s, {id});
}

qint64 OutboxTable::count(const QSqlDatabase &db) const
{
    QSqlQuery rows = exec(db, u"SELECT COUNT(*) AS n FROM outbox"_s);
    return rows.next() && !rows.value(0).isNull() ? rows.value(0).toLongLong() : 0;
}

} // namespace quorvel

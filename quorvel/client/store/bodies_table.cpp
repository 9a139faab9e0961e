/*
 * Keeps message bodies as sealed blobs, one row for each id. cache() does not limit the table by
 * itself; the caller has to run trim() to bring it back to size.
 */
#include "quorvel/client/store/bodies_table.h"

#include "quorvel/client/store/sql_support.h"

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

BodiesTable::BodiesTable(const LocalCrypto &crypto, std::function<qint64()> now)
    : _crypto(crypto), _now(std::move(now))
{
}

void BodiesTable::cache(const QSqlDatabase &db, const QString &id, const QByteArray &bytes) const
{
    const QByteArray sealed = _crypto.sealBytesNow(bytes);
    // Caching an id again replaces its row and its time stamp, so the body counts as newest for
    // trim().
    exec(db, u"INSERT OR REPLACE INTO bodies (id, body, fetched_at) VALUES (?, ?, ?)"_s, {id, sealed, _now()});
}

std::optional<QByteArray> BodiesTable::cached(const QSqlDatabase &db, const QString &id) const
{
    QSqlQuery rows = exec(db, u"SELECT body FROM bodies WHERE id = ? LIMIT 1"_s, {id});
    if (!rows.next()) {
        return std::nullopt;
    }
    // Sealed bodies are always written as blobs; anything else was not written here and cannot be one.
    const QVariant body = rows.value(0);
    if (body.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return _crypto.openBytesNow(body.toByteArray());
}

void BodiesTable::trim(const QSqlDatabase &db) const
{
    // With 203 rows the inner query picks the 200 newest and the other 3 are deleted; with 200 or
    // fewer nothing is.
    exec(db, u"DELETE FROM bodies WHERE id NOT IN (SELECT id FROM bodies ORDER BY fetched_at DESC LIMIT ?)"_s,
         {kMaxCached});
}

void BodiesTable::remove(const QSqlDatabase &db, const QStringList &ids) const
{
    if (ids.isEmpty()) {
        return;
    }
    // Prepared once and run again for each id, which also avoids building a list of placeholders
    // of varying length.
    QSqlQuery deleteBody = prepare(db, u"DELETE FROM bodies WHERE id = ?"_s);
    for (const QString &id : ids) {
        run(deleteBody, {id});
    }
}

void BodiesTable::removeAll(const QSqlDatabase &db) const
{
    exec(db, u"DELETE FROM bodies"_s);
}

} // namespace quorvel

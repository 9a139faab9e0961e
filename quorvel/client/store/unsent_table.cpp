/*
 * Stores drafts as sealed bytes and returns them opened, oldest first, until they are removed by
 * id. As reading also deletes the rows that cannot be opened, all needs a connection that may
 * write.
 */
#include "quorvel/client/store/unsent_table.h"

#include "quorvel/client/store/sql_support.h"

#include <QStringList>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

UnsentTable::UnsentTable(const LocalCrypto &crypto, std::function<qint64()> now)
    : _crypto(crypto), _now(std::move(now))
{
}

void UnsentTable::add(const QSqlDatabase &db, const QString &id, const QByteArray &draft) const
{
    const QByteArray sealed = _crypto.sealBytesNow(draft);
    // Saving an id again replaces the draft and its created_at, which moves it behind the drafts
    // already waiting.
    exec(db, u"INSERT OR REPLACE INTO unsent (id, draft, created_at) VALUES (?, ?, ?)"_s, {id, sealed, _now()});
}

QList<UnsentRecord> UnsentTable::all(const QSqlDatabase &db) const
{
    QList<UnsentRecord> records;
    QStringList unreadable;
    {
        // rowid settles ties between drafts stamped in the same millisecond.
        QSqlQuery rows = exec(db, u"SELECT id, draft FROM unsent ORDER BY created_at ASC, rowid ASC"_s);
        while (rows.next()) {
            const QString id = rows.value(0).toString();
            const QVariant sealed = rows.value(1);
            std::optional<QByteArray> draft;
            // Only a value stored as bytes goes to the crypto; text in this column counts as
            // unreadable, and its row is deleted below.
            if (sealed.typeId() == QMetaType::QByteArray) {
                draft = _crypto.openBytesNow(sealed.toByteArray());
            }
            if (draft) {
                records.append(UnsentRecord{id, std::move(*draft)});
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

void UnsentTable::remove(const QSqlDatabase &db, const QString &id) const
{
    exec(db, u"DELETE FROM unsent WHERE id = ?"_s, {id});
}

} // namespace quorvel

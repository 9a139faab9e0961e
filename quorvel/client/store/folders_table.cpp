/*
 * Saves folder counts through one prepared statement and reads them back, using the folder's wire
 * form as the row key in both directions.
 */
#include "quorvel/client/store/folders_table.h"

#include "quorvel/client/store/sql_support.h"

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

void FoldersTable::save(const QSqlDatabase &db, const QList<FolderCount> &counts)
{
    QSqlQuery insert = prepare(db, u"INSERT OR REPLACE INTO folders (name, total, unread) VALUES (?, ?, ?)"_s);
    // Folders that are not in the list keep their earlier rows, and a folder listed twice ends up
    // with its last count.
    for (const FolderCount &count : counts) {
        run(insert, {count.folder.wire(), count.total, count.unread});
    }
}

QList<FolderCount> FoldersTable::counts(const QSqlDatabase &db)
{
    QSqlQuery rows = exec(db, u"SELECT name, total, unread FROM folders"_s);
    const Row row(rows, {"name", "total", "unread"});
    QList<FolderCount> counts;
    while (rows.next()) {
        counts.append(FolderCount{
            .folder = MailFolder::fromWire(row.text("name").value_or(QString())),
            .total = row.integer("total"),
            .unread = row.integer("unread"),
        });
    }
    return counts;
}

} // namespace quorvel

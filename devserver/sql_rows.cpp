/*
 * Indexes the columns of an executed query by name once, then answers reads of the current row
 * through that index.
 */
#include "devserver/sql_rows.h"

#include "devserver/store_error.h"

#include <QJsonDocument>
#include <QSqlRecord>

#include <cstring>
#include <string>

namespace quorvel::devserver {

SqlRows::SqlRows(QSqlQuery query) : _query(std::move(query))
{
    const QSqlRecord record = _query.record();
    for (int i = 0; i < record.count(); ++i) {
        // A name that occurs twice keeps its last position, since insert replaces the earlier
        // entry.
        _columns.insert(record.fieldName(i).toUtf8(), i);
    }
}

bool SqlRows::next()
{
    return _query.next();
}

QVariant SqlRows::value(const char *column) const
{
    // The key borrows the caller's characters for this lookup, which avoids a copy.
    const auto found = _columns.constFind(QByteArray::fromRawData(column, qsizetype(std::strlen(column))));
    if (found == _columns.cend()) {
        throw StoreError("the result has no column " + std::string(column));
    }
    return _query.value(*found);
}

QJsonObject SqlRows::object(const char *column) const
{
    return QJsonDocument::fromJson(bytes(column)).object();
}

} // namespace quorvel::devserver

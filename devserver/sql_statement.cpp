/*
 * Prepares SQL in the constructor, gathers values through bind and hands the executed query to
 * SqlRows.
 */
#include "devserver/sql_statement.h"

#include "devserver/store_error.h"

#include <QSqlError>

namespace quorvel::devserver {

SqlStatement::SqlStatement(QSqlDatabase &db, const QString &sql) : _query(db)
{
    if (!_query.prepare(sql)) {
        throw StoreError("cannot prepare statement: " + _query.lastError().text().toStdString());
    }
}

SqlStatement &SqlStatement::bind(const QVariant &value)
{
    _query.addBindValue(value);
    return *this;
}

SqlRows SqlStatement::run()
{
    if (!_query.exec()) {
        throw StoreError("statement failed: " + _query.lastError().text().toStdString());
    }
    // Neither bind nor run may be called after this move, which gives the query to the rows.
    return SqlRows(std::move(_query));
}

QVariant notNullBlob(const QByteArray &bytes)
{
    // The test is isNull, not isEmpty, so an empty but non-null array passes through unchanged.
    return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes);
}

QVariant notNullText(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

} // namespace quorvel::devserver

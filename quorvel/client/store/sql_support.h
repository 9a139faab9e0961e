#pragma once
// The few SQL helpers every table of the local database uses: statements run with bound values, a transaction that
// is committed whole or rolled back, rows read by column name, and DatabaseError raised with SQLite's own text.
// Internal to the store: only the database and its tables include it.

#include "quorvel/client/store/database_error.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <optional>

namespace quorvel::sql {

[[noreturn]] inline void raise(const QSqlError &error)
{
    throw DatabaseError(error.text());
}

inline QSqlQuery prepare(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        raise(query.lastError());
    }
    return query;
}

/// Runs a prepared statement with `args` bound in order; a statement prepared once serves a whole batch.
inline void run(QSqlQuery &query, const QVariantList &args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        query.bindValue(static_cast<int>(i), args[i]);
    }
    if (!query.exec()) {
        raise(query.lastError());
    }
}

/// Prepares and runs one statement; its result is read from the query returned.
inline QSqlQuery exec(const QSqlDatabase &db, const QString &sql, const QVariantList &args = {})
{
    QSqlQuery query = prepare(db, sql);
    run(query, args);
    return query;
}

/// Runs `body` as one transaction: committed whole, or rolled back and rethrown.
template <typename Body>
void inTransaction(QSqlDatabase db, Body &&body)
{
    if (!db.transaction()) {
        raise(db.lastError());
    }
    try {
        body();
        if (!db.commit()) {
            raise(db.lastError());
        }
    } catch (...) {
        db.rollback();
        throw;
    }
}

/// JSON objects are stored as compact text.
inline QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// The current row of a result, read by column name. Columns are looked up by name once per result, not once per
/// row: the name lookup was a visible share of a 200-row listing.
class Row {
public:
    Row(const QSqlQuery &query, std::initializer_list<const char *> columns) : _query(query)
    {
        const QSqlRecord record = query.record();
        for (const char *column : columns) {
            _index.insert(QByteArray(column), record.indexOf(QString::fromLatin1(column)));
        }
    }
    /// Invalid for a column not named when the row was made or not in the result.
    QVariant value(const char *column) const
    {
        const int index = _index.value(QByteArray::fromRawData(column, qstrlen(column)), -1);
        return index < 0 ? QVariant() : _query.value(index);
    }
    /// NULL reads as 0.
    qint64 integer(const char *column) const
    {
        const QVariant v = value(column);
        return v.isNull() ? 0 : v.toLongLong();
    }
    std::optional<QString> text(const char *column) const
    {
        const QVariant v = value(column);
        if (v.isNull()) {
            return std::nullopt;
        }
        return v.toString();
    }
    /// A JSON column: NULL, or text that is not an object, reads as the empty object.
    QJsonObject object(const char *column) const
    {
        const QVariant v = value(column);
        return v.isNull() ? QJsonObject{} : QJsonDocument::fromJson(v.toByteArray()).object();
    }

private:
    const QSqlQuery &_query;
    QHash<QByteArray, int> _index;
};

} // namespace quorvel::sql

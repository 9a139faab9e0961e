#pragma once
// What a statement of the server's store answered, read by column name. A column is found by the name the SELECT
// gives it, never by its position, so adding or reordering columns in a SELECT cannot shift another field.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace quorvel::devserver {

class SqlRows {
public:
    /// Takes a query that has run.
    explicit SqlRows(QSqlQuery query);

    /// Moves to the next row; false after the last (and for statements that return none).
    bool next();

    /// The value of `column` in the current row: a null QVariant for SQL NULL. StoreError when the result has no
    /// column of that name, so a misspelled or missing column fails instead of reading as empty.
    QVariant value(const char *column) const;
    QString text(const char *column) const { return value(column).toString(); }
    QByteArray bytes(const char *column) const { return value(column).toByteArray(); }
    qint64 integer(const char *column) const { return value(column).toLongLong(); }
    bool flag(const char *column) const { return value(column).toBool(); }
    /// A column holding JSON text; anything but an object reads as the empty object.
    QJsonObject object(const char *column) const;

    /// Rows changed by an INSERT, UPDATE or DELETE.
    int rowsAffected() const { return _query.numRowsAffected(); }

private:
    QSqlQuery _query;
    // Column positions by name, read once per result rather than once per field.
    QHash<QByteArray, int> _columns;
};

} // namespace quorvel::devserver

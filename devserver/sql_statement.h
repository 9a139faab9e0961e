#pragma once
// One prepared statement of the server's store: its values bound in order, then run once. Every value is bound,
// never written into the SQL. Failures raise StoreError.

#include "devserver/sql_rows.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace quorvel::devserver {

class SqlStatement {
public:
    /// Prepares `sql` on `db`. StoreError when it does not prepare (a syntax error, a table or column that does not
    /// exist).
    SqlStatement(QSqlDatabase &db, const QString &sql);

    /// Binds the next `?`.
    SqlStatement &bind(const QVariant &value);

    /// Runs the statement, which is then spent: its rows move out to be read. StoreError when it fails.
    SqlRows run();

private:
    QSqlQuery _query;
};

/// A null QByteArray binds as NULL; columns declared NOT NULL want an empty blob instead.
QVariant notNullBlob(const QByteArray &bytes);

/// Likewise a null QString binds as NULL; a text that is merely absent is stored empty.
QVariant notNullText(const QString &value);

} // namespace quorvel::devserver

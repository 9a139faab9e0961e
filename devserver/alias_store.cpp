/*
 * Reads and writes the aliases table, turning rows into AliasRecord values and back. The lookups
 * share one column list and one row reader, and each result is copied into records before it is
 * returned. Nothing here checks for duplicates or ownership; callers do that before they insert or
 * remove.
 */
#include "devserver/alias_store.h"

#include "devserver/sql_statement.h"

namespace quorvel::devserver {

namespace {

// Serves both the SELECTs and the INSERT, so its order must match the bind calls in insert.
const QString kAliasColumns = QStringLiteral("id, account_id, address, local_part, domain, is_team");

AliasRecord readAlias(const SqlRows &row)
{
    // Columns are fetched by name, but the record is filled by position, so this order must follow
    // the fields of AliasRecord.
    return AliasRecord{row.text("id"),         row.text("account_id"), row.text("address"),
                       row.text("local_part"), row.text("domain"),     row.flag("is_team")};
}

QList<AliasRecord> readAliases(SqlRows &rows)
{
    QList<AliasRecord> out;
    while (rows.next()) {
        out << readAlias(rows);
    }
    return out;
}

} // namespace

QList<AliasRecord> AliasStore::ofAccount(const QString &accountId)
{
    // is_team sorts 0 before 1, which puts the account's own aliases first.
    SqlRows rows =
        SqlStatement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE account_id = ? ORDER BY is_team, address")
                              .arg(kAliasColumns))
            .bind(accountId)
            .run();
    return readAliases(rows);
}

QList<AliasRecord> AliasStore::byAddress(const QString &address)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE address = ?").arg(kAliasColumns))
                       .bind(address)
                       .run();
    return readAliases(rows);
}

std::optional<AliasRecord> AliasStore::byId(const QString &id)
{
    SqlRows rows =
        SqlStatement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE id = ?").arg(kAliasColumns)).bind(id).run();
    // The first next() moves onto the row; readAlias may run only after it succeeds.
    if (!rows.next()) {
        return std::nullopt;
    }
    return readAlias(rows);
}

void AliasStore::insert(const AliasRecord &a)
{
    SqlStatement(_db, QStringLiteral("INSERT INTO aliases (%1) VALUES (?, ?, ?, ?, ?, ?)").arg(kAliasColumns))
        .bind(a.id)
        .bind(a.accountId)
        .bind(a.address)
        .bind(a.localPart)
        .bind(a.domain)
        .bind(a.isTeam)
        .run();
}

void AliasStore::remove(const QString &id)
{
    // An id with no row deletes nothing and is not an error.
    SqlStatement(_db, QStringLiteral("DELETE FROM aliases WHERE id = ?")).bind(id).run();
}

} // namespace quorvel::devserver

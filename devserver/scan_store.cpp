/*
 * Maps sign-in channels to rows of scan_channels and back. A channel is inserted while unanswered,
 * looked up by id on each request, updated once its state changes, and purged some time after
 * expiry. The rows alone carry state between the browser's polls and the device's answer; neither
 * expiry nor state is judged here, so callers check both.
 */
#include "devserver/scan_store.h"

#include "devserver/sql_statement.h"

namespace quorvel::devserver {

// Leaves account_id, sealed_seed and signature out, so they stay NULL until update(). The notNull
// helpers matter because a null string or array would bind as NULL, which these columns refuse.
void ScanStore::insert(const ScanChannel &c)
{
    SqlStatement(_db, QStringLiteral("INSERT INTO scan_channels (id, browser_public_key, origin, user_agent, ip, "
                                     "location, admin_requested, match_code, expires_at, state) VALUES (?, ?, ?, ?, ?, "
                                     "?, ?, ?, ?, ?)"))
        .bind(c.id)
        .bind(notNullBlob(c.browserPublicKey))
        .bind(notNullText(c.origin))
        .bind(notNullText(c.userAgent))
        .bind(notNullText(c.ip))
        .bind(notNullText(c.approximateLocation))
        .bind(c.adminRequested)
        .bind(c.matchCode)
        .bind(c.expiresAtMs)
        .bind(c.state)
        .run();
}

// Expired and answered channels are returned too; nullopt means only that no row has this id.
std::optional<ScanChannel> ScanStore::byId(const QString &id)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT id, browser_public_key, origin, user_agent, ip, location, "
                                                    "admin_requested, match_code, expires_at, state, account_id, "
                                                    "sealed_seed, signature FROM scan_channels WHERE id = ?"))
                       .bind(id)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    ScanChannel c;
    c.id = rows.text("id");
    c.browserPublicKey = rows.bytes("browser_public_key");
    c.origin = rows.text("origin");
    c.userAgent = rows.text("user_agent");
    c.ip = rows.text("ip");
    c.approximateLocation = rows.text("location");
    c.adminRequested = rows.flag("admin_requested");
    c.matchCode = rows.text("match_code");
    c.expiresAtMs = rows.integer("expires_at");
    c.state = rows.text("state");
    c.accountId = rows.text("account_id");
    c.sealedSeed = rows.bytes("sealed_seed");
    c.signature = rows.bytes("signature");
    return c;
}

// Changes to other fields, such as origin or expiry, are not written. Clearing sealedSeed before
// the call erases the stored seed, as the poll does after handing it out.
void ScanStore::update(const ScanChannel &c)
{
    SqlStatement(_db, QStringLiteral("UPDATE scan_channels SET state = ?, account_id = ?, sealed_seed = ?, signature "
                                     "= ? WHERE id = ?"))
        .bind(c.state)
        .bind(c.accountId.isEmpty() ? QVariant() : QVariant(c.accountId))
        .bind(c.sealedSeed.isEmpty() ? QVariant() : QVariant(c.sealedSeed))
        .bind(c.signature.isEmpty() ? QVariant() : QVariant(c.signature))
        .bind(c.id)
        .run();
}

// The bound is exclusive: with atMs = 1000, a channel expiring at 1000 stays and one at 999 goes.
int ScanStore::deleteExpiredBefore(qint64 atMs)
{
    return SqlStatement(_db, QStringLiteral("DELETE FROM scan_channels WHERE expires_at < ?"))
        .bind(atMs)
        .run()
        .rowsAffected();
}

int ScanStore::count()
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT COUNT(*) AS total FROM scan_channels")).run();
    return rows.next() ? rows.value("total").toInt() : 0;
}

} // namespace quorvel::devserver

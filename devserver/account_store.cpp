/*
 * Keeps the development server's accounts and access tokens in two SQL tables, accounts and
 * tokens. Account rows are written from a record and read back into one through a shared column
 * list. Tokens go out to the caller in plain form but are stored and looked up by their SHA-256
 * hash, so the methods taking a token hash it first. Lookups return an empty optional when no row
 * matches, while updates and deletes that match nothing pass without a sign. Expiry times and
 * failed attempts are only recorded here; judging them is left to callers.
 */
#include "devserver/account_store.h"

#include "devserver/sql_statement.h"
#include "quorvel_crypto/src/bytes.h"

#include <QCryptographicHash>

namespace quorvel::devserver {

namespace {

// insert() binds its values in exactly this order, one for each of the 13 placeholders. A new
// column needs a name here, a placeholder and a bind there, and a line in readAccount(). Reading
// goes by name and does not depend on the order.
const QString kAccountColumns = QStringLiteral(
    "id, address, display_name, is_admin, quota_bytes, passphrase_salt, auth_key_hash, wrapped_seed, mail_public_key, "
    "signing_public_key, totp_secret, totp_last_step, created_at");

// Expects the rows to stand on a result already, so callers check next() first.
AccountRecord readAccount(const SqlRows &row)
{
    AccountRecord a;
    a.id = row.text("id");
    a.address = row.text("address");
    a.displayName = row.text("display_name");
    a.isAdmin = row.flag("is_admin");
    a.quotaBytes = row.integer("quota_bytes");
    a.passphraseSalt = row.bytes("passphrase_salt");
    a.authKeyHash = row.bytes("auth_key_hash");
    a.wrappedSeed = row.bytes("wrapped_seed");
    a.mailPublicKey = row.bytes("mail_public_key");
    a.signingPublicKey = row.bytes("signing_public_key");
    a.totpSecret = row.bytes("totp_secret");
    a.totpLastStep = row.integer("totp_last_step");
    a.createdAtMs = row.integer("created_at");
    return a;
}

// Unsalted on purpose of lookup: the same token must give the same hash for the WHERE clauses to
// find it.
QByteArray tokenHash(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Whatever is not a session is stored as "totp", and token() maps back the same way. A third kind
// would be read as totpPending unless both places change.
QString kindName(TokenKind kind)
{
    return kind == TokenKind::session ? QStringLiteral("session") : QStringLiteral("totp");
}

} // namespace

// An empty TOTP secret is stored as NULL; the other byte fields go through notNullBlob().
void AccountStore::insert(const AccountRecord &a)
{
    SqlStatement(_db, QStringLiteral("INSERT INTO accounts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                          .arg(kAccountColumns))
        .bind(a.id)
        .bind(a.address)
        .bind(a.displayName)
        .bind(a.isAdmin)
        .bind(a.quotaBytes)
        .bind(notNullBlob(a.passphraseSalt))
        .bind(notNullBlob(a.authKeyHash))
        .bind(notNullBlob(a.wrappedSeed))
        .bind(notNullBlob(a.mailPublicKey))
        .bind(notNullBlob(a.signingPublicKey))
        .bind(a.totpSecret.isEmpty() ? QVariant() : QVariant(a.totpSecret))
        .bind(a.totpLastStep)
        .bind(a.createdAtMs)
        .run();
}

// The address is compared as given; nothing here trims it or changes its case.
std::optional<AccountRecord> AccountStore::byAddress(const QString &address)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT %1 FROM accounts WHERE address = ?").arg(kAccountColumns))
                       .bind(address)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return readAccount(rows);
}

std::optional<AccountRecord> AccountStore::byId(const QString &id)
{
    SqlRows rows =
        SqlStatement(_db, QStringLiteral("SELECT %1 FROM accounts WHERE id = ?").arg(kAccountColumns)).bind(id).run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return readAccount(rows);
}

QList<AccountRecord> AccountStore::all()
{
    // The address breaks ties between accounts created in the same millisecond, so the order is
    // stable.
    SqlRows rows =
        SqlStatement(_db, QStringLiteral("SELECT %1 FROM accounts ORDER BY created_at, address").arg(kAccountColumns))
            .run();
    QList<AccountRecord> out;
    while (rows.next()) {
        out << readAccount(rows);
    }
    return out;
}

// Salt, key hash and wrapped seed change in one statement, so no reader finds a new salt beside an
// old hash. Tokens already issued are left alone; revokeAllTokens() is a separate call.
void AccountStore::updatePassphrase(const QString &accountId, const QByteArray &salt, const QByteArray &authKeyHash,
                                    const QByteArray &wrappedSeed)
{
    SqlStatement(_db, QStringLiteral("UPDATE accounts SET passphrase_salt = ?, auth_key_hash = ?, wrapped_seed = ? "
                                     "WHERE id = ?"))
        .bind(salt)
        .bind(authKeyHash)
        .bind(wrappedSeed)
        .bind(accountId)
        .run();
}

// Overwrites the stored step without comparing it with the old one.
void AccountStore::setTotpLastStep(const QString &accountId, qint64 step)
{
    SqlStatement(_db, QStringLiteral("UPDATE accounts SET totp_last_step = ? WHERE id = ?"))
        .bind(step)
        .bind(accountId)
        .run();
}

// 32 random bytes become 43 URL-safe characters once the single padding sign is dropped. Only the
// hash is stored, so the returned string is the one chance to hand the token out.
QString AccountStore::issueToken(const QString &accountId, TokenKind kind, qint64 expiresAtMs)
{
    const QString token = QString::fromLatin1(
        crypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    SqlStatement(_db, QStringLiteral("INSERT INTO tokens (token_hash, account_id, kind, expires_at) VALUES (?, ?, ?, "
                                     "?)"))
        .bind(tokenHash(token))
        .bind(accountId)
        .bind(kindName(kind))
        .bind(expiresAtMs)
        .run();
    return token;
}

// An expired token is still returned, with its expiry time, until it is revoked.
std::optional<TokenRecord> AccountStore::token(const QString &token)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT account_id, kind, expires_at, failed_attempts FROM tokens "
                                                    "WHERE token_hash = ?"))
                       .bind(tokenHash(token))
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return TokenRecord{rows.text("account_id"),
                       rows.text("kind") == QLatin1String("session") ? TokenKind::session : TokenKind::totpPending,
                       rows.integer("expires_at"), rows.value("failed_attempts").toInt()};
}

// The database does the adding, so there is no separate read whose value could be outdated.
// issueToken() does not set this column, so counting starts from the table's default.
void AccountStore::countFailedAttempt(const QString &token)
{
    SqlStatement(_db, QStringLiteral("UPDATE tokens SET failed_attempts = failed_attempts + 1 WHERE token_hash = ?"))
        .bind(tokenHash(token))
        .run();
}

void AccountStore::revokeToken(const QString &token)
{
    SqlStatement(_db, QStringLiteral("DELETE FROM tokens WHERE token_hash = ?")).bind(tokenHash(token)).run();
}

// Removes tokens of both kinds, so a sign-in still waiting for its TOTP step ends along with the
// sessions.
void AccountStore::revokeAllTokens(const QString &accountId)
{
    SqlStatement(_db, QStringLiteral("DELETE FROM tokens WHERE account_id = ?")).bind(accountId).run();
}

} // namespace quorvel::devserver

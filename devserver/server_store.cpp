#include "devserver/server_store.h"

#include "quorvel_crypto/src/bytes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace quorvel::devserver {

namespace {

const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, address TEXT NOT NULL UNIQUE, display_name TEXT NOT "
    "NULL, is_admin INTEGER NOT NULL, quota_bytes INTEGER NOT NULL, passphrase_salt BLOB NOT NULL, auth_key_hash BLOB "
    "NOT NULL, wrapped_seed BLOB NOT NULL, mail_public_key BLOB NOT NULL, signing_public_key BLOB NOT NULL, "
    "totp_secret BLOB, totp_last_step INTEGER NOT NULL DEFAULT -1, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens (token_hash BLOB PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id) "
    "ON DELETE CASCADE, kind TEXT NOT NULL, expires_at INTEGER NOT NULL, failed_attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id) ON "
    "DELETE CASCADE, folder TEXT NOT NULL, sealed_key BLOB NOT NULL, header_blob BLOB NOT NULL, body_blob BLOB NOT "
    "NULL, size_bytes INTEGER NOT NULL, received_at INTEGER NOT NULL, seen INTEGER NOT NULL, flagged INTEGER NOT NULL, "
    "answered INTEGER NOT NULL, draft INTEGER NOT NULL, auth_results TEXT NOT NULL, attachment_count INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS messages_by_folder ON messages (account_id, folder, received_at DESC, id DESC)",
    "CREATE TABLE IF NOT EXISTS attachments (message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE, "
    "idx INTEGER NOT NULL, blob BLOB NOT NULL, PRIMARY KEY (message_id, idx))",
    "CREATE TABLE IF NOT EXISTS aliases (id TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id) ON "
    "DELETE CASCADE, address TEXT NOT NULL, local_part TEXT NOT NULL, domain TEXT NOT NULL, is_team INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS aliases_by_address ON aliases (address)",
    "CREATE TABLE IF NOT EXISTS large_attachments (token TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES "
    "accounts(id) ON DELETE CASCADE, filename TEXT NOT NULL, content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
    "bytes BLOB NOT NULL, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scan_channels (id TEXT PRIMARY KEY, browser_public_key BLOB NOT NULL, origin TEXT NOT "
    "NULL, user_agent TEXT NOT NULL, ip TEXT NOT NULL, location TEXT NOT NULL, admin_requested INTEGER NOT NULL, "
    "match_code TEXT NOT NULL, expires_at INTEGER NOT NULL, state TEXT NOT NULL, account_id TEXT, sealed_seed BLOB, "
    "signature BLOB)",
    // What each submission answered, so that a retry of the same message gets the same answer.
    "CREATE TABLE IF NOT EXISTS submissions (message_id TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES "
    "accounts(id) ON DELETE CASCADE, content_hash BLOB NOT NULL, reply TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS relayed (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL, sender TEXT "
    "NOT NULL, recipient TEXT NOT NULL, size_bytes INTEGER NOT NULL, at INTEGER NOT NULL)",
};

QByteArray tokenHash(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

QString kindName(TokenKind kind)
{
    return kind == TokenKind::session ? QStringLiteral("session") : QStringLiteral("totp");
}

// A null QByteArray binds as NULL; columns declared NOT NULL want an empty blob instead.
QVariant blob(const QByteArray &bytes)
{
    return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes);
}

// Likewise a null QString binds as NULL; a text that is merely absent is stored empty.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

class Statement {
public:
    Statement(QSqlDatabase &db, const QString &sql) : _query(db)
    {
        if (!_query.prepare(sql)) {
            throw StoreError("cannot prepare statement: " + _query.lastError().text().toStdString());
        }
    }
    Statement &bind(const QVariant &value)
    {
        _query.addBindValue(value);
        return *this;
    }
    /// The statement is spent: its query moves out to be read.
    QSqlQuery run()
    {
        if (!_query.exec()) {
            throw StoreError("statement failed: " + _query.lastError().text().toStdString());
        }
        return std::move(_query);
    }

private:
    QSqlQuery _query;
};

AccountRecord readAccount(const QSqlQuery &q)
{
    AccountRecord a;
    a.id = q.value(0).toString();
    a.address = q.value(1).toString();
    a.displayName = q.value(2).toString();
    a.isAdmin = q.value(3).toBool();
    a.quotaBytes = q.value(4).toLongLong();
    a.passphraseSalt = q.value(5).toByteArray();
    a.authKeyHash = q.value(6).toByteArray();
    a.wrappedSeed = q.value(7).toByteArray();
    a.mailPublicKey = q.value(8).toByteArray();
    a.signingPublicKey = q.value(9).toByteArray();
    a.totpSecret = q.value(10).toByteArray();
    a.totpLastStep = q.value(11).toLongLong();
    a.createdAtMs = q.value(12).toLongLong();
    return a;
}

const QString kAccountColumns = QStringLiteral(
    "id, address, display_name, is_admin, quota_bytes, passphrase_salt, auth_key_hash, wrapped_seed, mail_public_key, "
    "signing_public_key, totp_secret, totp_last_step, created_at");

const QString kMessageColumns = QStringLiteral("id, account_id, folder, sealed_key, header_blob, size_bytes, "
                                               "received_at, seen, flagged, answered, draft, auth_results, "
                                               "attachment_count");

MessageRecord readMessage(const QSqlQuery &q)
{
    MessageRecord m;
    m.id = q.value(0).toString();
    m.accountId = q.value(1).toString();
    m.folder = q.value(2).toString();
    m.sealedKey = q.value(3).toByteArray();
    m.headerBlob = q.value(4).toByteArray();
    m.sizeBytes = q.value(5).toLongLong();
    m.receivedAtMs = q.value(6).toLongLong();
    m.seen = q.value(7).toBool();
    m.flagged = q.value(8).toBool();
    m.answered = q.value(9).toBool();
    m.draft = q.value(10).toBool();
    m.authResults = QJsonDocument::fromJson(q.value(11).toByteArray()).object();
    m.attachmentCount = q.value(12).toInt();
    return m;
}

AliasRecord readAlias(const QSqlQuery &q)
{
    return AliasRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                       q.value(3).toString(), q.value(4).toString(), q.value(5).toBool()};
}

const QString kAliasColumns = QStringLiteral("id, account_id, address, local_part, domain, is_team");

} // namespace

const QStringList &folderNames()
{
    static const QStringList names{QStringLiteral("inbox"),   QStringLiteral("sent"), QStringLiteral("drafts"),
                                   QStringLiteral("archive"), QStringLiteral("spam"), QStringLiteral("trash")};
    return names;
}

ServerStore::ServerStore(const QString &databasePath)
    : _connection(QStringLiteral("quorvel-devserver-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Owner-only whatever the umask: SQLite gives its journal files the mode of the database file.
    QFile file(databasePath);
    const bool ownerOnly = file.open(QIODevice::ReadWrite)
                           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    if (!ownerOnly) {
        throw StoreError("cannot create the server database " + databasePath.toStdString() + ": "
                         + file.errorString().toStdString());
    }
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        QFile journal(databasePath + QLatin1String(suffix));
        if (journal.exists()) {
            journal.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    _db.setDatabaseName(databasePath);
    if (!_db.open()) {
        const std::string reason = _db.lastError().text().toStdString();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connection);
        throw StoreError("cannot open the server database: " + reason);
    }
    Statement(_db, QStringLiteral("PRAGMA foreign_keys = ON")).run();
    Statement(_db, QStringLiteral("PRAGMA journal_mode = WAL")).run();
    for (const char *sql : kSchema) {
        Statement(_db, QString::fromLatin1(sql)).run();
    }
}

ServerStore::~ServerStore()
{
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connection);
}

ServerStore::Transaction::Transaction(ServerStore &store) : _store(store)
{
    if (!_store._db.transaction()) {
        throw StoreError("cannot begin a transaction");
    }
}

ServerStore::Transaction::~Transaction()
{
    if (!_done) {
        _store._db.rollback();
    }
}

void ServerStore::Transaction::commit()
{
    if (!_store._db.commit()) {
        throw StoreError("cannot commit: " + _store._db.lastError().text().toStdString());
    }
    _done = true;
}

QString ServerStore::newId()
{
    return crypto::toHex(crypto::randomBytes(12));
}

QByteArray ServerStore::setting(const QString &key)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT value FROM settings WHERE key = ?")).bind(key).run();
    return q.next() ? q.value(0).toByteArray() : QByteArray();
}

void ServerStore::setSetting(const QString &key, const QByteArray &value)
{
    Statement(_db, QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)")).bind(key).bind(blob(value)).run();
}

QByteArray ServerStore::serverSecret()
{
    const QByteArray existing = setting(QStringLiteral("server_secret"));
    if (!existing.isNull()) {
        return existing;
    }
    const QByteArray secret = crypto::randomBytes(32);
    setSetting(QStringLiteral("server_secret"), secret);
    return secret;
}

void ServerStore::insertAccount(const AccountRecord &a)
{
    Statement(_db, QStringLiteral("INSERT INTO accounts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(kAccountColumns))
        .bind(a.id)
        .bind(a.address)
        .bind(a.displayName)
        .bind(a.isAdmin)
        .bind(a.quotaBytes)
        .bind(blob(a.passphraseSalt))
        .bind(blob(a.authKeyHash))
        .bind(blob(a.wrappedSeed))
        .bind(blob(a.mailPublicKey))
        .bind(blob(a.signingPublicKey))
        .bind(a.totpSecret.isEmpty() ? QVariant() : QVariant(a.totpSecret))
        .bind(a.totpLastStep)
        .bind(a.createdAtMs)
        .run();
}

std::optional<AccountRecord> ServerStore::accountByAddress(const QString &address)
{
    QSqlQuery q =
        Statement(_db, QStringLiteral("SELECT %1 FROM accounts WHERE address = ?").arg(kAccountColumns)).bind(address).run();
    if (!q.next()) {
        return std::nullopt;
    }
    return readAccount(q);
}

std::optional<AccountRecord> ServerStore::accountById(const QString &id)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT %1 FROM accounts WHERE id = ?").arg(kAccountColumns)).bind(id).run();
    if (!q.next()) {
        return std::nullopt;
    }
    return readAccount(q);
}

QList<AccountRecord> ServerStore::accounts()
{
    QSqlQuery q =
        Statement(_db, QStringLiteral("SELECT %1 FROM accounts ORDER BY created_at, address").arg(kAccountColumns)).run();
    QList<AccountRecord> out;
    while (q.next()) {
        out << readAccount(q);
    }
    return out;
}

void ServerStore::updatePassphrase(const QString &accountId, const QByteArray &salt, const QByteArray &authKeyHash,
                                   const QByteArray &wrappedSeed)
{
    Statement(_db, QStringLiteral("UPDATE accounts SET passphrase_salt = ?, auth_key_hash = ?, wrapped_seed = ? WHERE "
                                  "id = ?"))
        .bind(salt)
        .bind(authKeyHash)
        .bind(wrappedSeed)
        .bind(accountId)
        .run();
}

void ServerStore::setTotpLastStep(const QString &accountId, qint64 step)
{
    Statement(_db, QStringLiteral("UPDATE accounts SET totp_last_step = ? WHERE id = ?")).bind(step).bind(accountId).run();
}

QString ServerStore::issueToken(const QString &accountId, TokenKind kind, qint64 expiresAtMs)
{
    const QString token = QString::fromLatin1(
        crypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    Statement(_db, QStringLiteral("INSERT INTO tokens (token_hash, account_id, kind, expires_at) VALUES (?, ?, ?, ?)"))
        .bind(tokenHash(token))
        .bind(accountId)
        .bind(kindName(kind))
        .bind(expiresAtMs)
        .run();
    return token;
}

std::optional<TokenRecord> ServerStore::token(const QString &token)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT account_id, kind, expires_at, failed_attempts FROM tokens "
                                                 "WHERE token_hash = ?"))
                       .bind(tokenHash(token))
                       .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return TokenRecord{q.value(0).toString(),
                       q.value(1).toString() == QLatin1String("session") ? TokenKind::session : TokenKind::totpPending,
                       q.value(2).toLongLong(), q.value(3).toInt()};
}

void ServerStore::countFailedAttempt(const QString &token)
{
    Statement(_db, QStringLiteral("UPDATE tokens SET failed_attempts = failed_attempts + 1 WHERE token_hash = ?"))
        .bind(tokenHash(token))
        .run();
}

void ServerStore::revokeToken(const QString &token)
{
    Statement(_db, QStringLiteral("DELETE FROM tokens WHERE token_hash = ?")).bind(tokenHash(token)).run();
}

void ServerStore::revokeAllTokens(const QString &accountId)
{
    Statement(_db, QStringLiteral("DELETE FROM tokens WHERE account_id = ?")).bind(accountId).run();
}

void ServerStore::insertMessage(const MessageRecord &m, const QList<QByteArray> &attachments)
{
    Statement(_db, QStringLiteral("INSERT INTO messages (id, account_id, folder, sealed_key, header_blob, body_blob, "
                                  "size_bytes, received_at, seen, flagged, answered, draft, auth_results, "
                                  "attachment_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .bind(m.id)
        .bind(m.accountId)
        .bind(m.folder)
        .bind(blob(m.sealedKey))
        .bind(blob(m.headerBlob))
        .bind(blob(m.bodyBlob))
        .bind(m.sizeBytes)
        .bind(m.receivedAtMs)
        .bind(m.seen)
        .bind(m.flagged)
        .bind(m.answered)
        .bind(m.draft)
        .bind(QString::fromUtf8(QJsonDocument(m.authResults).toJson(QJsonDocument::Compact)))
        .bind(int(attachments.size()))
        .run();
    for (int i = 0; i < attachments.size(); ++i) {
        Statement(_db, QStringLiteral("INSERT INTO attachments (message_id, idx, blob) VALUES (?, ?, ?)"))
            .bind(m.id)
            .bind(i)
            .bind(blob(attachments[i]))
            .run();
    }
}

bool ServerStore::messageExists(const QString &id)
{
    return Statement(_db, QStringLiteral("SELECT 1 FROM messages WHERE id = ?")).bind(id).run().next();
}

QList<MessageRecord> ServerStore::listMessages(const QString &accountId, const QString &folder, int limit,
                                               const std::optional<ListCursor> &cursor)
{
    QString sql = QStringLiteral("SELECT %1 FROM messages WHERE account_id = ? AND folder = ?").arg(kMessageColumns);
    if (cursor) {
        sql += QStringLiteral(" AND (received_at < ? OR (received_at = ? AND id < ?))");
    }
    sql += QStringLiteral(" ORDER BY received_at DESC, id DESC LIMIT ?");
    Statement statement(_db, sql);
    statement.bind(accountId).bind(folder);
    if (cursor) {
        statement.bind(cursor->receivedAtMs).bind(cursor->receivedAtMs).bind(cursor->id);
    }
    QSqlQuery q = statement.bind(limit).run();
    QList<MessageRecord> out;
    while (q.next()) {
        out << readMessage(q);
    }
    return out;
}

std::optional<MessageRecord> ServerStore::message(const QString &accountId, const QString &id)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT %1 FROM messages WHERE account_id = ? AND id = ?")
                                      .arg(kMessageColumns))
                       .bind(accountId)
                       .bind(id)
                       .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return readMessage(q);
}

std::optional<QByteArray> ServerStore::body(const QString &accountId, const QString &id)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT body_blob FROM messages WHERE account_id = ? AND id = ?"))
                       .bind(accountId)
                       .bind(id)
                       .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return q.value(0).toByteArray();
}

std::optional<QByteArray> ServerStore::attachment(const QString &accountId, const QString &id, int index)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT a.blob FROM attachments a JOIN messages m ON m.id = "
                                                 "a.message_id WHERE m.account_id = ? AND m.id = ? AND a.idx = ?"))
                       .bind(accountId)
                       .bind(id)
                       .bind(index)
                       .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return q.value(0).toByteArray();
}

void ServerStore::setFlags(const QString &accountId, const QString &id, std::optional<bool> seen,
                           std::optional<bool> flagged)
{
    if (seen) {
        Statement(_db, QStringLiteral("UPDATE messages SET seen = ? WHERE account_id = ? AND id = ?"))
            .bind(*seen)
            .bind(accountId)
            .bind(id)
            .run();
    }
    if (flagged) {
        Statement(_db, QStringLiteral("UPDATE messages SET flagged = ? WHERE account_id = ? AND id = ?"))
            .bind(*flagged)
            .bind(accountId)
            .bind(id)
            .run();
    }
}

void ServerStore::moveMessage(const QString &accountId, const QString &id, const QString &folder)
{
    Statement(_db, QStringLiteral("UPDATE messages SET folder = ? WHERE account_id = ? AND id = ?"))
        .bind(folder)
        .bind(accountId)
        .bind(id)
        .run();
}

void ServerStore::deleteMessage(const QString &accountId, const QString &id)
{
    Statement(_db, QStringLiteral("DELETE FROM messages WHERE account_id = ? AND id = ?")).bind(accountId).bind(id).run();
}

QList<FolderTotals> ServerStore::folderTotals(const QString &accountId)
{
    QList<FolderTotals> out;
    for (const QString &folder : folderNames()) {
        out << FolderTotals{folder, 0, 0};
    }
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT folder, COUNT(*), SUM(CASE WHEN seen THEN 0 ELSE 1 END) FROM "
                                                 "messages WHERE account_id = ? GROUP BY folder"))
                       .bind(accountId)
                       .run();
    while (q.next()) {
        for (FolderTotals &totals : out) {
            if (totals.folder == q.value(0).toString()) {
                totals.total = q.value(1).toLongLong();
                totals.unread = q.value(2).toLongLong();
            }
        }
    }
    return out;
}

qint64 ServerStore::usedBytes(const QString &accountId)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT (SELECT COALESCE(SUM(size_bytes), 0) FROM messages WHERE "
                                                 "account_id = ?) + (SELECT COALESCE(SUM(size_bytes), 0) FROM "
                                                 "large_attachments WHERE account_id = ?)"))
                       .bind(accountId)
                       .bind(accountId)
                       .run();
    return q.next() ? q.value(0).toLongLong() : 0;
}

QList<AliasRecord> ServerStore::aliasesOf(const QString &accountId)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE account_id = ? ORDER BY is_team, "
                                                 "address")
                                      .arg(kAliasColumns))
                       .bind(accountId)
                       .run();
    QList<AliasRecord> out;
    while (q.next()) {
        out << readAlias(q);
    }
    return out;
}

QList<AliasRecord> ServerStore::aliasesByAddress(const QString &address)
{
    QSqlQuery q =
        Statement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE address = ?").arg(kAliasColumns)).bind(address).run();
    QList<AliasRecord> out;
    while (q.next()) {
        out << readAlias(q);
    }
    return out;
}

std::optional<AliasRecord> ServerStore::alias(const QString &id)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT %1 FROM aliases WHERE id = ?").arg(kAliasColumns)).bind(id).run();
    if (!q.next()) {
        return std::nullopt;
    }
    return readAlias(q);
}

void ServerStore::insertAlias(const AliasRecord &a)
{
    Statement(_db, QStringLiteral("INSERT INTO aliases (%1) VALUES (?, ?, ?, ?, ?, ?)").arg(kAliasColumns))
        .bind(a.id)
        .bind(a.accountId)
        .bind(a.address)
        .bind(a.localPart)
        .bind(a.domain)
        .bind(a.isTeam)
        .run();
}

void ServerStore::deleteAlias(const QString &id)
{
    Statement(_db, QStringLiteral("DELETE FROM aliases WHERE id = ?")).bind(id).run();
}

void ServerStore::insertLargeAttachment(const LargeAttachmentRecord &a)
{
    // The bytes live in a file of their own; the column that held them before stays, empty.
    Statement(_db, QStringLiteral("INSERT INTO large_attachments (token, account_id, filename, content_type, "
                                  "size_bytes, bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"))
        .bind(a.token)
        .bind(a.accountId)
        .bind(a.filename)
        .bind(a.contentType)
        .bind(a.sizeBytes)
        .bind(blob(QByteArray()))
        .bind(a.createdAtMs)
        .run();
}

std::optional<LargeAttachmentRecord> ServerStore::largeAttachment(const QString &token)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT token, account_id, filename, content_type, size_bytes, "
                                                 "created_at FROM large_attachments WHERE token = ?"))
                       .bind(token)
                       .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return LargeAttachmentRecord{q.value(0).toString(), q.value(1).toString(),  q.value(2).toString(),
                                 q.value(3).toString(), q.value(4).toLongLong(), q.value(5).toLongLong()};
}

QByteArray ServerStore::largeAttachmentBlob(const QString &token)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT bytes FROM large_attachments WHERE token = ?")).bind(token).run();
    return q.next() ? q.value(0).toByteArray() : QByteArray();
}

QSet<QString> ServerStore::largeAttachmentTokens()
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT token FROM large_attachments")).run();
    QSet<QString> out;
    while (q.next()) {
        out.insert(q.value(0).toString());
    }
    return out;
}

void ServerStore::deleteLargeAttachment(const QString &token)
{
    Statement(_db, QStringLiteral("DELETE FROM large_attachments WHERE token = ?")).bind(token).run();
}

void ServerStore::insertScanChannel(const ScanChannel &c)
{
    Statement(_db, QStringLiteral("INSERT INTO scan_channels (id, browser_public_key, origin, user_agent, ip, location, "
                                  "admin_requested, match_code, expires_at, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .bind(c.id)
        .bind(blob(c.browserPublicKey))
        .bind(text(c.origin))
        .bind(text(c.userAgent))
        .bind(text(c.ip))
        .bind(text(c.approximateLocation))
        .bind(c.adminRequested)
        .bind(c.matchCode)
        .bind(c.expiresAtMs)
        .bind(c.state)
        .run();
}

std::optional<ScanChannel> ServerStore::scanChannel(const QString &id)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT id, browser_public_key, origin, user_agent, ip, location, "
                                                "admin_requested, match_code, expires_at, state, account_id, "
                                                "sealed_seed, signature FROM scan_channels WHERE id = ?"))
                      .bind(id)
                      .run();
    if (!q.next()) {
        return std::nullopt;
    }
    ScanChannel c;
    c.id = q.value(0).toString();
    c.browserPublicKey = q.value(1).toByteArray();
    c.origin = q.value(2).toString();
    c.userAgent = q.value(3).toString();
    c.ip = q.value(4).toString();
    c.approximateLocation = q.value(5).toString();
    c.adminRequested = q.value(6).toBool();
    c.matchCode = q.value(7).toString();
    c.expiresAtMs = q.value(8).toLongLong();
    c.state = q.value(9).toString();
    c.accountId = q.value(10).toString();
    c.sealedSeed = q.value(11).toByteArray();
    c.signature = q.value(12).toByteArray();
    return c;
}

void ServerStore::updateScanChannel(const ScanChannel &c)
{
    Statement(_db, QStringLiteral("UPDATE scan_channels SET state = ?, account_id = ?, sealed_seed = ?, signature = ? "
                                  "WHERE id = ?"))
        .bind(c.state)
        .bind(c.accountId.isEmpty() ? QVariant() : QVariant(c.accountId))
        .bind(c.sealedSeed.isEmpty() ? QVariant() : QVariant(c.sealedSeed))
        .bind(c.signature.isEmpty() ? QVariant() : QVariant(c.signature))
        .bind(c.id)
        .run();
}

int ServerStore::deleteScanChannelsExpiredBefore(qint64 atMs)
{
    QSqlQuery q = Statement(_db, QStringLiteral("DELETE FROM scan_channels WHERE expires_at < ?")).bind(atMs).run();
    return q.numRowsAffected();
}

int ServerStore::scanChannelCount()
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT COUNT(*) FROM scan_channels")).run();
    return q.next() ? q.value(0).toInt() : 0;
}

std::optional<SubmissionRecord> ServerStore::submission(const QString &messageId)
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT message_id, account_id, content_hash, reply FROM submissions "
                                                "WHERE message_id = ?"))
                      .bind(messageId)
                      .run();
    if (!q.next()) {
        return std::nullopt;
    }
    return SubmissionRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toByteArray(),
                            QJsonDocument::fromJson(q.value(3).toByteArray()).object()};
}

void ServerStore::insertSubmission(const SubmissionRecord &submission, qint64 atMs)
{
    Statement(_db, QStringLiteral("INSERT INTO submissions (message_id, account_id, content_hash, reply, at) VALUES "
                                  "(?, ?, ?, ?, ?)"))
        .bind(submission.messageId)
        .bind(submission.accountId)
        .bind(blob(submission.contentHash))
        .bind(QString::fromUtf8(QJsonDocument(submission.reply).toJson(QJsonDocument::Compact)))
        .bind(atMs)
        .run();
}

void ServerStore::recordRelayed(const QString &accountId, const QString &sender, const QString &recipient,
                                qint64 sizeBytes, qint64 atMs)
{
    Statement(_db, QStringLiteral("INSERT INTO relayed (account_id, sender, recipient, size_bytes, at) VALUES (?, ?, ?, "
                                  "?, ?)"))
        .bind(accountId)
        .bind(sender)
        .bind(recipient)
        .bind(sizeBytes)
        .bind(atMs)
        .run();
}

int ServerStore::relayedCount()
{
    QSqlQuery q = Statement(_db, QStringLiteral("SELECT COUNT(*) FROM relayed")).run();
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace quorvel::devserver

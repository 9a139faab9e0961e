/*
 * Opens one SQLite connection, prepares its tables and lends that connection to the four area
 * stores. They all hold a reference to the same _db, so a Transaction opened here covers
 * statements from each of them. Construction order matters: file modes are set first, then the
 * connection is opened, foreign keys are switched on, the tables are created and finally the
 * stores are built. Settings live in a key/value table, which also keeps the server secret.
 */
#include "devserver/server_store.h"

#include "devserver/account_store.h"
#include "devserver/alias_store.h"
#include "devserver/mail_store.h"
#include "devserver/scan_store.h"
#include "devserver/sql_statement.h"
#include "quorvel_crypto/src/bytes.h"

#include <QFile>
#include <QSqlError>
#include <QUuid>

namespace quorvel::devserver {

namespace {

// Run in full at every start, so each statement must be harmless when its object exists. IF NOT
// EXISTS leaves an existing table as it is: a column added here does not reach a database file
// created earlier. Deleting an account cascades to its messages and through them to their
// attachments, but scan_channels and relayed hold account_id without a reference, so their rows
// stay.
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

} // namespace

// The random suffix gives each store its own connection name; Qt replaces a connection when
// another is added under the same name.
ServerStore::ServerStore(const QString &databasePath)
    : _connection(QStringLiteral("quorvel-devserver-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Owner-only whatever the umask: SQLite gives its journal files the mode of the database file.
    QFile file(databasePath);
    // ReadWrite creates a missing file, and SQLite accepts an empty file as a new database. This
    // way the mode is set before any data is written.
    const bool ownerOnly = file.open(QIODevice::ReadWrite)
                           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Must come before SQLite opens the file: on POSIX systems, closing any descriptor of a file
    // drops the locks the process holds on it.
    file.close();
    if (!ownerOnly) {
        throw StoreError("cannot create the server database " + databasePath.toStdString() + ": "
                         + file.errorString().toStdString());
    }
    // Files left by an earlier run keep the mode they had, so they are narrowed here as well.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        QFile journal(databasePath + QLatin1String(suffix));
        if (journal.exists()) {
            journal.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    _db.setDatabaseName(databasePath);
    if (!_db.open()) {
        // The error text is copied first because the handle is dropped next. Qt wants no
        // QSqlDatabase object still using a connection when removeDatabase() is called.
        const std::string reason = _db.lastError().text().toStdString();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connection);
        throw StoreError("cannot open the server database: " + reason);
    }
    // SQLite applies this setting per connection, and without it the ON DELETE CASCADE clauses
    // would do nothing. It also has no effect inside a transaction, so it stays ahead of any.
    SqlStatement(_db, QStringLiteral("PRAGMA foreign_keys = ON")).run();
    SqlStatement(_db, QStringLiteral("PRAGMA journal_mode = WAL")).run();
    for (const char *sql : kSchema) {
        SqlStatement(_db, QString::fromLatin1(sql)).run();
    }
    // Built last, so that the tables exist before a store can run a query.
    _accounts = std::make_unique<AccountStore>(_db);
    _mail = std::make_unique<MailStore>(_db);
    _aliases = std::make_unique<AliasStore>(_db);
    _scanChannels = std::make_unique<ScanStore>(_db);
}

// The member handle is replaced with an empty one before the name is removed, since Qt would
// otherwise report the connection as still in use. The stores are destroyed after this body, when
// the database is already closed, so their destructors must not run queries.
ServerStore::~ServerStore()
{
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_connection);
}

// SQLite allows one open transaction per connection, so a second scope throws here. Its destructor
// then never runs, and the outer scope is not rolled back by it.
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

// _done is set only after success; when the commit fails, the exception leaves the scope open and
// the destructor rolls back.
void ServerStore::Transaction::commit()
{
    if (!_store._db.commit()) {
        throw StoreError("cannot commit: " + _store._db.lastError().text().toStdString());
    }
    _done = true;
}

// Nothing checks for an id already in use; uniqueness rests on the 96 random bits.
QString ServerStore::newId()
{
    return crypto::toHex(crypto::randomBytes(12));
}

QByteArray ServerStore::setting(const QString &key)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT value FROM settings WHERE key = ?")).bind(key).run();
    return rows.next() ? rows.bytes("value") : QByteArray();
}

void ServerStore::setSetting(const QString &key, const QByteArray &value)
{
    SqlStatement(_db, QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)"))
        .bind(key)
        .bind(notNullBlob(value))
        .run();
}

// Relies on setting() returning a null array when the row is absent. Once stored, the same bytes
// come back after every restart; if the row is deleted, the next call draws a different secret.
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

} // namespace quorvel::devserver

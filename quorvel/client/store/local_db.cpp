#include "quorvel/client/store/local_db.h"

#include "quorvel/client/platform/app_paths.h"
#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/errors.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>
#include <QVariant>

#include <atomic>

namespace quorvel {

namespace {

using namespace Qt::StringLiterals;

// Version 1, as first shipped. Later versions are steps applied on top, so new and upgraded files end up alike.
const char *const kSchemaV1[] = {
    "CREATE TABLE messages (id TEXT PRIMARY KEY, folder TEXT NOT NULL, sealed_key TEXT NOT NULL, "
    "header_blob TEXT NOT NULL, size_bytes INTEGER NOT NULL, received_at INTEGER NOT NULL, flags TEXT NOT NULL, "
    "auth_results TEXT NOT NULL, header_json TEXT, sort_date INTEGER NOT NULL, synced_at INTEGER NOT NULL)",
    "CREATE INDEX messages_folder_date ON messages (folder, sort_date DESC)",
    "CREATE TABLE bodies (id TEXT PRIMARY KEY, body BLOB NOT NULL, fetched_at INTEGER NOT NULL)",
    "CREATE TABLE folders (name TEXT PRIMARY KEY, total INTEGER NOT NULL, unread INTEGER NOT NULL)",
    "CREATE TABLE outbox (id TEXT PRIMARY KEY, payload TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)",
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
const char kSchemaV2Step[] = "ALTER TABLE messages ADD COLUMN attachment_count INTEGER NOT NULL DEFAULT 0";
// Changes made while the service could not be reached. Added beside the versioned schema (the version stays 2),
// so a file written here still opens wherever version 2 is read; such a reader just never sees the table.
const char kChangesTable[] = "CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                             "message_id TEXT NOT NULL, kind TEXT NOT NULL, request TEXT NOT NULL, "
                             "created_at INTEGER NOT NULL)";

[[noreturn]] void raise(const QSqlError &error)
{
    throw DatabaseError(error.text());
}

QSqlQuery prepare(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        raise(query.lastError());
    }
    return query;
}

void run(QSqlQuery &query, const QVariantList &args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        query.bindValue(static_cast<int>(i), args[i]);
    }
    if (!query.exec()) {
        raise(query.lastError());
    }
}

QSqlQuery exec(const QSqlDatabase &db, const QString &sql, const QVariantList &args = {})
{
    QSqlQuery query = prepare(db, sql);
    run(query, args);
    return query;
}

// Runs `body` as one transaction: committed whole, or rolled back and rethrown.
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

QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

// Columns are looked up by name once per result, not once per row: the name lookup was a visible share of a
// 200-row listing.
class Row {
public:
    Row(const QSqlQuery &query, std::initializer_list<const char *> columns) : _query(query)
    {
        const QSqlRecord record = query.record();
        for (const char *column : columns) {
            _index.insert(QByteArray(column), record.indexOf(QString::fromLatin1(column)));
        }
    }
    QVariant value(const char *column) const
    {
        const int index = _index.value(QByteArray::fromRawData(column, qstrlen(column)), -1);
        return index < 0 ? QVariant() : _query.value(index);
    }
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
    // A JSON column of the envelope: NULL, or text that is not an object, reads as the empty object.
    QJsonObject object(const char *column) const
    {
        const QVariant v = value(column);
        return v.isNull() ? QJsonObject{} : QJsonDocument::fromJson(v.toByteArray()).object();
    }

private:
    const QSqlQuery &_query;
    QHash<QByteArray, int> _index;
};

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

MessageHeader placeholderHeader(qint64 receivedAtMs)
{
    MessageHeader header;
    header.subject = u"(not yet opened)"_s;
    header.date = receivedAtMs;
    return header;
}

qint64 epochMs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

LocalDb::LocalDb(LocalCrypto &crypto, QString folder, Clock clock)
    : _crypto(crypto), _folder(std::move(folder)), _clock(std::move(clock)), _thread(std::make_unique<QThreadPool>())
{
    static std::atomic<int> counter{0};
    _connection = u"quorvel-local-db-%1"_s.arg(counter.fetch_add(1));
    // One thread that never expires: the connection belongs to the thread that opened it, and operations run in
    // the order they were asked for.
    _thread->setMaxThreadCount(1);
    _thread->setExpiryTimeout(-1);
    _thread->setObjectName(u"quorvel-local-db"_s);
}

LocalDb::~LocalDb()
{
    _lifetime.reset(); // coroutines still waiting on this database are not resumed into it
    close();
}

void LocalDb::close()
{
    // Whatever is queued finishes first; then the connection closes on its own thread.
    _thread->start([connection = _connection] {
        if (QSqlDatabase::contains(connection)) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    });
    _thread->waitForDone();
    _open = false;
}

LocalDb &LocalDb::instance()
{
    // Never destroyed: at exit Qt's registry of SQL connections is gone before function statics are, and closing
    // through it then crashes. The program closes it before it leaves main (close()).
    static LocalDb *const db = new LocalDb(LocalCrypto::instance(), appSupportDir());
    return *db;
}

QString LocalDb::filePath() const
{
    return QDir(_folder).filePath(QString::fromLatin1(kDatabaseFileName));
}

qint64 LocalDb::now() const
{
    return _clock ? _clock() : QDateTime::currentMSecsSinceEpoch();
}

void LocalDb::requireOpen() const
{
    if (!_open) {
        throw StateError(u"The local store is not open."_s);
    }
}

template <typename Work>
auto LocalDb::_onDbThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return onWorkerFor(_lifetime, std::move(work), _thread.get());
}

QCoro::Task<void> LocalDb::init()
{
    if (_open) {
        co_return;
    }
    co_await _crypto.ensureReady();
    if (_open) { // another init finished while this one waited
        co_return;
    }
    QCoro::Task<void> opening = _onDbThread([this] { open(); });
    co_await opening;
    _open = true;
}

void LocalDb::open()
{
    if (QSqlDatabase::contains(_connection) && QSqlDatabase::database(_connection, false).isOpen()) {
        return; // opened by an init that was asked for at the same time
    }
    if (!makeOwnerOnlyFolder(_folder)) {
        throw DatabaseError(u"Could not create the folder %1"_s.arg(_folder));
    }
    // SQLite creates its journal, write-ahead log and shared-memory files with the database file's own mode
    // (regardless of the umask), so a database file that is 0600 before SQLite first opens it keeps all of them
    // owner-only. Side files left by an earlier version are narrowed too.
    if (!prepareOwnerOnlyFile(filePath())) {
        throw DatabaseError(u"Could not create %1"_s.arg(filePath()));
    }
    for (const QString &suffix : {u"-journal"_s, u"-wal"_s, u"-shm"_s}) {
        restrictToOwner(filePath() + suffix);
    }
    QSqlDatabase db = QSqlDatabase::contains(_connection) ? QSqlDatabase::database(_connection, false)
                                                           : QSqlDatabase::addDatabase(u"QSQLITE"_s, _connection);
    db.setDatabaseName(filePath());
    if (!db.open()) {
        raise(db.lastError());
    }
    try {
        exec(db, u"PRAGMA foreign_keys = ON"_s);
        // Deleted mail leaves no readable remains in the file; the default depends on how SQLite was built.
        exec(db, u"PRAGMA secure_delete = ON"_s);
        QSqlQuery version = exec(db, u"PRAGMA user_version"_s);
        const int current = version.next() ? version.value(0).toInt() : 0;
        version.finish();
        if (current < kSchemaVersion) {
            inTransaction(db, [&] {
                if (current < 1) {
                    for (const char *statement : kSchemaV1) {
                        exec(db, QString::fromLatin1(statement));
                    }
                }
                exec(db, QString::fromLatin1(kSchemaV2Step));
                exec(db, u"PRAGMA user_version = %1"_s.arg(kSchemaVersion));
            });
        }
        exec(db, QString::fromLatin1(kChangesTable));
    } catch (...) {
        db.close();
        throw;
    }
}

QList<QVariant> LocalDb::sealHeadersNow(const QList<MailEnvelope> &envelopes,
                                        const QHash<QString, MessageHeader> &headers) const
{
    QList<QVariant> sealed;
    sealed.reserve(envelopes.size());
    for (const MailEnvelope &envelope : envelopes) {
        const auto header = headers.constFind(envelope.id);
        sealed.append(header == headers.cend() ? nullText()
                                               : QVariant(_crypto.sealTextNow(QString::fromUtf8(header->toJsonText()))));
    }
    return sealed;
}

void LocalDb::writeEnvelopesNow(const QSqlDatabase &db, const QList<MailEnvelope> &envelopes,
                                const QHash<QString, MessageHeader> &headers, const QList<QVariant> &sealedHeaders) const
{
    if (envelopes.isEmpty()) {
        return;
    }
    const qint64 syncedAt = now();
    QSqlQuery insert =
        prepare(db, u"INSERT OR REPLACE INTO messages (id, folder, sealed_key, header_blob, size_bytes, received_at, "
                    "flags, auth_results, header_json, sort_date, synced_at, attachment_count) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const MailEnvelope &envelope = envelopes[i];
        const qint64 receivedAt = epochMs(envelope.receivedAt);
        const auto header = headers.constFind(envelope.id);
        const qint64 sortDate = header != headers.cend() && header->date >= 1 ? header->date : receivedAt;
        run(insert, {envelope.id, envelope.folder.wire(), envelope.sealedKey, envelope.headerBlob, envelope.sizeBytes,
                     receivedAt, QString::fromUtf8(envelope.flags.toJsonText()),
                     QString::fromUtf8(envelope.authResults.toJsonText()), sealedHeaders[i], sortDate, syncedAt,
                     envelope.attachmentCount});
    }
}

void LocalDb::retainOnlyNow(const QSqlDatabase &db, MailFolder folder, const QSet<QString> &ids) const
{
    QStringList stale;
    {
        QSqlQuery rows = exec(db, u"SELECT id FROM messages WHERE folder = ?"_s, {folder.wire()});
        while (rows.next()) {
            const QString id = rows.value(0).toString();
            if (!ids.contains(id)) {
                stale.append(id);
            }
        }
    }
    if (stale.isEmpty()) {
        return;
    }
    QSqlQuery deleteMessage = prepare(db, u"DELETE FROM messages WHERE id = ?"_s);
    QSqlQuery deleteBody = prepare(db, u"DELETE FROM bodies WHERE id = ?"_s);
    for (const QString &id : stale) {
        run(deleteMessage, {id});
        run(deleteBody, {id});
    }
}

QList<MailEntry> LocalDb::entriesInNow(const QSqlDatabase &db, MailFolder folder,
                                       const QHash<QString, MailEntry> &known) const
{
    if (!known.isEmpty()) {
        // Entries just written are not read back whole: only the folder's order is read, and when every listed
        // entry is one of them, that is the listing.
        QSqlQuery order = exec(db, u"SELECT id, received_at FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
                               {folder.wire(), kMaxListedEntries});
        QList<MailEntry> entries;
        entries.reserve(known.size());
        bool complete = true;
        while (order.next()) {
            const auto given = known.constFind(order.value(0).toString());
            if (given == known.cend()) {
                complete = false;
                break;
            }
            MailEntry entry = *given;
            entry.envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(order.value(1).toLongLong());
            entries.append(std::move(entry));
        }
        if (complete) {
            return entries;
        }
    }
    QSqlQuery rows = exec(db, u"SELECT * FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
                          {folder.wire(), kMaxListedEntries});
    const Row row(rows, {"id", "folder", "sealed_key", "header_blob", "size_bytes", "received_at", "flags",
                         "auth_results", "header_json", "attachment_count"});
    QList<MailEntry> entries;
    while (rows.next()) {
        MailEntry entry;
        MailEnvelope &envelope = entry.envelope;
        const qint64 receivedAt = row.integer("received_at");
        envelope.id = row.text("id").value_or(QString());
        envelope.folder = MailFolder::fromWire(row.text("folder").value_or(QString()));
        envelope.sealedKey = row.text("sealed_key").value_or(QString());
        envelope.headerBlob = row.text("header_blob").value_or(QString());
        envelope.sizeBytes = row.integer("size_bytes");
        envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(receivedAt);
        envelope.flags = MessageFlags::fromJson(row.object("flags"));
        envelope.authResults = AuthResults::fromJson(row.object("auth_results"));
        envelope.attachmentCount = row.integer("attachment_count");

        std::optional<MessageHeader> header;
        if (const auto given = known.constFind(envelope.id); given != known.cend()) {
            header = given->header;
        } else if (const auto json = _crypto.openJsonNow(row.text("header_json"))) {
            try {
                header = MessageHeader::fromJson(*json);
            } catch (const FormatError &) {
                // A damaged header reads like one that could not be opened; the listing itself still works.
            }
        }
        if (header) {
            entry.header = std::move(*header);
        } else {
            entry.header = placeholderHeader(receivedAt);
            entry.decryptError = u"not-decrypted"_s;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QCoro::Task<void> LocalDb::upsertEnvelopes(QList<MailEnvelope> envelopes, QHash<QString, MessageHeader> headers)
{
    if (envelopes.isEmpty()) {
        co_return;
    }
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        // Sealed before the transaction starts, so a missing key fails before anything is written.
        const QList<QVariant> sealed = sealHeadersNow(envelopes, headers);
        const QSqlDatabase db = QSqlDatabase::database(_connection, false);
        inTransaction(db, [&] { writeEnvelopesNow(db, envelopes, headers, sealed); });
    });
    co_await work;
}

QCoro::Task<QList<MailEntry>> LocalDb::entriesIn(MailFolder folder)
{
    requireOpen();
    QCoro::Task<QList<MailEntry>> work = _onDbThread([=, this]() -> QList<MailEntry> {
        return entriesInNow(QSqlDatabase::database(_connection, false), folder, {});
    });
    co_return co_await work;
}

QCoro::Task<QList<MailEntry>> LocalDb::storeListing(MailFolder folder, QList<MailEnvelope> envelopes,
                                                    QHash<QString, MessageHeader> headers,
                                                    std::optional<QSet<QString>> retain)
{
    requireOpen();
    QCoro::Task<QList<MailEntry>> work = _onDbThread([=, this]() -> QList<MailEntry> {
        const QList<QVariant> sealed = sealHeadersNow(envelopes, headers);
        const QSqlDatabase db = QSqlDatabase::database(_connection, false);
        QList<MailEntry> entries;
        inTransaction(db, [&] {
            writeEnvelopesNow(db, envelopes, headers, sealed);
            if (retain) {
                retainOnlyNow(db, folder, *retain);
            }
            // What was just written, with its header opened, need not be read back.
            QHash<QString, MailEntry> written;
            written.reserve(envelopes.size());
            for (const MailEnvelope &envelope : envelopes) {
                if (const auto header = headers.constFind(envelope.id); header != headers.cend()) {
                    written.insert(envelope.id, MailEntry{envelope, *header, std::nullopt});
                }
            }
            entries = entriesInNow(db, folder, written);
        });
        return entries;
    });
    co_return co_await work;
}

QCoro::Task<QSet<QString>> LocalDb::seenIdsIn(MailFolder folder)
{
    requireOpen();
    QCoro::Task<QSet<QString>> work = _onDbThread([=, this]() -> QSet<QString> {
        QSqlQuery rows = exec(QSqlDatabase::database(_connection, false),
                              u"SELECT id, flags FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
                              {folder.wire(), kMaxListedEntries});
        const Row row(rows, {"id", "flags"});
        QSet<QString> seen;
        while (rows.next()) {
            if (MessageFlags::fromJson(row.object("flags")).seen) {
                seen.insert(row.text("id").value_or(QString()));
            }
        }
        return seen;
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::retainOnly(MailFolder folder, QSet<QString> ids)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() {
        const QSqlDatabase db = QSqlDatabase::database(_connection, false);
        inTransaction(db, [&] { retainOnlyNow(db, folder, ids); });
    });
    co_await work;
}

QCoro::Task<void> LocalDb::cacheBody(QString id, QByteArray bytes)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        const QByteArray sealed = _crypto.sealBytesNow(bytes);
        exec(QSqlDatabase::database(_connection, false),
             u"INSERT OR REPLACE INTO bodies (id, body, fetched_at) VALUES (?, ?, ?)"_s, {id, sealed, now()});
    });
    co_await work;
}

QCoro::Task<std::optional<QByteArray>> LocalDb::cachedBody(QString id)
{
    requireOpen();
    QCoro::Task<std::optional<QByteArray>> work = _onDbThread([=, this]() mutable -> std::optional<QByteArray> {
        QSqlQuery rows =
            exec(QSqlDatabase::database(_connection, false), u"SELECT body FROM bodies WHERE id = ? LIMIT 1"_s, {id});
        if (!rows.next()) {
            return std::nullopt;
        }
        const QVariant body = rows.value(0);
        if (body.typeId() != QMetaType::QByteArray) {
            return std::nullopt;
        }
        return _crypto.openBytesNow(body.toByteArray());
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::trimBodies()
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false),
             u"DELETE FROM bodies WHERE id NOT IN (SELECT id FROM bodies ORDER BY fetched_at DESC LIMIT ?)"_s,
             {kMaxCachedBodies});
    });
    co_await work;
}

QCoro::Task<void> LocalDb::clearBodies()
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false), u"DELETE FROM bodies"_s);
    });
    co_await work;
}

QCoro::Task<void> LocalDb::setFlags(QString id, MessageFlags flags)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false), u"UPDATE messages SET flags = ? WHERE id = ?"_s,
             {QString::fromUtf8(flags.toJsonText()), id});
    });
    co_await work;
}

QCoro::Task<void> LocalDb::moveMessage(QString id, MailFolder folder)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false), u"UPDATE messages SET folder = ? WHERE id = ?"_s,
             {folder.wire(), id});
    });
    co_await work;
}

QCoro::Task<void> LocalDb::deleteMessage(QString id)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        exec(db, u"DELETE FROM messages WHERE id = ?"_s, {id});
        exec(db, u"DELETE FROM bodies WHERE id = ?"_s, {id});
    });
    co_await work;
}

QCoro::Task<void> LocalDb::saveFolderCounts(QList<FolderCount> counts)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        inTransaction(db, [&] {
            QSqlQuery insert = prepare(db, u"INSERT OR REPLACE INTO folders (name, total, unread) VALUES (?, ?, ?)"_s);
            for (const FolderCount &count : counts) {
                run(insert, {count.folder.wire(), count.total, count.unread});
            }
        });
    });
    co_await work;
}

QCoro::Task<QList<FolderCount>> LocalDb::folderCounts()
{
    requireOpen();
    QCoro::Task<QList<FolderCount>> work = _onDbThread([=, this]() mutable -> QList<FolderCount> {
        QSqlQuery rows = exec(QSqlDatabase::database(_connection, false), u"SELECT name, total, unread FROM folders"_s);
        const Row row(rows, {"name", "total", "unread"});
        QList<FolderCount> counts;
        while (rows.next()) {
            counts.append(FolderCount{
                .folder = MailFolder::fromWire(row.text("name").value_or(QString())),
                .total = row.integer("total"),
                .unread = row.integer("unread"),
            });
        }
        return counts;
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::addOutgoing(QString id, QJsonObject payload)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        const QString sealed = _crypto.sealTextNow(jsonText(payload));
        exec(QSqlDatabase::database(_connection, false),
             u"INSERT OR IGNORE INTO outbox (id, payload, created_at, attempts) VALUES (?, ?, ?, 0)"_s,
             {id, sealed, now()});
    });
    co_await work;
}

QCoro::Task<QList<OutgoingRecord>> LocalDb::pendingOutgoing()
{
    requireOpen();
    QCoro::Task<QList<OutgoingRecord>> work = _onDbThread([=, this]() mutable -> QList<OutgoingRecord> {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        QList<OutgoingRecord> records;
        QStringList unreadable;
        {
            QSqlQuery rows = exec(db, u"SELECT id, payload, attempts FROM outbox ORDER BY created_at ASC"_s);
            const Row row(rows, {"id", "payload", "attempts"});
            while (rows.next()) {
                const QString id = row.text("id").value_or(QString());
                if (auto payload = _crypto.openJsonNow(row.text("payload"))) {
                    records.append(OutgoingRecord{.attempts = row.integer("attempts"), .id = id,
                                                  .payload = std::move(*payload)});
                } else {
                    unreadable.append(id);
                }
            }
        }
        // Sealed under a key this device no longer has: it can never be sent.
        for (const QString &id : unreadable) {
            exec(db, u"DELETE FROM outbox WHERE id = ?"_s, {id});
        }
        return records;
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::markOutgoingFailed(QString id, QString message)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false),
             u"UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?"_s, {message, id});
    });
    co_await work;
}

QCoro::Task<void> LocalDb::removeOutgoing(QString id)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false), u"DELETE FROM outbox WHERE id = ?"_s, {id});
    });
    co_await work;
}

QCoro::Task<PendingChange> LocalDb::addChange(PendingChange change)
{
    requireOpen();
    QCoro::Task<PendingChange> work = _onDbThread([=, this]() mutable -> PendingChange {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        // One row per kind and message: a later star replaces an earlier one (their fields merged, the later winning),
        // a later move replaces an earlier move, and a deletion makes earlier moves moot (a permanent one, everything).
        QStringList superseded{change.kind};
        if (change.kind == PendingChange::kDelete) {
            superseded.append(PendingChange::kMove);
            if (change.request.value(u"permanent"_s).toBool()) {
                superseded.append(PendingChange::kFlags);
            }
        }
        inTransaction(db, [&] {
            if (change.kind == PendingChange::kFlags) {
                QSqlQuery rows = exec(db, u"SELECT request FROM changes WHERE message_id = ? AND kind = ?"_s,
                                      {change.messageId, change.kind});
                QJsonObject merged;
                while (rows.next()) {
                    const QJsonObject earlier =
                        _crypto.openJsonNow(rows.value(0).isNull() ? std::nullopt
                                                                   : std::optional<QString>(rows.value(0).toString()))
                            .value_or(QJsonObject{});
                    for (auto it = earlier.begin(); it != earlier.end(); ++it) {
                        merged.insert(it.key(), it.value());
                    }
                }
                for (auto it = change.request.begin(); it != change.request.end(); ++it) {
                    merged.insert(it.key(), it.value());
                }
                change.request = merged;
            }
            for (const QString &kind : std::as_const(superseded)) {
                exec(db, u"DELETE FROM changes WHERE message_id = ? AND kind = ?"_s, {change.messageId, kind});
            }
            const QSqlQuery insert =
                exec(db, u"INSERT INTO changes (message_id, kind, request, created_at) VALUES (?, ?, ?, ?)"_s,
                     {change.messageId, change.kind, _crypto.sealTextNow(jsonText(change.request)), now()});
            change.seq = insert.lastInsertId().toLongLong();
        });
        return change;
    });
    co_return co_await work;
}

QCoro::Task<QList<PendingChange>> LocalDb::pendingChanges()
{
    requireOpen();
    QCoro::Task<QList<PendingChange>> work = _onDbThread([=, this]() mutable -> QList<PendingChange> {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        QList<PendingChange> changes;
        QList<qint64> unreadable;
        {
            QSqlQuery rows = exec(db, u"SELECT seq, message_id, kind, request FROM changes ORDER BY seq ASC"_s);
            const Row row(rows, {"seq", "message_id", "kind", "request"});
            while (rows.next()) {
                if (auto request = _crypto.openJsonNow(row.text("request"))) {
                    changes.append(PendingChange{.seq = row.integer("seq"),
                                                 .messageId = row.text("message_id").value_or(QString()),
                                                 .kind = row.text("kind").value_or(QString()),
                                                 .request = std::move(*request)});
                } else {
                    unreadable.append(row.integer("seq"));
                }
            }
        }
        // Sealed under a key this device no longer has: it can never be carried out.
        for (const qint64 seq : std::as_const(unreadable)) {
            exec(db, u"DELETE FROM changes WHERE seq = ?"_s, {seq});
        }
        return changes;
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::removeChange(qint64 seq)
{
    requireOpen();
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        exec(QSqlDatabase::database(_connection, false), u"DELETE FROM changes WHERE seq = ?"_s, {seq});
    });
    co_await work;
}

QCoro::Task<qint64> LocalDb::outboxCount()
{
    requireOpen();
    QCoro::Task<qint64> work = _onDbThread([=, this]() mutable -> qint64 {
        QSqlQuery rows = exec(QSqlDatabase::database(_connection, false), u"SELECT COUNT(*) AS n FROM outbox"_s);
        return rows.next() && !rows.value(0).isNull() ? rows.value(0).toLongLong() : 0;
    });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::clear()
{
    if (!_open) {
        co_return;
    }
    QCoro::Task<void> work = _onDbThread([=, this]() mutable {
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        inTransaction(db, [&] {
            for (const char *table : {"messages", "bodies", "folders", "outbox", "meta", "changes"}) {
                exec(db, u"DELETE FROM %1"_s.arg(QLatin1StringView(table)));
            }
        });
    });
    co_await work;
}

} // namespace quorvel

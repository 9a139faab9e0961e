/*
 * Runs the local store's operations on one dedicated thread that owns the SQLite connection and
 * hands their results back through coroutines. init() loads the key, then opens and migrates the
 * file on that thread; until it has finished, operations that go through _withConnection() throw
 * StateError. Such a method copies its arguments into a closure, queues it and awaits the result,
 * leaving the SQL to the table objects. Changes that must land together, such as a message and its
 * cached body, share one transaction opened here.
 */
#include "quorvel/client/store/local_db.h"

#include "quorvel/client/platform/app_paths.h"
#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel/client/store/folders_table.h"
#include "quorvel/client/store/meta_table.h"
#include "quorvel/client/store/sql_support.h"
#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/errors.h"

#include <QDateTime>
#include <QDir>
#include <QThreadPool>

#include <atomic>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

namespace {

// Each version of the schema is a step on top of the one before, applied in order from the version the file
// holds, so new and upgraded files end up alike. A step once shipped never changes: files already took it.
void migrate(const QSqlDatabase &db, int current)
{
    // A new file reports version 0 and takes all four steps; a file at version 2 skips the first
    // two and gains only the changes and unsent tables.
    if (current < 1) {
        for (const char *statement : MessagesTable::kCreate) {
            exec(db, QString::fromLatin1(statement));
        }
        for (const char *statement : {BodiesTable::kCreate, FoldersTable::kCreate, OutboxTable::kCreate,
                                      MetaTable::kCreate}) {
            exec(db, QString::fromLatin1(statement));
        }
    }
    if (current < 2) {
        exec(db, QString::fromLatin1(MessagesTable::kAddAttachmentCount));
    }
    if (current < 3) {
        exec(db, QString::fromLatin1(ChangesTable::kCreate));
    }
    if (current < 4) {
        exec(db, QString::fromLatin1(UnsentTable::kCreate));
    }
    exec(db, u"PRAGMA user_version = %1"_s.arg(LocalDb::kSchemaVersion));
}

} // namespace

LocalDb::LocalDb(LocalCrypto &crypto, QString folder, Clock clock)
    : _crypto(crypto), _folder(std::move(folder)), _clock(std::move(clock)), _thread(std::make_unique<QThreadPool>()),
      _messages(crypto, [this] { return now(); }), _bodies(crypto, [this] { return now(); }),
      _outbox(crypto, [this] { return now(); }), _changes(crypto, [this] { return now(); }),
      _unsent(crypto, [this] { return now(); })
{
    // Qt keeps connections in a process-wide registry by name, so each instance needs its own: the
    // first gets "quorvel-local-db-0", the next "quorvel-local-db-1".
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

// Blocks the calling thread until the queue is empty. It may be called more than once, as happens
// when the destructor follows an explicit close(): the second time the connection is no longer
// registered and the task does nothing.
void LocalDb::close()
{
    // Whatever is queued finishes first; then the connection closes on its own thread.
    _thread->start([connection = _connection] {
        if (QSqlDatabase::contains(connection)) {
            // The handle is a temporary that is gone by the end of this statement;
            // removeDatabase() must not run while a QSqlDatabase for the connection is still
            // alive. The false keeps the lookup from opening a closed connection.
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

// Queues the work on the database thread without checking that the store is open, which is what
// init() and clear() need. Tying it to _lifetime is what lets the destructor keep waiting
// coroutines from resuming.
template <typename Work>
auto LocalDb::_onDbThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return onWorkerFor(_lifetime, std::move(work), _thread.get());
}

// The open check runs on the caller's side before anything is queued. Only the connection's name
// travels to the database thread; the handle is looked up there, because Qt allows a connection to
// be used only from the thread that created it.
template <typename Work>
auto LocalDb::_withConnection(Work work) -> QCoro::Task<std::invoke_result_t<Work, const QSqlDatabase &>>
{
    requireOpen();
    return _onDbThread([connection = _connection, work = std::move(work)]() mutable {
        return work(QSqlDatabase::database(connection, false));
    });
}

QCoro::Task<void> LocalDb::init()
{
    if (_open) {
        co_return;
    }
    // The key comes before the file, so a store marked open has had a key to seal with, and a
    // failure to load one leaves the file untouched.
    co_await _crypto.ensureReady();
    if (_open) { // another init finished while this one waited
        co_return;
    }
    QCoro::Task<void> opening = _onDbThread([this] { open(); });
    co_await opening;
    // Reached only if open() did not throw, so after a failure the store stays closed and init()
    // can be called again.
    _open = true;
}

// Runs on the database thread. Two init() calls may both queue it; they run one after the other,
// and the second finds the connection open and returns.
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
    // An earlier attempt that failed leaves its connection registered but closed, so it is reused
    // rather than added a second time.
    QSqlDatabase db = QSqlDatabase::contains(_connection) ? QSqlDatabase::database(_connection, false)
                                                           : QSqlDatabase::addDatabase(u"QSQLITE"_s, _connection);
    db.setDatabaseName(filePath());
    if (!db.open()) {
        raise(db.lastError());
    }
    try {
        // SQLite keeps this setting per connection, so it is needed on every open, and ignores it
        // inside a transaction, so it has to come before the migration.
        exec(db, u"PRAGMA foreign_keys = ON"_s);
        // Deleted mail leaves no readable remains in the file; the default depends on how SQLite was built.
        exec(db, u"PRAGMA secure_delete = ON"_s);
        QSqlQuery version = exec(db, u"PRAGMA user_version"_s);
        // SQLite reports 0 for a file whose version was never set, which makes migrate() start
        // from the first step.
        const int current = version.next() ? version.value(0).toInt() : 0;
        // Ends the read so that its statement is not still active when the migration's transaction
        // begins.
        version.finish();
        // A file at the current version or a higher one is left as it is. The steps run in one
        // transaction, so a failing step does not leave the file between two versions.
        if (current < kSchemaVersion) {
            inTransaction(db, [&] { migrate(db, current); });
        }
    } catch (...) {
        // Closing matters for the next attempt: an open connection would satisfy the check at the
        // top of open() and skip the settings and the migration.
        db.close();
        throw;
    }
}

QCoro::Task<void> LocalDb::upsertEnvelopes(QList<MailEnvelope> envelopes, QHash<QString, MessageHeader> headers)
{
    // Returns before the open check, so an empty list is accepted even on a closed store.
    if (envelopes.isEmpty()) {
        co_return;
    }
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) {
        // Sealed before the transaction starts, so a missing key fails before anything is written.
        const QList<QVariant> sealed = _messages.sealHeaders(envelopes, headers);
        inTransaction(db, [&] { _messages.write(db, envelopes, headers, sealed); });
    });
    co_await work;
}

QCoro::Task<QList<MailEntry>> LocalDb::entriesIn(MailFolder folder)
{
    QCoro::Task<QList<MailEntry>> work =
        _withConnection([=, this](const QSqlDatabase &db) { return _messages.entriesIn(db, folder); });
    co_return co_await work;
}

// Writes a listing, optionally prunes the folder, and reads the entries back in one transaction,
// so the returned list matches what was committed. Without a retain set nothing is pruned; an
// empty set is different, as it still runs the pruning with no ids to keep.
QCoro::Task<QList<MailEntry>> LocalDb::storeListing(MailFolder folder, QList<MailEnvelope> envelopes,
                                                    QHash<QString, MessageHeader> headers,
                                                    std::optional<QSet<QString>> retain)
{
    QCoro::Task<QList<MailEntry>> work = _withConnection([=, this](const QSqlDatabase &db) {
        const QList<QVariant> sealed = _messages.sealHeaders(envelopes, headers);
        QList<MailEntry> entries;
        inTransaction(db, [&] {
            _messages.write(db, envelopes, headers, sealed);
            if (retain) {
                // removeAllBut() returns what it removed, and that result selects the bodies to
                // drop, so no cached body outlives its message here.
                _bodies.remove(db, _messages.removeAllBut(db, folder, *retain));
            }
            entries = _messages.entriesAfterWriting(db, folder, envelopes, headers);
        });
        return entries;
    });
    co_return co_await work;
}

QCoro::Task<QSet<QString>> LocalDb::seenIdsIn(MailFolder folder)
{
    QCoro::Task<QSet<QString>> work =
        _withConnection([=, this](const QSqlDatabase &db) { return _messages.seenIdsIn(db, folder); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::retainOnly(MailFolder folder, QSet<QString> ids)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) {
        // Messages and their bodies go in the same transaction; a failure between the two would
        // otherwise leave bodies without a message.
        inTransaction(db, [&] { _bodies.remove(db, _messages.removeAllBut(db, folder, ids)); });
    });
    co_await work;
}

QCoro::Task<void> LocalDb::cacheBody(QString id, QByteArray bytes)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _bodies.cache(db, id, bytes); });
    co_await work;
}

QCoro::Task<std::optional<QByteArray>> LocalDb::cachedBody(QString id)
{
    QCoro::Task<std::optional<QByteArray>> work =
        _withConnection([=, this](const QSqlDatabase &db) { return _bodies.cached(db, id); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::trimBodies()
{
    QCoro::Task<void> work = _withConnection([this](const QSqlDatabase &db) { _bodies.trim(db); });
    co_await work;
}

QCoro::Task<void> LocalDb::clearBodies()
{
    QCoro::Task<void> work = _withConnection([this](const QSqlDatabase &db) { _bodies.removeAll(db); });
    co_await work;
}

QCoro::Task<void> LocalDb::setFlags(QString id, MessageFlags flags)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _messages.setFlags(db, id, flags); });
    co_await work;
}

QCoro::Task<void> LocalDb::moveMessage(QString id, MailFolder folder)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _messages.move(db, id, folder); });
    co_await work;
}

QCoro::Task<void> LocalDb::deleteMessage(QString id)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) {
        // The message row and its cached body disappear together or not at all.
        inTransaction(db, [&] {
            _messages.remove(db, id);
            _bodies.remove(db, {id});
        });
    });
    co_await work;
}

QCoro::Task<void> LocalDb::saveFolderCounts(QList<FolderCount> counts)
{
    QCoro::Task<void> work = _withConnection([=](const QSqlDatabase &db) {
        // One transaction for the whole list, so a reader sees either the earlier counts or the
        // new ones and not a mixture.
        inTransaction(db, [&] { FoldersTable::save(db, counts); });
    });
    co_await work;
}

QCoro::Task<QList<FolderCount>> LocalDb::folderCounts()
{
    QCoro::Task<QList<FolderCount>> work =
        _withConnection([](const QSqlDatabase &db) { return FoldersTable::counts(db); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::addOutgoing(QString id, QJsonObject payload)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _outbox.add(db, id, payload); });
    co_await work;
}

QCoro::Task<QList<OutgoingRecord>> LocalDb::pendingOutgoing()
{
    QCoro::Task<QList<OutgoingRecord>> work =
        _withConnection([this](const QSqlDatabase &db) { return _outbox.pending(db); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::markOutgoingFailed(QString id, QString message)
{
    QCoro::Task<void> work =
        _withConnection([=, this](const QSqlDatabase &db) { _outbox.markFailed(db, id, message); });
    co_await work;
}

QCoro::Task<void> LocalDb::removeOutgoing(QString id)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _outbox.remove(db, id); });
    co_await work;
}

QCoro::Task<qint64> LocalDb::outboxCount()
{
    QCoro::Task<qint64> work = _withConnection([this](const QSqlDatabase &db) { return _outbox.count(db); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::addUnsent(QString id, QByteArray draft)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _unsent.add(db, id, draft); });
    co_await work;
}

QCoro::Task<QList<UnsentRecord>> LocalDb::unsentDrafts()
{
    QCoro::Task<QList<UnsentRecord>> work =
        _withConnection([this](const QSqlDatabase &db) { return _unsent.all(db); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::removeUnsent(QString id)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _unsent.remove(db, id); });
    co_await work;
}

// The draft changes tables within one transaction: if adding to the outbox fails, the unsent copy
// is still there, and after success it is not in both. The two rows have separate ids.
QCoro::Task<void> LocalDb::moveUnsentToOutbox(QString unsentId, QString submissionId, QJsonObject payload)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) {
        inTransaction(db, [&] {
            _outbox.add(db, submissionId, payload);
            _unsent.remove(db, unsentId);
        });
    });
    co_await work;
}

// The transaction is required by ChangesTable::add(), which deletes superseded rows before
// inserting. The result can differ from the argument: if {"seen": true} is already waiting for the
// message, adding {"flagged": true} returns a request with both fields and a new seq.
QCoro::Task<PendingChange> LocalDb::addChange(PendingChange change)
{
    QCoro::Task<PendingChange> work = _withConnection([=, this](const QSqlDatabase &db) {
        PendingChange stored;
        inTransaction(db, [&] { stored = _changes.add(db, change); });
        return stored;
    });
    co_return co_await work;
}

// Applies the change to the local copy and records it for the service in one transaction, so the
// mailbox never shows a change that was not queued, nor queues one it does not show. A kind other
// than the three handled below is recorded without touching the messages.
QCoro::Task<PendingChange> LocalDb::changeAndRecord(PendingChange change, MessageFlags flags)
{
    QCoro::Task<PendingChange> work = _withConnection([=, this](const QSqlDatabase &db) {
        PendingChange stored;
        inTransaction(db, [&] {
            if (change.kind == PendingChange::kFlags) {
                // The flags argument is what the local row receives, while change.request is what
                // gets recorded; the caller has to keep the two in agreement.
                _messages.setFlags(db, change.messageId, flags);
            } else if (change.kind == PendingChange::kMove) {
                const QString folder = change.request.value(QLatin1String("folder")).toString();
                _messages.move(db, change.messageId, MailFolder::fromWire(folder));
            } else if (change.kind == PendingChange::kDelete) {
                // The local copy goes whether or not the request says "permanent"; that field only
                // decides whether add() also discards waiting flag changes.
                _messages.remove(db, change.messageId);
                _bodies.remove(db, {change.messageId});
            }
            stored = _changes.add(db, change);
        });
        return stored;
    });
    co_return co_await work;
}

// Not purely a read: rows whose request cannot be opened are deleted on the way, so they are
// missing from the result and from later calls.
QCoro::Task<QList<PendingChange>> LocalDb::pendingChanges()
{
    QCoro::Task<QList<PendingChange>> work =
        _withConnection([this](const QSqlDatabase &db) { return _changes.pending(db); });
    co_return co_await work;
}

QCoro::Task<void> LocalDb::removeChange(qint64 seq)
{
    QCoro::Task<void> work = _withConnection([=, this](const QSqlDatabase &db) { _changes.remove(db, seq); });
    co_await work;
}

QCoro::Task<void> LocalDb::clear()
{
    // A closed store is simply left alone, where other operations would throw; this is why the
    // work goes through _onDbThread() instead of _withConnection().
    if (!_open) {
        co_return;
    }
    QCoro::Task<void> work = _onDbThread([connection = _connection] {
        const QSqlDatabase db = QSqlDatabase::database(connection, false);
        inTransaction(db, [&] {
            // Empties the tables but keeps them and the schema version, so the store stays open
            // and usable. A table added to the schema must be listed here too, or its rows
            // survive. Names are put into the text because SQL cannot bind a table name.
            for (const QLatin1StringView table : {MessagesTable::kName, BodiesTable::kName, FoldersTable::kName,
                                                  OutboxTable::kName, MetaTable::kName, ChangesTable::kName,
                                                  UnsentTable::kName}) {
                exec(db, u"DELETE FROM %1"_s.arg(table));
            }
        });
    });
    co_await work;
}

} // namespace quorvel

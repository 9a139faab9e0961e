#pragma once
// The device's offline copy of the mailbox in one SQLite file, "quorvel.db" in the support folder: envelopes with
// their opened headers, the most recent bodies, folder counts, the outbox of submissions waiting to be sent and the
// changes made while the service could not be reached. Headers, bodies, outbox payloads and change requests are
// sealed with the local key; sealed keys and header blobs are kept exactly as the server sent them. Holds no mail
// logic: the repository decides what to store and when.
//
// This class owns the file: its thread and connection, opening, the schema's versions and the steps between them,
// transactions and clearing. Each table's statements and queries live beside it (messages_table.h, bodies_table.h,
// folders_table.h, outbox_table.h, changes_table.h, meta_table.h) and are handed the connection on its thread.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/store/bodies_table.h"
#include "quorvel/client/store/changes_table.h"
#include "quorvel/client/store/database_error.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/messages_table.h"
#include "quorvel/client/store/outbox_table.h"
#include "quorvel/client/store/unsent_table.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QSqlDatabase;
class QThreadPool;

namespace quorvel {

inline constexpr char kDatabaseFileName[] = "quorvel.db";

class LocalDb {
public:
    static constexpr int kSchemaVersion = 4;
    static constexpr int kMaxListedEntries = MessagesTable::kMaxListed;
    static constexpr int kMaxCachedBodies = BodiesTable::kMaxCached;

    /// Milliseconds since the Unix epoch; replaceable so tests can order writes.
    using Clock = std::function<qint64()>;

    /// The database lives in `folder`; local encryption comes from `crypto`.
    LocalDb(LocalCrypto &crypto, QString folder, Clock clock = {});
    ~LocalDb();
    LocalDb(const LocalDb &) = delete;
    LocalDb &operator=(const LocalDb &) = delete;

    /// The process-wide database over LocalCrypto::instance() in the application's support folder.
    static LocalDb &instance();

    QString filePath() const;
    bool isOpen() const { return _open; }

    // Every operation except init and clear raises StateError "The local store is not open." before init.
    // SQLite failures raise DatabaseError. Batches are single transactions: all rows or none.

    /// Makes local encryption ready, then opens (creating or upgrading) the database. Once; later calls do nothing.
    QCoro::Task<void> init();

    /// Writes each envelope whole (replacing a stored row with the same id), with its header from `headers`
    /// sealed, or no header. One transaction. An empty list does nothing, even before init.
    QCoro::Task<void> upsertEnvelopes(QList<MailEnvelope> envelopes, QHash<QString, MessageHeader> headers);
    /// The folder's newest entries first, at most 200. Headers that cannot be opened read as the
    /// "(not yet opened)" placeholder with decryptError "not-decrypted".
    QCoro::Task<QList<MailEntry>> entriesIn(MailFolder folder);
    /// The ids among the folder's listed entries (the newest 200, as entriesIn) that are marked seen; reads only
    /// ids and flags, no header is opened.
    QCoro::Task<QSet<QString>> seenIdsIn(MailFolder folder);
    /// Deletes the folder's messages (and their bodies) whose ids are not in `ids`. One transaction.
    QCoro::Task<void> retainOnly(MailFolder folder, QSet<QString> ids);
    /// A folder's listing from the service in one transaction: upsertEnvelopes, then retainOnly when `retain` is
    /// given, then the folder's entries as entriesIn reads them, with the headers just written taken as they are
    /// instead of being opened again.
    QCoro::Task<QList<MailEntry>> storeListing(MailFolder folder, QList<MailEnvelope> envelopes,
                                               QHash<QString, MessageHeader> headers,
                                               std::optional<QSet<QString>> retain);

    /// Stores the body sealed, stamped with the current time.
    QCoro::Task<void> cacheBody(QString id, QByteArray bytes);
    /// The stored body, or nothing when there is none or it cannot be opened.
    QCoro::Task<std::optional<QByteArray>> cachedBody(QString id);
    /// Keeps only the 200 most recently fetched bodies.
    QCoro::Task<void> trimBodies();
    QCoro::Task<void> clearBodies();

    QCoro::Task<void> setFlags(QString id, MessageFlags flags);
    QCoro::Task<void> moveMessage(QString id, MailFolder folder);
    /// Deletes the message and its body; an unknown id changes nothing.
    QCoro::Task<void> deleteMessage(QString id);

    /// One row per count, replacing earlier counts of those folders. One transaction.
    QCoro::Task<void> saveFolderCounts(QList<FolderCount> counts);
    QCoro::Task<QList<FolderCount>> folderCounts();

    /// Queues a submission (sealed) unless one with the same id is already queued.
    QCoro::Task<void> addOutgoing(QString id, QJsonObject payload);
    /// Oldest first. A payload that cannot be opened is deleted and skipped.
    QCoro::Task<QList<OutgoingRecord>> pendingOutgoing();
    QCoro::Task<void> markOutgoingFailed(QString id, QString message);
    QCoro::Task<void> removeOutgoing(QString id);
    QCoro::Task<qint64> outboxCount();

    /// Keeps a message that is not built yet (sealed), replacing a row with the same id.
    QCoro::Task<void> addUnsent(QString id, QByteArray draft);
    /// Oldest first. A row that cannot be opened is deleted and skipped.
    QCoro::Task<QList<UnsentRecord>> unsentDrafts();
    QCoro::Task<void> removeUnsent(QString id);
    /// The message `unsentId` was built into `payload`: queues the submission and forgets the draft in one
    /// transaction, so a crash leaves exactly one of the two.
    QCoro::Task<void> moveUnsentToOutbox(QString unsentId, QString submissionId, QJsonObject payload);

    /// Makes `change` to the stored message and records it as addChange does, in one transaction: a flags change
    /// stores `flags`, a move the request's folder, a deletion removes the message and its body. A crash between a
    /// local change and its record would leave a change the service never hears of, which the next listing
    /// undoes; here both are written or neither. Returns the row as recorded.
    QCoro::Task<PendingChange> changeAndRecord(PendingChange change, MessageFlags flags = {});
    /// Records a change (its request sealed), folded into the message's earlier changes of the same kind and
    /// replacing those a deletion makes moot; it goes to the end of the order. One transaction.
    /// Returns the row as stored (its order and merged request).
    QCoro::Task<PendingChange> addChange(PendingChange change);
    /// In the order they were made. A request that cannot be opened is deleted and skipped.
    QCoro::Task<QList<PendingChange>> pendingChanges();
    QCoro::Task<void> removeChange(qint64 seq);

    /// Empties every table in one transaction; the file and schema remain. Does nothing before init.
    QCoro::Task<void> clear();

    /// Finishes the work already asked for, then closes the file; the database reads as not open afterwards.
    /// Blocks. The program calls it before it ends, while Qt's SQL registry still exists: work left running on
    /// the database's thread during the program's teardown would use the registry after it is gone.
    void close();

private:
    void open();
    void requireOpen() const;
    qint64 now() const;
    /// Runs `work` on the database's own thread, after everything asked for before it. SQLite's work (a commit
    /// waiting for the disk, a large body sealed and written) never holds up the screen.
    template <typename Work>
    auto _onDbThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>;
    /// requireOpen, then `work` with the open connection, on the database's thread as _onDbThread.
    template <typename Work>
    auto _withConnection(Work work) -> QCoro::Task<std::invoke_result_t<Work, const QSqlDatabase &>>;

    LocalCrypto &_crypto;
    QString _folder;
    Clock _clock;
    QString _connection;
    bool _open = false; // read and written on the caller's thread only
    std::unique_ptr<QThreadPool> _thread;
    MessagesTable _messages;
    BodiesTable _bodies;
    OutboxTable _outbox;
    ChangesTable _changes;
    UnsentTable _unsent;
    std::shared_ptr<const bool> _lifetime = std::make_shared<const bool>(true); // expires with the database
};

} // namespace quorvel

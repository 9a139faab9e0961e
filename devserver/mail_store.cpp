/*
 * Runs the SQL behind the mailbox, large attachments, submissions and relay records on one
 * database connection that the store borrows and does not own. Methods bind their values in the
 * order of the placeholders, run the statement and turn rows into records; a lookup without a
 * match gives nullopt. Reads and changes of a message filter by account as well as id, so another
 * account's message looks the same as a missing one, while large attachments and submissions are
 * found by their key alone. No method opens a transaction, so callers that need several changes to
 * succeed or fail together must open one around them.
 */
#include "devserver/mail_store.h"

#include "devserver/sql_statement.h"

#include <QJsonDocument>

namespace quorvel::devserver {

namespace {

// Every column but the body blob, which only its own download reads.
const QString kMessageColumns = QStringLiteral("id, account_id, folder, sealed_key, header_blob, size_bytes, "
                                               "received_at, seen, flagged, answered, draft, auth_results, "
                                               "attachment_count");

// Converts the current row, so next() must have returned true first. The query has to select the
// columns of kMessageColumns, since they are read by name. bodyBlob stays empty because that list
// leaves it out.
MessageRecord readMessage(const SqlRows &row)
{
    MessageRecord m;
    m.id = row.text("id");
    m.accountId = row.text("account_id");
    m.folder = row.text("folder");
    m.sealedKey = row.bytes("sealed_key");
    m.headerBlob = row.bytes("header_blob");
    m.sizeBytes = row.integer("size_bytes");
    m.receivedAtMs = row.integer("received_at");
    m.seen = row.flag("seen");
    m.flagged = row.flag("flagged");
    m.answered = row.flag("answered");
    m.draft = row.flag("draft");
    m.authResults = row.object("auth_results");
    m.attachmentCount = row.value("attachment_count").toInt();
    return m;
}

// Compact JSON text for a database column; an empty object is stored as "{}".
QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

const QStringList &folderNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order is visible to clients through folderTotals(), and a name added here is also
    // accepted by requireFolder().
    static const QStringList names{QStringLiteral("inbox"),   QStringLiteral("sent"), QStringLiteral("drafts"),
                                   QStringLiteral("archive"), QStringLiteral("spam"), QStringLiteral("trash")};
    return names;
}

// Stores the message row and then one row per attachment. The attachment count comes from the
// list, not from m.attachmentCount, so the two cannot disagree. sizeBytes is stored as given: the
// caller must set it, because usedBytes() sums it.
void MailStore::insertMessage(const MessageRecord &m, const QList<QByteArray> &attachments)
{
    // The binds follow the column list one by one, so a new column needs its name, its placeholder
    // and its bind at the same position.
    SqlStatement(_db, QStringLiteral("INSERT INTO messages (id, account_id, folder, sealed_key, header_blob, "
                                     "body_blob, size_bytes, received_at, seen, flagged, answered, draft, "
                                     "auth_results, attachment_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                     "?)"))
        .bind(m.id)
        .bind(m.accountId)
        .bind(m.folder)
        .bind(notNullBlob(m.sealedKey))
        .bind(notNullBlob(m.headerBlob))
        .bind(notNullBlob(m.bodyBlob))
        .bind(m.sizeBytes)
        .bind(m.receivedAtMs)
        .bind(m.seen)
        .bind(m.flagged)
        .bind(m.answered)
        .bind(m.draft)
        .bind(jsonText(m.authResults))
        .bind(int(attachments.size()))
        .run();
    // Attachments are numbered from 0 in list order, and attachment() finds them by that number:
    // two attachments get 0 and 1.
    for (int i = 0; i < attachments.size(); ++i) {
        SqlStatement(_db, QStringLiteral("INSERT INTO attachments (message_id, idx, blob) VALUES (?, ?, ?)"))
            .bind(m.id)
            .bind(i)
            .bind(notNullBlob(attachments[i]))
            .run();
    }
}

// Looks across all accounts, unlike message(), so it tells whether an id is still free for a new
// message.
bool MailStore::messageExists(const QString &id)
{
    return SqlStatement(_db, QStringLiteral("SELECT 1 FROM messages WHERE id = ?")).bind(id).run().next();
}

// Pages by position instead of by offset: the cursor names the last message already shown and the
// query continues just after it. Mail that arrives between two requests therefore does not shift
// the following page.
QList<MessageRecord> MailStore::listMessages(const QString &accountId, const QString &folder, int limit,
                                             const std::optional<ListCursor> &cursor)
{
    // Only the fixed column list is put into the SQL text; account, folder, cursor and limit are
    // bound as values.
    QString sql = QStringLiteral("SELECT %1 FROM messages WHERE account_id = ? AND folder = ?").arg(kMessageColumns);
    if (cursor) {
        // The id breaks ties between messages received in the same millisecond. With (200, b),
        // (200, a) and (100, c), a cursor at (200, b) continues with (200, a) and then (100, c).
        // Comparing the time alone would skip (200, a).
        sql += QStringLiteral(" AND (received_at < ? OR (received_at = ? AND id < ?))");
    }
    // The order must match the cursor condition, newest first and then the higher id, or pages
    // would repeat or miss messages.
    sql += QStringLiteral(" ORDER BY received_at DESC, id DESC LIMIT ?");
    SqlStatement statement(_db, sql);
    statement.bind(accountId).bind(folder);
    if (cursor) {
        // The time is bound twice because the condition has two placeholders for it. These binds
        // come after account and folder and before the limit, as in the SQL text.
        statement.bind(cursor->receivedAtMs).bind(cursor->receivedAtMs).bind(cursor->id);
    }
    SqlRows rows = statement.bind(limit).run();
    QList<MessageRecord> out;
    while (rows.next()) {
        out << readMessage(rows);
    }
    return out;
}

std::optional<MessageRecord> MailStore::message(const QString &accountId, const QString &id)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT %1 FROM messages WHERE account_id = ? AND id = ?")
                                         .arg(kMessageColumns))
                       .bind(accountId)
                       .bind(id)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return readMessage(rows);
}

// Reads the blob that message() and listMessages() leave out. A stored but empty body still gives
// a value, so nullopt means that no such message exists for this account.
std::optional<QByteArray> MailStore::body(const QString &accountId, const QString &id)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT body_blob FROM messages WHERE account_id = ? AND id = ?"))
                       .bind(accountId)
                       .bind(id)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return rows.bytes("body_blob");
}

std::optional<QByteArray> MailStore::attachment(const QString &accountId, const QString &id, int index)
{
    // The query takes the account from the message row through the join, which keeps attachments
    // of other accounts out of reach.
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT a.blob AS blob FROM attachments a JOIN messages m ON m.id "
                                                    "= a.message_id WHERE m.account_id = ? AND m.id = ? AND a.idx = ?"))
                       .bind(accountId)
                       .bind(id)
                       .bind(index)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return rows.bytes("blob");
}

// A flag without a value keeps its stored state, and with neither given no statement runs. An id
// that matches no row changes nothing and raises no error, so callers that must report it look the
// message up first.
void MailStore::setFlags(const QString &accountId, const QString &id, std::optional<bool> seen,
                         std::optional<bool> flagged)
{
    if (seen) {
        SqlStatement(_db, QStringLiteral("UPDATE messages SET seen = ? WHERE account_id = ? AND id = ?"))
            .bind(*seen)
            .bind(accountId)
            .bind(id)
            .run();
    }
    if (flagged) {
        SqlStatement(_db, QStringLiteral("UPDATE messages SET flagged = ? WHERE account_id = ? AND id = ?"))
            .bind(*flagged)
            .bind(accountId)
            .bind(id)
            .run();
    }
}

// The folder name is not checked here. A message stored under a name outside folderNames() would
// be left out of folderTotals(), so callers validate it first.
void MailStore::moveMessage(const QString &accountId, const QString &id, const QString &folder)
{
    SqlStatement(_db, QStringLiteral("UPDATE messages SET folder = ? WHERE account_id = ? AND id = ?"))
        .bind(folder)
        .bind(accountId)
        .bind(id)
        .run();
}

void MailStore::deleteMessage(const QString &accountId, const QString &id)
{
    SqlStatement(_db, QStringLiteral("DELETE FROM messages WHERE account_id = ? AND id = ?"))
        .bind(accountId)
        .bind(id)
        .run();
}

QList<FolderTotals> MailStore::folderTotals(const QString &accountId)
{
    QList<FolderTotals> out;
    // Grouping gives no row for an empty folder, so each one starts at zero here and the query
    // only overwrites those that have mail. This also fixes the order of the result.
    for (const QString &folder : folderNames()) {
        out << FolderTotals{folder, 0, 0};
    }
    // An inbox with three messages, one of them seen, gives a total of 3 and 2 unread.
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT folder, COUNT(*) AS total, SUM(CASE WHEN seen THEN 0 ELSE "
                                                    "1 END) AS unread FROM messages WHERE account_id = ? GROUP BY "
                                                    "folder"))
                       .bind(accountId)
                       .run();
    while (rows.next()) {
        const QString folder = rows.text("folder");
        for (FolderTotals &totals : out) {
            if (totals.folder == folder) {
                totals.total = rows.integer("total");
                totals.unread = rows.integer("unread");
            }
        }
    }
    return out;
}

// Adds the sizes recorded for messages and for large attachments. A sum over no rows is NULL and
// would make the whole result NULL, so each part falls back to 0: 1500 bytes of mail and no
// uploads give 1500.
qint64 MailStore::usedBytes(const QString &accountId)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT (SELECT COALESCE(SUM(size_bytes), 0) FROM messages WHERE "
                                                    "account_id = ?) + (SELECT COALESCE(SUM(size_bytes), 0) FROM "
                                                    "large_attachments WHERE account_id = ?) AS used_bytes"))
                       .bind(accountId)
                       .bind(accountId)
                       .run();
    return rows.next() ? rows.integer("used_bytes") : 0;
}

// The recorded sizeBytes is what usedBytes() counts. It has to come from the caller, as it cannot
// be worked out from the empty column.
void MailStore::insertLargeAttachment(const LargeAttachmentRecord &a)
{
    // The bytes live in a file of their own; the column that held them before stays, empty.
    SqlStatement(_db, QStringLiteral("INSERT INTO large_attachments (token, account_id, filename, content_type, "
                                     "size_bytes, bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"))
        .bind(a.token)
        .bind(a.accountId)
        .bind(a.filename)
        .bind(a.contentType)
        .bind(a.sizeBytes)
        .bind(notNullBlob(QByteArray()))
        .bind(a.createdAtMs)
        .run();
}

// Finds the upload by token alone; the account in the result tells the caller whose it is. The
// bytes column is not read.
std::optional<LargeAttachmentRecord> MailStore::largeAttachment(const QString &token)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT token, account_id, filename, content_type, size_bytes, "
                                                    "created_at FROM large_attachments WHERE token = ?"))
                       .bind(token)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    // Values are matched to the fields by position, so this order must follow the struct. Size and
    // creation time have the same type, and swapping them would still compile.
    return LargeAttachmentRecord{rows.text("token"),       rows.text("account_id"),      rows.text("filename"),
                                 rows.text("content_type"), rows.integer("size_bytes"), rows.integer("created_at")};
}

// An unknown token and an upload whose bytes are in a file both give an empty array;
// largeAttachment() tells them apart.
QByteArray MailStore::largeAttachmentBlob(const QString &token)
{
    SqlRows rows =
        SqlStatement(_db, QStringLiteral("SELECT bytes FROM large_attachments WHERE token = ?")).bind(token).run();
    return rows.next() ? rows.bytes("bytes") : QByteArray();
}

QSet<QString> MailStore::largeAttachmentTokens()
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT token FROM large_attachments")).run();
    QSet<QString> out;
    while (rows.next()) {
        out.insert(rows.text("token"));
    }
    return out;
}

// Removes the database row, and with it the upload's share of usedBytes(). The file with the bytes
// is not touched here.
void MailStore::deleteLargeAttachment(const QString &token)
{
    SqlStatement(_db, QStringLiteral("DELETE FROM large_attachments WHERE token = ?")).bind(token).run();
}

// Looks up by message id alone and returns the account and content hash along with the reply, so
// the caller can compare them with a new submission.
std::optional<SubmissionRecord> MailStore::submission(const QString &messageId)
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT message_id, account_id, content_hash, reply FROM "
                                                    "submissions WHERE message_id = ?"))
                       .bind(messageId)
                       .run();
    if (!rows.next()) {
        return std::nullopt;
    }
    return SubmissionRecord{rows.text("message_id"), rows.text("account_id"), rows.bytes("content_hash"),
                            rows.object("reply")};
}

// The time is stored with the row, but submission() does not return it.
void MailStore::insertSubmission(const SubmissionRecord &submission, qint64 atMs)
{
    SqlStatement(_db, QStringLiteral("INSERT INTO submissions (message_id, account_id, content_hash, reply, at) VALUES "
                                     "(?, ?, ?, ?, ?)"))
        .bind(submission.messageId)
        .bind(submission.accountId)
        .bind(notNullBlob(submission.contentHash))
        .bind(jsonText(submission.reply))
        .bind(atMs)
        .run();
}

// Writes one row for one recipient, so a message to three recipients takes three calls to be
// recorded in full.
void MailStore::recordRelayed(const QString &accountId, const QString &sender, const QString &recipient,
                              qint64 sizeBytes, qint64 atMs)
{
    SqlStatement(_db, QStringLiteral("INSERT INTO relayed (account_id, sender, recipient, size_bytes, at) VALUES (?, "
                                     "?, ?, ?, ?)"))
        .bind(accountId)
        .bind(sender)
        .bind(recipient)
        .bind(sizeBytes)
        .bind(atMs)
        .run();
}

// Counts the rows of all accounts together.
int MailStore::relayedCount()
{
    SqlRows rows = SqlStatement(_db, QStringLiteral("SELECT COUNT(*) AS total FROM relayed")).run();
    return rows.next() ? rows.value("total").toInt() : 0;
}

} // namespace quorvel::devserver

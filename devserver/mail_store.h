#pragma once
// The mail of every account: sealed messages with the attachments kept apart from their bodies, flags and folders,
// what each submission answered, the record of mail relayed to other servers, and uploaded large attachments.
// Failures raise StoreError.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QSqlDatabase;

namespace quorvel::devserver {

/// The six folders, in display order.
const QStringList &folderNames();

struct MessageRecord {
    QString id;
    QString accountId;
    QString folder;
    QByteArray sealedKey;
    QByteArray headerBlob;
    QByteArray bodyBlob;
    qint64 sizeBytes = 0;
    qint64 receivedAtMs = 0;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool draft = false;
    QJsonObject authResults;
    int attachmentCount = 0;
};

struct FolderTotals {
    QString folder;
    qint64 total = 0;
    qint64 unread = 0;
};

/// Where a listing continues: the last message of the previous page.
struct ListCursor {
    qint64 receivedAtMs = 0;
    QString id;
};

/// A message submitted for sending and what the submission answered.
struct SubmissionRecord {
    QString messageId;
    QString accountId;
    QByteArray contentHash; // SHA-256 over what was submitted
    QJsonObject reply;
};

/// An uploaded large attachment. Its bytes are a file of their own (AttachmentFiles); uploads kept before that
/// hold them in the database instead (largeAttachmentBlob).
struct LargeAttachmentRecord {
    QString token;
    QString accountId;
    QString filename;
    QString contentType;
    qint64 sizeBytes = 0;
    qint64 createdAtMs = 0;
};

class MailStore {
public:
    /// Works on `db`, which its ServerStore keeps open for as long as this store lives.
    explicit MailStore(QSqlDatabase &db) : _db(db) {}
    MailStore(const MailStore &) = delete;
    MailStore &operator=(const MailStore &) = delete;

    // Messages
    void insertMessage(const MessageRecord &message, const QList<QByteArray> &attachments = {});
    bool messageExists(const QString &id);
    /// Newest first; at most `limit` messages after `cursor`.
    QList<MessageRecord> listMessages(const QString &accountId, const QString &folder, int limit,
                                      const std::optional<ListCursor> &cursor);
    /// Without the body blob.
    std::optional<MessageRecord> message(const QString &accountId, const QString &id);
    std::optional<QByteArray> body(const QString &accountId, const QString &id);
    std::optional<QByteArray> attachment(const QString &accountId, const QString &id, int index);
    void setFlags(const QString &accountId, const QString &id, std::optional<bool> seen, std::optional<bool> flagged);
    void moveMessage(const QString &accountId, const QString &id, const QString &folder);
    void deleteMessage(const QString &accountId, const QString &id);
    /// Every folder of folderNames(), in that order, with its counts (zero when empty).
    QList<FolderTotals> folderTotals(const QString &accountId);
    /// Stored messages and uploaded large attachments of the account, in bytes.
    qint64 usedBytes(const QString &accountId);

    // Large attachments
    void insertLargeAttachment(const LargeAttachmentRecord &attachment);
    std::optional<LargeAttachmentRecord> largeAttachment(const QString &token);
    /// The bytes an upload kept in the database (before uploads became files); empty for the others.
    QByteArray largeAttachmentBlob(const QString &token);
    QSet<QString> largeAttachmentTokens();
    void deleteLargeAttachment(const QString &token);

    // Submissions, by the id of the sent copy
    std::optional<SubmissionRecord> submission(const QString &messageId);
    void insertSubmission(const SubmissionRecord &submission, qint64 atMs);

    // Mail for addresses outside this server
    void recordRelayed(const QString &accountId, const QString &sender, const QString &recipient, qint64 sizeBytes,
                       qint64 atMs);
    int relayedCount();

private:
    QSqlDatabase &_db;
};

} // namespace quorvel::devserver

#pragma once
// The development server's SQLite file: accounts, session tokens, sealed messages, aliases, uploaded large
// attachments and the record of relayed mail. Every statement binds its values; failures raise StoreError.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quorvel::devserver {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The six folders, in display order.
const QStringList &folderNames();

struct AccountRecord {
    QString id;
    QString address; // lower case
    QString displayName;
    bool isAdmin = false;
    qint64 quotaBytes = 0;
    QByteArray passphraseSalt;
    QByteArray authKeyHash; // SHA-256 of the auth key; the key itself is never stored
    QByteArray wrappedSeed;
    QByteArray mailPublicKey;
    QByteArray signingPublicKey;
    QByteArray totpSecret; // empty when two-factor sign-in is not enrolled
    qint64 totpLastStep = -1;
    qint64 createdAtMs = 0;
};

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

struct AliasRecord {
    QString id;
    QString accountId;
    QString address;
    QString localPart;
    QString domain;
    bool isTeam = false;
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

/// A browser's waiting sign-in: it shows a circle, a signed-in device approves it with the seed sealed to the
/// browser's key.
struct ScanChannel {
    QString id; // 32 lower-case hex characters
    QByteArray browserPublicKey;
    QString origin;
    QString userAgent;
    QString ip;
    QString approximateLocation;
    bool adminRequested = false;
    QString matchCode;
    qint64 expiresAtMs = 0;
    QString state; // "pending", "approved", "rejected"
    QString accountId;
    QByteArray sealedSeed;
    QByteArray signature;
};

/// A message submitted for sending and what the submission answered.
struct SubmissionRecord {
    QString messageId;
    QString accountId;
    QByteArray contentHash; // SHA-256 over what was submitted
    QJsonObject reply;
};

enum class TokenKind { session, totpPending };

struct TokenRecord {
    QString accountId;
    TokenKind kind = TokenKind::session;
    qint64 expiresAtMs = 0; // 0: no expiry
    int failedAttempts = 0;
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

class ServerStore {
public:
    /// Opens (creating when needed) the database file. StoreError when it cannot be opened or set up.
    explicit ServerStore(const QString &databasePath);
    ~ServerStore();
    ServerStore(const ServerStore &) = delete;
    ServerStore &operator=(const ServerStore &) = delete;

    /// A rollback-unless-committed scope; nesting is not supported.
    class Transaction {
    public:
        explicit Transaction(ServerStore &store);
        ~Transaction();
        void commit();

    private:
        ServerStore &_store;
        bool _done = false;
    };

    /// A value of the settings table, or a null array.
    QByteArray setting(const QString &key);
    void setSetting(const QString &key, const QByteArray &value);

    /// 32 random bytes drawn on first use and kept; keys the fake salts of unknown addresses.
    QByteArray serverSecret();

    // Accounts
    void insertAccount(const AccountRecord &account);
    std::optional<AccountRecord> accountByAddress(const QString &address);
    std::optional<AccountRecord> accountById(const QString &id);
    QList<AccountRecord> accounts();
    void updatePassphrase(const QString &accountId, const QByteArray &salt, const QByteArray &authKeyHash,
                          const QByteArray &wrappedSeed);
    void setTotpLastStep(const QString &accountId, qint64 step);

    // Tokens (only their SHA-256 is stored)
    QString issueToken(const QString &accountId, TokenKind kind, qint64 expiresAtMs);
    std::optional<TokenRecord> token(const QString &token);
    void countFailedAttempt(const QString &token);
    void revokeToken(const QString &token);
    void revokeAllTokens(const QString &accountId);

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
    QList<FolderTotals> folderTotals(const QString &accountId);
    /// Stored messages and uploaded large attachments of the account, in bytes.
    qint64 usedBytes(const QString &accountId);

    // Aliases
    QList<AliasRecord> aliasesOf(const QString &accountId);
    QList<AliasRecord> aliasesByAddress(const QString &address);
    std::optional<AliasRecord> alias(const QString &id);
    void insertAlias(const AliasRecord &alias);
    void deleteAlias(const QString &id);

    // Large attachments
    void insertLargeAttachment(const LargeAttachmentRecord &attachment);
    std::optional<LargeAttachmentRecord> largeAttachment(const QString &token);
    /// The bytes an upload kept in the database (before uploads became files); empty for the others.
    QByteArray largeAttachmentBlob(const QString &token);
    QSet<QString> largeAttachmentTokens();
    void deleteLargeAttachment(const QString &token);

    // Browser sign-in channels
    void insertScanChannel(const ScanChannel &channel);
    std::optional<ScanChannel> scanChannel(const QString &id);
    void updateScanChannel(const ScanChannel &channel);
    /// Removes channels that expired before `atMs`, whatever their state; returns how many.
    int deleteScanChannelsExpiredBefore(qint64 atMs);
    int scanChannelCount();

    // Submissions, by the id of the sent copy
    std::optional<SubmissionRecord> submission(const QString &messageId);
    void insertSubmission(const SubmissionRecord &submission, qint64 atMs);

    // Mail for addresses outside this server
    void recordRelayed(const QString &accountId, const QString &sender, const QString &recipient, qint64 sizeBytes,
                       qint64 atMs);
    int relayedCount();

    /// 24 lower-case hex characters from the secure generator.
    static QString newId();

private:
    QSqlDatabase _db;
    QString _connection;
};

} // namespace quorvel::devserver

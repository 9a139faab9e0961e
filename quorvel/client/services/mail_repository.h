#pragma once
// The one gateway between the mail screens and the two stores of mail: the service (through ApiClient) and the
// device's database (LocalDb). Opens sealed headers and bodies with the vault's identity, caches what it opened,
// carries flags, moves and deletions to both sides (the local side first), submits outgoing mail with the account's
// own sealed copy and serves identities and aliases. Keeps no state between calls.
//
// Failures: ApiException from the service (status 0 when it could not be reached), StateError for a locked vault
// ("The vault is locked. Unlock it before reading mail.") or a closed database, FormatError for data that does not
// decode or authenticate, DatabaseError from SQLite.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/identity.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {

class Vault;

/// The result of opening a message.
struct OpenedMessage {
    ParsedMessage parsed; // large attachments merged in, their notes removed from the text
    bool fromCache = false; // the decrypted body came from the local store
};

/// Folder counts and quota as the service last reported them.
struct FolderSync {
    QList<FolderCount> folders;
    QuotaUsage quota;
};

/// A submission body for POST "/submit", built and sealed but not yet sent.
struct Submission {
    QString id;          // the id of the account's sealed copy; also the outbox row's id
    QJsonObject payload; // "raw", "from", "to", "sentCopy"
};

/// A call that was still waiting for the service when its account was signed out. It stored nothing of what
/// arrived after that.
class SessionEnded : public std::runtime_error {
public:
    SessionEnded() : std::runtime_error("The account was signed out while this was running.") {}
};

class MailRepository {
public:
    static constexpr int kListLimit = 100;
    static constexpr std::chrono::milliseconds kDownloadConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds kDownloadReceiveTimeout{300'000};

    MailRepository(ApiClient &api, LocalDb &db, Vault &vault);
    MailRepository(const MailRepository &) = delete;
    MailRepository &operator=(const MailRepository &) = delete;

    /// Ends the account's session for calls in flight: whatever they receive from now on is dropped, and they fail
    /// with SessionEnded instead of writing it to the database (which may by then be the next account's).
    void endSession();

    /// GET "/mail/folders": stores the counts locally and returns them with the quota.
    QCoro::Task<FolderSync> syncFolders();
    /// Lists one page (100) of the folder, opens every header, keeps locally seen messages seen, stores the lot and,
    /// when the listing is complete, drops local messages the service no longer lists. Returns the stored entries
    /// (at most 200, newest first). Headers that do not open are stored without one.
    QCoro::Task<QList<MailEntry>> syncFolder(MailFolder folder);
    /// The body from the cache or the service, decrypted, parsed, with the service's stored attachments and the
    /// large attachments linked from the text fetched. Fails when the body cannot be fetched or opened.
    QCoro::Task<OpenedMessage> open(MailEntry entry);
    // Flags, moves and deletions are made locally and recorded as pending changes before the service is asked.
    // A change the service takes or refuses (a 4xx other than 401, 408 and 429) is dropped; one it could not take
    // now (unreachable, signed out, busy) stays recorded, across restarts, until replayChanges carries it. Listings
    // show pending changes over what the service lists, so a refresh never undoes the user's action.

    /// Changes the flags locally, then on the service; a refusal or an unreachable service leaves the local change.
    QCoro::Task<void> setFlags(MailEntry entry, std::optional<bool> seen = std::nullopt,
                               std::optional<bool> flagged = std::nullopt);
    /// Moves locally, then on the service; service errors propagate without undoing the local move.
    QCoro::Task<void> move(MailEntry entry, MailFolder target);
    /// Deletes locally (with the cached body), then on the service; errors propagate as for move. (`delete` is
    /// taken by the language.)
    QCoro::Task<void> remove(MailEntry entry, bool permanent);
    /// Sends the recorded changes in the order they were made. Returns the service's reasons for those it refused
    /// (they are dropped); the first failure that is not a refusal stops it and propagates, keeping the rest.
    QCoro::Task<QStringList> replayChanges();
    /// Builds, seals and submits the message. Every failure propagates.
    QCoro::Task<bool> send(OutgoingMessage message, ProgressCallback onProgress = {});
    /// Builds the MIME message and seals the account's copy: the "/submit" body, ready to post or to keep.
    QCoro::Task<Submission> buildSubmission(OutgoingMessage message);
    /// POST "/submit" with a built body.
    QCoro::Task<void> submit(QJsonObject payload, ProgressCallback onProgress = {});
    /// Keeps a built submission in the outbox so that a later flushOutbox delivers it, across restarts too.
    QCoro::Task<void> keepInOutbox(Submission submission);
    /// Removes a submission from the outbox (delivered or given up by its owner).
    QCoro::Task<void> dropFromOutbox(QString id);
    /// Keeps a sent message that is not built yet (sealed), so a restart finds it; `draft` is opaque here.
    QCoro::Task<void> keepUnsent(QString id, QByteArray draft);
    /// The messages kept by keepUnsent and not yet built or given up, oldest first.
    QCoro::Task<QList<UnsentRecord>> unsentMessages();
    QCoro::Task<void> dropUnsent(QString id);
    /// The unsent message `id` became `submission`: the outbox takes it in the same step as the draft leaves.
    QCoro::Task<void> moveUnsentToOutbox(QString id, Submission submission);
    /// Stores a sealed draft (replacing `replaces` when given), then syncs the drafts folder and the counts. The
    /// draft keeps every field of `message`, Bcc and the reply's In-Reply-To and References included, for when it is
    /// opened again. Returns the draft's id.
    QCoro::Task<QString> saveDraft(OutgoingMessage message, ProgressCallback onProgress = {},
                                   std::optional<QString> replaces = std::nullopt);
    /// Uploads a file too large for a message; `cancel` may be null.
    QCoro::Task<LargeAttachmentRef> uploadLargeAttachment(OutgoingAttachment attachment, ProgressCallback onProgress = {},
                                                          CancelToken *cancel = nullptr);
    /// Delivers the outbox, oldest first, passing over the rows for which `handledElsewhere` answers true (the
    /// outgoing queue of this run delivers those itself). Stops at the first unreachable-service failure; a 4xx
    /// refusal drops the row, other statuses record a failed attempt. Returns how many were delivered.
    QCoro::Task<int> flushOutbox(std::function<bool(const QString &)> handledElsewhere = {});
    QCoro::Task<qint64> pendingCount();

    QCoro::Task<QList<SendingIdentity>> identities();
    QCoro::Task<AliasBook> aliases();
    QCoro::Task<MailAlias> createAlias(QString localPart);
    QCoro::Task<void> deleteAlias(QString id);

    QCoro::Task<QList<FolderCount>> cachedCounts();
    QCoro::Task<QList<MailEntry>> cachedEntries(MailFolder folder);
    QCoro::Task<void> saveFolderCounts(QList<FolderCount> counts);

private:
    /// A copy of the vault's mail key pair for work done on a worker thread. Fails as the vault does when locked.
    std::shared_ptr<const crypto::RawKeyPair> _mailKeys() const;
    QCoro::Task<ParsedMessage> _mergeLargeAttachments(MailEntry entry, ParsedMessage parsed);
    /// GET of an absolute http or https address without credentials (a large attachment's download link).
    /// Any other scheme raises FormatError; a non-2xx status raises ApiException "Download failed ({status})".
    QCoro::Task<QByteArray> _downloadPublic(QUrl url);
    QCoro::Task<SealedForSelf> _sealCopy(const OutgoingMessage &message, const QByteArray &raw, bool withThreading);

    /// Makes the change locally and records it (one transaction; `flags` are a flags change's new flags), asks the
    /// service, and drops the record unless the service could not take it now.
    QCoro::Task<void> _carry(PendingChange change, MessageFlags flags = {});
    QCoro::Task<void> _request(const PendingChange &change);

    /// SessionEnded when `session` is no longer the current one.
    void _ensureSession(quint64 session) const;

    ApiClient &_api;
    LocalDb &_db;
    Vault &_vault;
    QNetworkAccessManager _public;
    quint64 _session = 0;
    std::shared_ptr<const bool> _lifetime = std::make_shared<const bool>(true); // expires with the repository
    QSet<qint64> _changesInFlight; // sent and not yet answered: a replay meanwhile leaves them alone
};

} // namespace quorvel

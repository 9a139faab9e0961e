#pragma once
// The mail subsystem's pure functions: threads, unread bookkeeping, local search, previews and message ids, plus
// sealing the account's own copy of an outgoing message. Apart from sealForSelf every function is synchronous,
// has no side effects and returns new lists instead of changing its arguments.

#include "quorvel/client/models/mail_models.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class Vault;

/// The longest preview before it is cut, in UTF-16 code units.
inline constexpr qsizetype kPreviewLength = 240;

/// Groups a folder's messages into conversations, newest thread first. A reply joins the thread of the oldest
/// ancestor that the list holds (References first, then In-Reply-To); reference cycles are broken, never followed.
QList<MailThread> buildThreads(const QList<MailEntry> &entries);

/// The messages that opening `entry` marks as seen: the unseen messages of its thread, oldest first. A draft is
/// never grouped: only the draft itself when it is unseen.
QList<MailEntry> unreadMessagesInThread(const QList<MailEntry> &entries, const MailEntry &entry);

/// The messages of `entry`'s thread that come before it, oldest first: the conversation shown above it. Drafts
/// are left out; a draft itself has none.
QList<MailEntry> earlierInThread(const QList<MailEntry> &entries, const MailEntry &entry);

/// `counts` with every count of `folder` given `unread` (clamped to at least 0); appended with total 0 when absent.
QList<FolderCount> withFolderUnread(const QList<FolderCount> &counts, MailFolder folder, qint64 unread);

/// Corrects the folder's unread count from its local entries when those cover the whole folder. Returns a list equal
/// to `counts` when nothing needed correcting.
QList<FolderCount> reconcileFolderUnread(const QList<FolderCount> &counts, MailFolder folder,
                                         const QList<MailEntry> &entries);

/// The envelope ids of the entries seen on this device.
QSet<QString> seenIdsOf(const QList<MailEntry> &entries);

/// Keeps "seen" one-way: entries (or envelopes) whose id is in `ids` come back seen, the rest unchanged.
QList<MailEntry> preserveSeenEntries(const QList<MailEntry> &entries, const QSet<QString> &ids);
QList<MailEnvelope> preserveSeenEnvelopes(const QList<MailEnvelope> &envelopes, const QSet<QString> &ids);

/// The entries whose header text (sender, subject, preview, recipients) holds every word of `query`, ignoring case.
/// The body is not searched. An empty query returns every entry.
QList<MailEntry> searchEntries(const QList<MailEntry> &entries, const QString &query);

/// White space collapsed to single spaces and trimmed; longer than 240 characters, cut and ended with "…".
QString previewOf(const QString &text);

/// 24 lowercase hexadecimal digits: the current Unix time in seconds (4 bytes, big-endian), then 8 random bytes.
QString newMessageId();

/// Encrypts the account's own copy of an outgoing message (sent copy or draft) to the mail key of the identity in
/// `vault`. `recipients` are the To and Cc addresses (never Bcc). Fails with StateError "The vault is locked. Unlock
/// it before reading mail." when the vault is locked.
QCoro::Task<SealedForSelf> sealForSelf(const Vault &vault, QList<OutgoingAttachment> attachments, MailAddress from,
                                       QByteArray raw, QString subject, QString body, QList<MailAddress> recipients,
                                       std::optional<QString> inReplyTo = std::nullopt, QStringList references = {});

} // namespace quorvel

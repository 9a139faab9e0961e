#pragma once
// A message while it is being written, and how it becomes the message that is built and sealed. The composer gathers
// its fields into an OutgoingDraft; sending hands that to the outgoing queue, saving stores it as a draft, and both
// turn it into an OutgoingMessage through outgoingMessage, so neither can leave a field behind.

#include "quorvel/mail_format/outgoing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

class PendingUpload;

/// One large file of a message.
struct OutgoingLargeWork {
    OutgoingAttachment attachment;
    std::optional<LargeAttachmentRef> ref; // the finished upload
    // Shared with the composer that may have started it; absent when no upload is in flight.
    std::shared_ptr<PendingUpload> upload;

    bool operator==(const OutgoingLargeWork &) const = default;
};

/// A message as the composer hands it over.
struct OutgoingDraft {
    MailAddress from;
    QList<MailAddress> to;
    QList<MailAddress> cc;
    QList<MailAddress> bcc;
    QString subject;
    QString body; // as typed, without the large-file block
    QList<OutgoingAttachment> attachments; // travel inside the message
    QList<OutgoingLargeWork> largeWork;    // travel as download links
    std::optional<QString> inReplyTo;      // without angle brackets
    QStringList references;                // without angle brackets

    /// The bare addresses of To, Cc and Bcc, joined with ", ".
    QString recipients() const;

    bool operator==(const OutgoingDraft &) const = default;
};

/// The message `draft` becomes, every field carried over. `refs` are the finished uploads of its large work, in its
/// order: they become the message's large attachments, and their download block is appended to the body. A draft
/// that is saved has no large work (it holds its files whole) and passes none.
OutgoingMessage outgoingMessage(const OutgoingDraft &draft, const QList<LargeAttachmentRef> &refs = {});

/// The draft `message` is written as again, the inverse of outgoingMessage: its large attachments become finished
/// large work (the file's name and type, without its bytes, which only the service holds) and their download block
/// leaves the body. With large attachments, the body's trailing white space is gone, as it is from the message.
OutgoingDraft outgoingDraft(const OutgoingMessage &message);

/// `draft` as bytes to be kept on this device (sealed by the store) until it is sent: every field, the large work's
/// files and finished uploads; not the uploads in flight.
QByteArray keptDraftBytes(const OutgoingDraft &draft);
/// The draft keptDraftBytes wrote; nothing when `bytes` is not such a record (or is cut short).
std::optional<OutgoingDraft> draftFromKeptBytes(const QByteArray &bytes);

} // namespace quorvel

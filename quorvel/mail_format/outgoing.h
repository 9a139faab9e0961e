#pragma once
// What the composer hands over to be built into MIME and sent.

#include "quorvel/mail_format/mail_address.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

/// An attachment carried inside the MIME message.
struct OutgoingAttachment {
    QString filename;
    QString mimeType; // may be empty: the builder then writes "application/octet-stream"
    QByteArray bytes;

    bool operator==(const OutgoingAttachment &) const = default;
};

/// A file uploaded to the service apart and sent as a secure download link.
struct LargeAttachmentRef {
    QString token;
    QString filename;
    qint64 sizeBytes = 0;
    QString downloadUrl; // absolute http or https address
    QString contentType;

    bool operator==(const LargeAttachmentRef &) const = default;
};

/// A message to be built and sent, or saved as a draft.
struct OutgoingMessage {
    MailAddress from;
    QList<MailAddress> to;
    QList<MailAddress> cc;
    QList<MailAddress> bcc; // never written into the message, only given to the server
    QString subject;
    QString body; // plain text; the large-attachment block is already part of it
    QList<OutgoingAttachment> attachments;
    QList<LargeAttachmentRef> largeAttachments;
    std::optional<QString> inReplyTo; // without angle brackets
    QStringList references;           // without angle brackets

    /// The bare addresses of to, then cc, then bcc.
    QStringList recipients() const;

    bool operator==(const OutgoingMessage &) const = default;
};

/// The bare addresses of `to`, then `cc`, then `bcc`: everyone the service delivers a message to.
QStringList recipientAddresses(const QList<MailAddress> &to, const QList<MailAddress> &cc,
                               const QList<MailAddress> &bcc);

} // namespace quorvel

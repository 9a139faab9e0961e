#pragma once
// Writing outgoing mail, the large-attachment notes (block, markers, header lines) and reading them back, the size
// budget that decides which attachments travel inside the message, and the small texts of reply and forward.

#include "quorvel/mail_format/mime_parser.h"
#include "quorvel/mail_format/outgoing.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace quorvel {

/// The MIME size budget in bytes (25 MiB): an estimate above it sends an attachment to the large-file upload.
inline constexpr qint64 kMimeBudgetBytes = 25LL * 1024 * 1024;

/// Which attachments go inside the message and which must be uploaded as large files; each keeps the input order.
struct AttachmentSplit {
    QList<OutgoingAttachment> inlined; // go inside the message ("inline" is a C++ keyword)
    QList<OutgoingAttachment> large;   // must be uploaded as large files

    bool operator==(const AttachmentSplit &) const = default;
};

/// Whether the built message names its Bcc recipients.
enum class BccHeader {
    omitted, // a message that is sent: whoever receives it never learns who else was sent it in secret
    written, // a draft, which only its own account opens: the Bcc line must come back when it is taken up again
};

/// The message as UTF-8 bytes with CR LF line ends: a single Base64 text part, or multipart/mixed with the text
/// part first when there are attachments. Bcc is written only when `bcc` asks for it (and there is one).
/// Throws StateError "Attachment \"{filename}\" has no content. Remove it and attach the file again." for an
/// attachment without bytes.
QByteArray buildMessage(const OutgoingMessage &message, BccHeader bcc = BccHeader::omitted);

/// The message that buildMessage was given, read back from what it wrote: the first From address, To, Cc, Bcc (only
/// a draft names it), subject, text, attachments (name, media type, bytes), In-Reply-To (none when absent) and
/// References without the In-Reply-To identifier that buildMessage adds at its end. No large attachments: a message
/// opened through the repository already holds its large files among its attachments.
OutgoingMessage outgoingFromParsed(const ParsedMessage &parsed);

/// One "=?utf-8?B?...?=" word when any UTF-16 code unit is below 32 or above 126, else the text unchanged.
QString encodeHeaderValue(const QString &text);

/// The body with the human-readable list of download links and one marker per file appended
/// (unchanged when `refs` is empty).
QString appendLargeAttachmentBlock(const QString &body, const QList<LargeAttachmentRef> &refs);

/// The HTML-comment marker that announces one large file inside the body.
QString largeAttachmentMarker(const LargeAttachmentRef &ref);

/// The large files a received message announces: markers in `text` first, then "x-quorvel-large-attachment"
/// header lines; the first announcement of a token wins.
QList<LargeAttachmentRef> extractLargeAttachmentMarkers(const MailHeaders &headers, const QString &text);

/// `text` without the markers, the download block and every line holding a "/d/{token}" download address.
QString stripLargeAttachmentNoise(const QString &text);

/// Estimated size of the built message, from lengths only (nothing is encoded).
qint64 estimateMimeBytes(const QString &body, const QList<OutgoingAttachment> &attachments);

/// Greedy split: an attachment goes inline while the estimate with it stays within kMimeBudgetBytes.
AttachmentSplit splitAttachmentsByMimeBudget(const QList<OutgoingAttachment> &attachments, const QString &body);

/// The text put under a reply: "\n\nOn {when}, {who} wrote:\n> line\n> line\n".
QString quoteForReply(const ParsedMessage &parsed);

/// "Re: " + subject unless it already starts with "re:" (any case).
QString replySubject(const QString &subject);

/// "Fwd: " + subject unless it already starts with "fw:" or "fwd:" (any case).
QString forwardSubject(const QString &subject);

} // namespace quorvel

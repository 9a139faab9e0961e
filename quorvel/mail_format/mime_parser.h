#pragma once
// Reading received mail: header fields, address lists, encoded words, character sets, multipart bodies, the two
// transfer encodings. Nothing here fails on malformed input: every broken piece degrades to an empty or literal value.

#include "quorvel/mail_format/mail_address.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

/// A leaf part of a received message that is not taken as its text or HTML body.
struct MailAttachment {
    QString filename;    // the part's file name, or a generated "attachment-N.ext"
    QString contentType; // lower-case media type without parameters ("image/png")
    QString contentId;   // Content-ID without its angle brackets, or ""
    QByteArray data;     // the decoded content

    bool operator==(const MailAttachment &) const = default;
};

/// Header name (lower case) to every value of that field, in the order the fields occur.
using MailHeaders = QMap<QString, QStringList>;

/// A received message after parsing.
struct ParsedMessage {
    MailHeaders headers; // every field of the top-level header block
    QList<MailAddress> from;
    QList<MailAddress> to;
    QList<MailAddress> cc;
    QList<MailAddress> replyTo;
    QString subject;                // unfolded, encoded words decoded
    std::optional<QDateTime> date;  // local time; absent when missing or unreadable
    QString messageId;              // without angle brackets; "" when absent
    QString inReplyTo;              // without angle brackets; "" when absent
    QStringList references;         // identifiers without angle brackets
    QString text;                   // the plain body, or the HTML body as text, or ""
    QString html;                   // the HTML body, or ""
    QList<MailAttachment> attachments;

    bool operator==(const ParsedMessage &) const = default;
};

/// Parses a whole message (header block, blank line, body). Never fails.
ParsedMessage parseMessage(QByteArrayView bytes);

/// Reads a header's address list ("Ann <a@x>, \"Doe, J\" <j@x>, b@x"). Also used for what a user types.
QList<MailAddress> parseAddressList(const QString &text);

/// Decodes RFC 2047 encoded words ("=?utf-8?Q?caf=C3=A9?="); white space between two encoded words is dropped.
QString decodeEncodedWords(const QString &text);

/// Bytes to text: ISO 8859-1 for "iso-8859-1", "latin1" and "windows-1252"; ASCII (bytes above 0x7F become U+FFFD)
/// for "us-ascii" and "ascii"; UTF-8 for anything else, each malformed sequence becoming U+FFFD.
QString decodeText(QByteArrayView bytes, const QString &charset);
QString decodeText(QByteArrayView bytes, QStringView charset);

} // namespace quorvel

Q_DECLARE_TYPEINFO(quorvel::MailAttachment, Q_RELOCATABLE_TYPE);

// Writing outgoing messages.

#include "quorvel/mail_format/mime_builder.h"

#include "quorvel/mail_format/mime_detail.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/errors.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

// Turns an outgoing message into the bytes of a MIME mail, turns a parsed mail back into an
// outgoing one, and makes the texts that start a reply or a forward. buildMessage refuses empty
// attachments, then appends headers, the text part and the attachments in wire order to one
// buffer, so what is written first stays first. Addresses, subject and file names pass through
// encodeHeaderValue on their way into header lines, and bodies through appendFoldedBase64.
// outgoingFromParsed undoes what buildMessage adds, so a draft can be opened and built again.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of three, so "=" padding can occur only at the very end and not inside a folded line.
constexpr qsizetype kBase64LineBytes = 57; // 76 characters of Base64

// Base64 of `bytes` in lines of 76 characters joined with CR LF, written straight into `out`.
void appendFoldedBase64(QByteArray &out, QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    const qsizetype chars = (n + 2) / 3 * 4;
    const qsizetype breaks = chars > 0 ? (chars - 1) / 76 : 0;
    const qsizetype at = out.size();
    // The exact final size is reserved up front: 58 bytes give 80 characters and one break, so 82
    // bytes, while 57 bytes give 76 and no break. The write pointer is taken after the resize
    // because resizing may move the buffer.
    out.resize(at + chars + 2 * breaks);
    char *o = out.data() + at;
    const auto *s = reinterpret_cast<const uchar *>(bytes.data());
    for (qsizetype line = 0; line < n; line += kBase64LineBytes) {
        if (line > 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
        const qsizetype end = std::min(n, line + kBase64LineBytes);
        qsizetype i = line;
        for (; i + 3 <= end; i += 3) {
            const quint32 v = (quint32(s[i]) << 16) | (quint32(s[i + 1]) << 8) | s[i + 2];
            *o++ = kBase64Alphabet[v >> 18];
            *o++ = kBase64Alphabet[(v >> 12) & 63];
            *o++ = kBase64Alphabet[(v >> 6) & 63];
            *o++ = kBase64Alphabet[v & 63];
        }
        // One or two bytes are left, which only happens on the last line. A single "M" (0x4D)
        // becomes "TQ==", and two bytes give three characters and one "=".
        if (i < end) {
            const bool two = i + 1 < end;
            const quint32 v = (quint32(s[i]) << 16) | (two ? quint32(s[i + 1]) << 8 : 0);
            *o++ = kBase64Alphabet[v >> 18];
            *o++ = kBase64Alphabet[(v >> 12) & 63];
            *o++ = two ? kBase64Alphabet[(v >> 6) & 63] : '=';
            *o++ = '=';
        }
    }
}

void appendLine(QByteArray &out, const QString &line)
{
    out.append(line.toUtf8());
    out.append("\r\n");
}

// An empty list gives "". Commas inside a display name do no harm, because formatted() puts such a
// name in quotes or encodes it.
QString joinFormatted(const QList<MailAddress> &addresses)
{
    QStringList parts;
    for (const MailAddress &address : addresses) parts.append(address.formatted());
    return parts.join(QLatin1String(", "));
}

QString withoutQuotes(QString text)
{
    return text.remove(QLatin1Char('"'));
}

} // namespace

QString MailAddress::formatted() const
{
    if (name.isEmpty()) return address;
    const QString encoded = encodeHeaderValue(name);
    // An encoded word must stay outside quotes, since readers do not decode it inside a quoted
    // string.
    if (encoded.startsWith(QLatin1String("=?"))) return encoded + QLatin1String(" <") + address + QLatin1Char('>');
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1String("\" <") + address + QLatin1Char('>');
}

QString encodeHeaderValue(const QString &text)
{
    for (const QChar c : text) {
        // Control characters count as well, so a line break in a subject or name is encoded and
        // cannot start a new header line. "Zoë" becomes "=?utf-8?B?Wm/Dqw==?=".
        if (c.unicode() < 32 || c.unicode() > 126) {
            return QLatin1String("=?utf-8?B?") + QString::fromLatin1(text.toUtf8().toBase64()) + QLatin1String("?=");
        }
    }
    return text;
}

QByteArray buildMessage(const OutgoingMessage &message, BccHeader bcc)
{
    // Checked before anything is written, so a failing call yields no partial message.
    for (const OutgoingAttachment &attachment : message.attachments) {
        if (attachment.bytes.isEmpty()) {
            throw StateError(QStringLiteral("Attachment \"%1\" has no content. Remove it and attach the file again.")
                                 .arg(attachment.filename));
        }
    }
    const QByteArray body = message.body.toUtf8();
    qint64 size = 4096 + body.size() * 4 / 3;
    // Each 57 bytes become 78 with their CR LF, about 1.37 times the input; 1.39 plus 512 for the
    // part headers leaves some room. This is only a reservation, and the array still grows if it
    // falls short.
    for (const OutgoingAttachment &attachment : message.attachments) size += 512 + attachment.bytes.size() * 139 / 100;
    QByteArray out;
    out.reserve(size);

    appendLine(out, QLatin1String("Date: ") + mime_detail::rfc822Date(QDateTime::currentDateTimeUtc()));
    appendLine(out, QLatin1String("From: ") + message.from.formatted());
    appendLine(out, QLatin1String("To: ") + joinFormatted(message.to));
    if (!message.cc.isEmpty()) appendLine(out, QLatin1String("Cc: ") + joinFormatted(message.cc));
    if (bcc == BccHeader::written && !message.bcc.isEmpty()) {
        appendLine(out, QLatin1String("Bcc: ") + joinFormatted(message.bcc));
    }
    appendLine(out, QLatin1String("Subject: ") + encodeHeaderValue(message.subject));
    appendLine(out, QLatin1String("Message-ID: <") + mime_detail::randomMessageId(message.from.address) + QLatin1Char('>'));
    // References are written only for a reply. With references a, b and an answered message c, the
    // line reads "<a> <b> <c>"; identifiers are held without angle brackets.
    if (message.inReplyTo && !message.inReplyTo->isEmpty()) {
        appendLine(out, QLatin1String("In-Reply-To: <") + *message.inReplyTo + QLatin1Char('>'));
        QStringList ids;
        for (const QString &id : message.references) ids.append(QLatin1Char('<') + id + QLatin1Char('>'));
        ids.append(QLatin1Char('<') + *message.inReplyTo + QLatin1Char('>'));
        appendLine(out, QLatin1String("References: ") + ids.join(QLatin1Char(' ')));
    }
    for (const LargeAttachmentRef &ref : message.largeAttachments) {
        // Quotes are removed from the file name because it sits between quotes here. All values go
        // into one arg call, so a "%1" inside a file name is not taken for a placeholder.
        appendLine(out, QStringLiteral("X-Quorvel-Large-Attachment: %1; filename=\"%2\"; size=%3; type=\"%4\"; url=%5")
                            .arg(ref.token, encodeHeaderValue(withoutQuotes(ref.filename)), QString::number(ref.sizeBytes),
                                 ref.contentType, ref.downloadUrl));
    }
    appendLine(out, QStringLiteral("MIME-Version: 1.0"));

    // Writes the part's headers, the blank line that ends them, and the body. Without attachments
    // these headers simply complete the message's own header block.
    const auto appendTextPart = [&] {
        appendLine(out, QStringLiteral("Content-Type: text/plain; charset=\"utf-8\""));
        appendLine(out, QStringLiteral("Content-Transfer-Encoding: base64"));
        appendLine(out, QString());
        appendFoldedBase64(out, body);
        out.append("\r\n");
    };
    if (message.attachments.isEmpty()) {
        appendTextPart();
        return out;
    }
    // "_" is not in the Base64 alphabet, and every part body is Base64, so no encoded line can be
    // mistaken for a delimiter.
    const QString boundary = QLatin1String("=_Quorvel_") + mime_detail::randomToken();
    appendLine(out, QStringLiteral("Content-Type: multipart/mixed; boundary=\"%1\"").arg(boundary));
    appendLine(out, QString());
    appendLine(out, QLatin1String("--") + boundary);
    appendTextPart();
    for (const OutgoingAttachment &attachment : message.attachments) {
        const QString type = attachment.mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : attachment.mimeType;
        const QString name = encodeHeaderValue(attachment.filename);
        appendLine(out, QLatin1String("--") + boundary);
        appendLine(out, QStringLiteral("Content-Type: %1; name=\"%2\"").arg(type, name));
        appendLine(out, QStringLiteral("Content-Transfer-Encoding: base64"));
        appendLine(out, QStringLiteral("Content-Disposition: attachment; filename=\"%1\"").arg(name));
        appendLine(out, QString());
        appendFoldedBase64(out, attachment.bytes);
        out.append("\r\n");
    }
    // The closing delimiter also ends the last attachment; splitMultipart returns only pieces that
    // lie between two delimiters.
    appendLine(out, QLatin1String("--") + boundary + QLatin1String("--"));
    return out;
}

OutgoingMessage outgoingFromParsed(const ParsedMessage &parsed)
{
    OutgoingMessage message;
    if (!parsed.from.isEmpty()) message.from = parsed.from.first();
    message.to = parsed.to;
    message.cc = parsed.cc;
    // Bcc is taken from the raw headers, whose names are lower-cased; repeated fields are joined
    // into one list before parsing.
    message.bcc = parseAddressList(parsed.headers.value(QStringLiteral("bcc")).join(QLatin1String(", ")));
    message.subject = parsed.subject;
    message.body = parsed.text;
    for (const MailAttachment &attachment : parsed.attachments) {
        message.attachments.append({attachment.filename, attachment.contentType, attachment.data});
    }
    if (!parsed.inReplyTo.isEmpty()) message.inReplyTo = parsed.inReplyTo;
    message.references = parsed.references;
    // Given back with its last identifier, the message would be built with the answered one named twice.
    if (message.inReplyTo && !message.references.isEmpty() && message.references.last() == *message.inReplyTo) {
        message.references.removeLast();
    }
    return message;
}

namespace mime_detail {

// Uses fixed English names, independent of the locale. The time must be valid, because its weekday
// (Monday is 1) and month index the tables after subtracting one.
QString rfc822Date(const QDateTime &time)
{
    static const char *const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    return QStringLiteral("%1, %2 %3 %4 %5 +0000")
        .arg(QLatin1String(weekdays[date.dayOfWeek() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year())
        .arg(utc.time().toString(QStringLiteral("HH:mm:ss")));
}

QString randomToken()
{
    static const QRegularExpression unwanted(QStringLiteral("[+/=]"));
    // Nine bytes give exactly 12 Base64 characters; each "+" or "/" removed makes the token
    // shorter.
    return crypto::toBase64(crypto::randomBytes(9)).remove(unwanted);
}

QString randomMessageId(const QString &senderAddress)
{
    const QStringList pieces = senderAddress.split(QLatin1Char('@'));
    // A sender without "@", or with nothing after it, falls back to the service's domain.
    const QString domain = pieces.size() >= 2 && !pieces[1].isEmpty() ? pieces[1] : QStringLiteral(QUORVEL_MAIL_DOMAIN);
    return randomToken() + QLatin1Char('.') + QString::number(QDateTime::currentMSecsSinceEpoch(), 36) +
           QLatin1Char('@') + domain;
}

QString foldBase64(const QString &text)
{
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += 76) lines.append(text.mid(at, 76));
    return lines.join(QLatin1String("\r\n"));
}

// Kilobytes are rounded to whole numbers, so 1536 gives "2 KB" and 1048575 gives "1024 KB".
QString humanBytes(qint64 bytes)
{
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + QLatin1String(" MB");
    return QString::number(double(bytes) / 1024.0, 'f', 0) + QLatin1String(" KB");
}

} // namespace mime_detail

QString quoteForReply(const ParsedMessage &parsed)
{
    const QString when = parsed.date ? parsed.date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     : QStringLiteral("an earlier message");
    const QString who = parsed.from.isEmpty() ? QStringLiteral("someone") : parsed.from.first().display();
    QStringList quoted;
    // Empty lines are quoted too, so an empty text still gives one "> " line.
    for (const QString &line : parsed.text.split(QLatin1Char('\n'))) quoted.append(QLatin1String("> ") + line);
    return QLatin1String("\n\nOn ") + when + QLatin1String(", ") + who + QLatin1String(" wrote:\n") +
           quoted.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString replySubject(const QString &subject)
{
    static const QRegularExpression reply(QStringLiteral("^re:"), QRegularExpression::CaseInsensitiveOption);
    // Trimming serves the test only; a subject that already matches is returned with its spaces.
    return reply.match(subject.trimmed()).hasMatch() ? subject : QLatin1String("Re: ") + subject;
}

QString forwardSubject(const QString &subject)
{
    // Anchored at the start, so "Re: Fwd: x" still gets a new prefix.
    static const QRegularExpression forward(QStringLiteral("^(fwd?|fw):"), QRegularExpression::CaseInsensitiveOption);
    return forward.match(subject.trimmed()).hasMatch() ? subject : QLatin1String("Fwd: ") + subject;
}

} // namespace quorvel

#pragma once
// The inner steps of MIME reading and writing, shared by the parser, the builder and the tests. Not for screens.

#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_base/process_tuning.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel::mime_detail {

/// The header block (decoded as UTF-8) and a view of the body. The block ends at the first LF LF or CR LF CR LF;
/// without one the whole input is the header block and the body is empty.
struct HeadersAndBody {
    QString headerText;
    QByteArrayView body;
};
HeadersAndBody splitHeadersAndBody(QByteArrayView bytes);

/// Unfolds and reads "Name: value" lines; names lower-cased, values trimmed, repeated fields kept in order.
MailHeaders parseHeaders(const QString &text);

/// Every line break followed by spaces or tabs becomes one space; then trimmed.
QString unfold(const QString &text);

/// The first value of `name` (lower case), or "".
QString header(const MailHeaders &headers, const QString &name);

/// Without one leading "<" and one trailing ">".
QString stripAngles(const QString &value);

/// The value of parameter `name` in a header value (quoted or token form), or "". The name is matched anywhere,
/// without regard to case.
QString parameter(const QString &value, const QString &name);

/// The pieces between the lines that start with "--" + boundary (views of `body`). Fewer than two delimiters give
/// no pieces.
QList<QByteArrayView> splitMultipart(QByteArrayView body, const QString &boundary);

/// A leaf of the multipart tree.
struct MimeLeaf {
    QString mediaType;   // lower case, without parameters
    QString charset;     // "utf-8" when the part names none
    QString disposition; // "attachment", "inline" or ""
    QString filename;    // encoded words decoded; "" when the part has none
    QString contentId;   // without angle brackets
    QByteArray body;     // transfer encoding undone

    bool operator==(const MimeLeaf &) const = default;
};

/// The leaves of a part, depth first, in order. A multipart without a boundary yields nothing. Nesting depth is
/// limited only by memory: the walk keeps its own stack. Delimiters are searched plainly until the searches have
/// scanned `plainScanBudget` bytes (by default eight times the body plus 1 MiB), then through an index.
/// With `borrowPlain`, the bodies of leaves without a transfer encoding point into `body` (see decodeBody): the
/// caller keeps `body` alive while it reads them and detaches the ones it keeps.
QList<MimeLeaf> walk(const MailHeaders &headers, QByteArrayView body, qint64 plainScanBudget = -1,
                     bool borrowPlain = false);

/// Undoes "base64" and "quoted-printable" (case and surrounding space ignored); any other encoding passes through,
/// as a copy or, with `borrowPlain`, as a QByteArray that points into `bytes` (QByteArray::fromRawData).
QByteArray decodeBody(QByteArrayView bytes, const QString &encoding, bool borrowPlain = false);

/// Quoted-printable over UTF-16 code units, as encoded words need it: "=XX" becomes its byte, every other code unit
/// its low eight bits. Unless `inHeader`, soft line breaks ("=" before a line break) are removed first.
QByteArray quotedPrintableToBytes(const QString &text, bool inHeader = false);

/// Quoted-printable over bytes, as bodies need it: soft line breaks removed, "=XX" becomes its byte, every other byte
/// passes through (raw 8-bit text inside a quoted-printable part survives).
QByteArray quotedPrintableBytesToBytes(QByteArrayView bytes);

/// The text of a "Q" encoded word: "_" is a space, then as quotedPrintableToBytes(text, true). The second form
/// writes to `out` (replacing its content), so that one buffer serves many words.
QByteArray encodedWordQToBytes(QStringView text);
void encodedWordQToBytes(QStringView text, QByteArray &out);

/// Writes decodeText(bytes, charset) to `out`, which has room for bytes.size() units (the text never has more);
/// returns the end of what it wrote.
char16_t *decodeTextInto(char16_t *out, QByteArrayView bytes, QStringView charset);

/// Base64 that ignores every character outside the alphabet and pads the end; malformed padding gives "".
QByteArray base64ToBytes(QStringView text);
QByteArray base64BytesToBytes(QByteArrayView bytes);

/// Splits at commas outside double quotes and angle brackets; pieces trimmed, empty pieces dropped.
QStringList splitAddressList(const QString &text);

/// "Tue, 4 Mar 2025 09:41:00 +0100" and the like, else ISO 8601; the result is in local time.
std::optional<QDateTime> parseDate(const QString &text);

/// "attachment-{count + 1}.{extension from the subtype}", "bin" when the type has no usable subtype.
QString guessFilename(const QString &contentType, qsizetype count);

/// Date header text: "Tue, 04 Mar 2025 08:41:00 +0000" (always UTC).
QString rfc822Date(const QDateTime &time);

/// At most 12 letters and digits from the secure random source.
QString randomToken();

/// "{token}.{milliseconds in base 36}@{domain of the sender, or the service's mail domain}".
QString randomMessageId(const QString &senderAddress);

/// Base64 text cut into lines of 76 characters joined with CR LF.
QString foldBase64(const QString &text);

/// "1023 B", "1 KB", "1.0 MB".
QString humanBytes(qint64 bytes);

} // namespace quorvel::mime_detail

Q_DECLARE_TYPEINFO(quorvel::mime_detail::MimeLeaf, Q_RELOCATABLE_TYPE);

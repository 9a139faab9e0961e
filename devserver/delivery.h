#pragma once
// Turning a submitted message into what each local recipient receives: the header their client reads and the body,
// with large attachments kept apart so that the client's attachment download is used.

#include "quorvel/mail_format/mime_parser.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quorvel::devserver {

/// The body a recipient stores and the attachments kept apart from it, in the order of the header's list.
struct SplitMessage {
    QByteArray body;
    QList<QByteArray> apart;
};

/// At most 240 characters of `text` with runs of white space made one space, "…" added when cut.
QString previewOf(const QString &text);

/// The header a recipient's client reads: from, fromName, to, cc, subject, date, preview, attachments, messageId,
/// inReplyTo, references. `fallbackDateMs` stands in for a missing or unreadable Date.
QJsonObject headerFor(const ParsedMessage &parsed, qint64 fallbackDateMs);

/// When any attachment of `parsed` is larger than `thresholdBytes`, takes every attachment part out of the top-level
/// multipart/mixed body of `raw` and returns their decoded bytes apart. The message stays whole whenever its shape
/// does not allow that exactly (nested attachments, parts that do not line up with the parse): nothing is lost.
SplitMessage splitAttachments(const QByteArray &raw, const ParsedMessage &parsed, qint64 thresholdBytes);

/// The sender checks of mail that came from a local account.
QJsonObject localAuthResults();

} // namespace quorvel::devserver

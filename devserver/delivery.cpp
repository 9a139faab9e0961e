// "/submit": the sender's own copy goes to its sent folder; local recipients receive the message sealed to them;
// other recipients are recorded as relayed.

#include "devserver/delivery.h"

#include "devserver/mail_store.h"
#include "devserver/routes.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quorvel::devserver {

namespace {

// Counted in QString units, without the ellipsis: a cut preview is 241 units long.
constexpr qsizetype kPreviewLength = 240;

// Keeps the bare addresses only. Display names of To and Cc recipients are dropped here, while the
// sender's name has its own field in headerFor.
QJsonArray addressesOf(const QList<MailAddress> &list)
{
    QJsonArray out;
    for (const MailAddress &address : list) {
        out.append(address.address);
    }
    return out;
}

// Half-open range [start, end) into the multipart body. An empty part has start equal to end.
struct Piece {
    qsizetype start = 0;
    qsizetype end = 0;
};

// Byte ranges of the parts of a multipart body, each without the line break that belongs to the next delimiter.
// Empty when the body has no closing delimiter.
QList<Piece> multipartPieces(const QByteArray &body, const QByteArray &boundary)
{
    const QByteArray delimiter = "--" + boundary;
    QList<qsizetype> starts;
    bool closed = false;
    // Moves from line start to line start, because a delimiter only counts at the beginning of a
    // line. When the body is shorter than the delimiter, the bound is negative and the loop never
    // runs.
    for (qsizetype p = 0; p <= body.size() - delimiter.size();) {
        if ((p == 0 || body[p - 1] == '\n') && body.mid(p, delimiter.size()) == delimiter) {
            // The closing delimiter is recorded as well, so that the last part has an end to be
            // measured against.
            starts << p;
            if (body.mid(p + delimiter.size(), 2) == "--") {
                closed = true;
                break;
            }
        }
        const qsizetype next = body.indexOf('\n', p);
        if (next < 0) {
            break;
        }
        p = next + 1;
    }
    QList<Piece> pieces;
    // Without a closing delimiter the last part may be cut short, so no ranges are given.
    // splitAttachments then collects no attachments, its count check fails and the message stays
    // whole.
    if (!closed) {
        return pieces;
    }
    // With boundary "b" and the body "--b\r\nX\r\n--b--", the starts are 0 and 8. The part starts
    // at 5, its end moves from 8 to 6 as LF and CR are taken off, and [5, 6) is "X". Text before
    // the first delimiter or after the closing one belongs to no range.
    for (qsizetype i = 0; i + 1 < starts.size(); ++i) {
        qsizetype start = body.indexOf('\n', starts[i]) + 1;
        qsizetype end = starts[i + 1];
        // The checks against start keep an empty part, where one delimiter line directly follows
        // another, from getting an end before its start.
        if (end > start && body[end - 1] == '\n') {
            --end;
        }
        if (end > start && body[end - 1] == '\r') {
            --end;
        }
        pieces << Piece{start, end};
    }
    return pieces;
}

// Returns the boundary parameter of a Content-Type value, or an empty string when there is none,
// which splitAttachments takes as a reason not to split.
QString boundaryOf(const QString &contentType)
{
    static const QRegularExpression parameter(QStringLiteral("boundary\\s*=\\s*(\"([^\"]*)\"|([^;\\s]+))"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = parameter.match(contentType);
    if (!match.hasMatch()) {
        return {};
    }
    // Group 2 is the quoted form and may contain spaces or semicolons; group 3 is the bare form,
    // which ends at either of them.
    return match.captured(2).isEmpty() ? match.captured(3) : match.captured(2);
}

} // namespace

QString previewOf(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // White space is collapsed before the length is measured, so indentation and blank lines do
    // not use up the limit.
    const QString flat = QString(text).replace(space, QStringLiteral(" ")).trimmed();
    if (flat.size() <= kPreviewLength) {
        return flat;
    }
    return flat.left(kPreviewLength) + QChar(0x2026);
}

// Empty optional fields are left out, while from, to, subject, date and preview are present in
// every header, even if their values are empty.
QJsonObject headerFor(const ParsedMessage &parsed, qint64 fallbackDateMs)
{
    QJsonObject header;
    // value(0) gives a default address when the message has no From, so "from" becomes an empty
    // string instead of reading past the end of the list.
    const MailAddress sender = parsed.from.value(0);
    header.insert(QStringLiteral("from"), sender.address);
    if (!sender.name.isEmpty()) {
        header.insert(QStringLiteral("fromName"), sender.name);
    }
    header.insert(QStringLiteral("to"), addressesOf(parsed.to));
    if (!parsed.cc.isEmpty()) {
        header.insert(QStringLiteral("cc"), addressesOf(parsed.cc));
    }
    header.insert(QStringLiteral("subject"), parsed.subject);
    // JSON numbers are doubles, which hold whole milliseconds exactly up to 2^53, far beyond
    // present dates.
    header.insert(QStringLiteral("date"), double(parsed.date ? parsed.date->toMSecsSinceEpoch() : fallbackDateMs));
    header.insert(QStringLiteral("preview"), previewOf(parsed.text));
    if (!parsed.attachments.isEmpty()) {
        QJsonArray attachments;
        // The order of the parse is kept, because the bytes that splitAttachments sets apart are
        // matched to these entries by position.
        for (const MailAttachment &attachment : parsed.attachments) {
            attachments.append(QJsonObject{{QStringLiteral("name"), attachment.filename},
                                           {QStringLiteral("sizeBytes"), double(attachment.data.size())},
                                           {QStringLiteral("mimeType"), attachment.contentType}});
        }
        header.insert(QStringLiteral("attachments"), attachments);
    }
    if (!parsed.messageId.isEmpty()) {
        header.insert(QStringLiteral("messageId"), parsed.messageId);
    }
    if (!parsed.inReplyTo.isEmpty()) {
        header.insert(QStringLiteral("inReplyTo"), parsed.inReplyTo);
    }
    if (!parsed.references.isEmpty()) {
        header.insert(QStringLiteral("references"), QJsonArray::fromStringList(parsed.references));
    }
    return header;
}

SplitMessage splitAttachments(const QByteArray &raw, const ParsedMessage &parsed, qint64 thresholdBytes)
{
    const SplitMessage whole{raw, {}};
    // One attachment above the threshold is enough to move all of them out, small ones included.
    // An attachment of exactly the threshold size does not count as large.
    const bool large = std::any_of(parsed.attachments.cbegin(), parsed.attachments.cend(),
                                   [&](const MailAttachment &a) { return a.data.size() > thresholdBytes; });
    const QString contentType = parsed.headers.value(QStringLiteral("content-type")).value(0);
    if (!large || !contentType.trimmed().toLower().startsWith(QLatin1String("multipart/mixed"))) {
        return whole;
    }
    // Finds the blank line that ends the headers, for CRLF and for bare LF line ends; the earlier
    // one wins. If "\n\n" is at 100 and "\r\n\r\n" at 300, the body starts at 102, since the later
    // one already lies inside the body.
    qsizetype bodyStart = raw.indexOf("\r\n\r\n");
    bodyStart = bodyStart < 0 ? -1 : bodyStart + 4;
    const qsizetype lfOnly = raw.indexOf("\n\n");
    if (lfOnly >= 0 && (bodyStart < 0 || lfOnly + 2 < bodyStart)) {
        bodyStart = lfOnly + 2;
    }
    const QString boundary = boundaryOf(contentType);
    if (bodyStart < 0 || boundary.isEmpty()) {
        return whole;
    }
    const QByteArray body = raw.mid(bodyStart);
    const QList<Piece> pieces = multipartPieces(body, boundary.toUtf8());

    // Each top-level part is read on its own: a part that is one attachment and nothing else leaves the body.
    QByteArray kept = raw.left(bodyStart);
    SplitMessage split;
    for (const Piece &piece : pieces) {
        const QByteArray bytes = body.mid(piece.start, piece.end - piece.start);
        const ParsedMessage part = parseMessage(bytes);
        // A part that yields text as well, or several attachments, stays in the body. If
        // attachments remain there, the check below finds them and the whole message is returned.
        if (part.attachments.size() == 1 && part.text.isEmpty() && part.html.isEmpty()) {
            split.apart << part.attachments.first().data;
        } else {
            // The part's own bytes are copied unchanged; only the delimiter lines around them are
            // written anew, with CRLF.
            kept += "--" + boundary.toUtf8() + "\r\n" + bytes + "\r\n";
        }
    }
    kept += "--" + boundary.toUtf8() + "--\r\n";
    split.body = kept;

    // Only a split that the parser reads back as the same message, less exactly these attachments, is kept.
    const ParsedMessage check = parseMessage(split.body);
    bool same = split.apart.size() == parsed.attachments.size() && check.attachments.isEmpty()
                && check.text == parsed.text && check.html == parsed.html;
    // Comparing by position also proves the order. A swap would put one attachment's bytes under
    // another one's name in the header's list.
    for (qsizetype i = 0; same && i < split.apart.size(); ++i) {
        same = split.apart[i] == parsed.attachments[i].data;
    }
    return same ? split : whole;
}

// Fixed values, with no check behind them. deliver uses them for mail without results of its own,
// and the demo for mail between its local accounts.
QJsonObject localAuthResults()
{
    return QJsonObject{{QStringLiteral("spf"), QStringLiteral("pass")},
                       {QStringLiteral("dkim"), QStringLiteral("pass")},
                       {QStringLiteral("dmarc"), QStringLiteral("pass")},
                       {QStringLiteral("spamScore"), 0},
                       {QStringLiteral("tls"), true},
                       {QStringLiteral("receivedFromIp"), QStringLiteral("127.0.0.1")}};
}

// Stores one message for one account: splits off large attachments, builds the header and passes
// both to storeSealed. `flags` is taken by value because missing fields are filled in here. Used
// by submit and by the demo's writer.
QString DevServer::deliver(const AccountRecord &account, const QByteArray &raw, const ParsedMessage &parsed,
                           const QString &folder, MessageRecord flags)
{
    const SplitMessage split = splitAttachments(raw, parsed, _options.attachmentApartBytes);
    // submit passes an empty record and gets the local results; a caller that set its own results
    // keeps them.
    if (flags.authResults.isEmpty()) {
        flags.authResults = localAuthResults();
    }
    const qint64 fallbackDate = flags.receivedAtMs > 0 ? flags.receivedAtMs : nowMs();
    // The header is built from the parse of the complete message, not from split.body, so it still
    // lists attachments that were taken out of the body.
    return storeSealed(account, folder, split.body, headerFor(parsed, fallbackDate), split.apart, std::move(flags));
}

void DevServer::addSubmitRoutes()
{
    addRoute("POST", "/api/submit", Access::session, [this](Context &c) { return submit(c); });
}

// Checks the request first, then opens a transaction in which the sent copy, the deliveries, the
// relay records and the stored answer are written. A check that throws leaves before the commit at
// the end.
HttpReply DevServer::submit(Context &c)
{
    const QJsonObject body = c.request.jsonBody();
    const QByteArray raw = requireBase64(body, QStringLiteral("raw"));
    const QString from = normalizeAddress(requireString(body, QStringLiteral("from")));
    const QStringList to = requireStringList(body, QStringLiteral("to"));
    const QJsonObject copy = requireObject(body, QStringLiteral("sentCopy"));

    // The sent copy arrives from the client with its key, header and body blobs ready; they are
    // stored as received, and nothing here is derived from `raw`.
    MessageRecord sent;
    sent.id = requireMessageId(copy, QStringLiteral("id"));
    sent.sealedKey = requireBase64(copy, QStringLiteral("sealedKey"));
    sent.headerBlob = requireBase64(copy, QStringLiteral("headerBlob"));
    sent.bodyBlob = requireBase64(copy, QStringLiteral("bodyBlob"));

    static const QRegularExpression addressShape(QStringLiteral("^[^@\\s<>\",;]+@[^@\\s<>\",;]+$"));
    QStringList recipients;
    for (const QString &recipient : to) {
        const QString address = normalizeAddress(recipient);
        if (!addressShape.match(address).hasMatch()) {
            throw HttpError(400, QStringLiteral("\"%1\" is not a mail address.").arg(recipient.left(254)));
        }
        // Compared after normalising, so two spellings of one address count as one recipient.
        if (!recipients.contains(address)) {
            recipients << address;
        }
    }
    if (recipients.isEmpty()) {
        throw HttpError(400, QStringLiteral("A message needs at least one recipient."));
    }

    // The account may only send as itself: the submission's sender and the message's From line must both be one
    // of its addresses, or recipients would be shown a sender that did not write to them.
    const ParsedMessage parsed = parseMessage(raw);
    // Only the first From address is looked at. A message without From leaves this empty.
    const QString written = parsed.from.isEmpty() ? QString() : normalizeAddress(parsed.from.first().address);
    if (!identitiesOf(c.me()).contains(from) || written != from) {
        throw HttpError(403, QStringLiteral("You can only send from your own addresses."));
    }

    // A client that stored a submission just before losing the answer sends it again: the same sender with the
    // same message gets the first answer, anything else under that id is a conflict.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part is preceded by its length, so bytes cannot move between neighbours unnoticed:
    // "ab", "c" hashes as "2:ab1:c" and "a", "bc" as "1:a2:bc", while plain joining gives "abc"
    // for both. The blobs of the sent copy are included, so a retry must send the very same bytes.
    for (const QByteArray &part : {from.toUtf8(), recipients.join(QLatin1Char('\n')).toUtf8(), raw, sent.id.toUtf8(),
                                   sent.sealedKey, sent.headerBlob, sent.bodyBlob}) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    const QByteArray contentHash = hash.result();

    ServerStore::Transaction transaction(*_store);
    // Returning here without a commit loses nothing, as nothing has been written yet.
    if (const auto earlier = _store->mail().submission(sent.id);
        earlier && earlier->accountId == c.me().id && earlier->contentHash == contentHash) {
        return HttpReply::json(earlier->reply);
    }
    // Reached with a known submission only when its account or content differs from this one.
    if (_store->mail().messageExists(sent.id) || _store->mail().submission(sent.id)) {
        throw HttpError(409, QStringLiteral("A message with this id already exists."));
    }
    sent.accountId = c.me().id;
    sent.folder = QStringLiteral("sent");
    sent.seen = true;
    sent.sizeBytes = sent.headerBlob.size() + sent.bodyBlob.size();
    sent.receivedAtMs = nowMs();
    // The room check comes before the insert and uses the size of the two blobs; the sealed key is
    // not counted.
    requireRoom(c.me(), sent.sizeBytes);
    _store->mail().insertMessage(sent);

    // Accounts already handled. If one address leads to account A and another to A and B, A gets
    // one copy and `delivered` is 2, not 3.
    QSet<QString> reached;
    int delivered = 0;
    int relayed = 0;
    int undelivered = 0;
    for (const QString &recipient : std::as_const(recipients)) {
        const QList<AccountRecord> accounts = recipientsFor(recipient);
        if (accounts.isEmpty()) {
            _store->mail().recordRelayed(c.me().id, from, recipient, raw.size(), nowMs());
            ++relayed;
            continue;
        }
        for (const AccountRecord &account : accounts) {
            if (reached.contains(account.id)) {
                continue;
            }
            // Marked before the quota check, so a full account reached through two addresses is
            // counted once as undelivered. A quota of 0 sets no limit.
            reached.insert(account.id);
            // A full mailbox takes nothing more; the sender is told how many did not receive it.
            if (account.quotaBytes > 0 && _store->mail().usedBytes(account.id) + raw.size() > account.quotaBytes) {
                ++undelivered;
                continue;
            }
            deliver(account, raw, parsed, QStringLiteral("inbox"), MessageRecord{});
            ++delivered;
        }
    }
    // `delivered` and `undelivered` count accounts, `relayed` counts addresses, so the sum need
    // not equal the number of recipients.
    const QJsonObject reply{{QStringLiteral("id"), sent.id},
                            {QStringLiteral("delivered"), delivered},
                            {QStringLiteral("relayed"), relayed},
                            {QStringLiteral("undelivered"), undelivered}};
    // Stored in the same transaction as the copies it reports, so a repeated submission gets these
    // counts back and delivers nothing again.
    _store->mail().insertSubmission(SubmissionRecord{sent.id, c.me().id, contentHash, reply}, nowMs());
    transaction.commit();
    return HttpReply::json(reply);
}

} // namespace quorvel::devserver

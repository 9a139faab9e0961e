// The mailbox: folders, listings, sealed bodies and attachments, flags, moves, deletions and drafts.

#include "devserver/mail_store.h"
#include "devserver/routes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

namespace quorvel::devserver {

namespace {

// Used when the request has no limit or an empty one.
constexpr int kDefaultPageSize = 50;
// Larger limits are lowered to this rather than refused, which bounds how many rows and key and
// header blobs one listing can load.
constexpr int kMaxPageSize = 200;

// Returns the name unchanged when it is one of folderNames(), so a caller can validate and use it
// in one expression. The comparison is exact: "Inbox" or an empty name throws a 400.
// MailStore::moveMessage stores whatever folder it is given, so the check has to happen here.
QString requireFolder(const QString &name)
{
    if (!folderNames().contains(name)) {
        throw HttpError(400, QStringLiteral("There is no folder \"%1\".").arg(name));
    }
    return name;
}

// Builds the listing entry of one message. The body is left out because listings never load it;
// clients fetch it through the body route. Blobs travel as base64, which is plain ASCII, so the
// Latin-1 conversion loses nothing. The flags route reuses the "flags" object from here, which
// keeps both replies in the same shape.
QJsonObject envelopeJson(const MessageRecord &m)
{
    return QJsonObject{
        {QStringLiteral("id"), m.id},
        {QStringLiteral("folder"), m.folder},
        {QStringLiteral("sealedKey"), QString::fromLatin1(m.sealedKey.toBase64())},
        {QStringLiteral("headerBlob"), QString::fromLatin1(m.headerBlob.toBase64())},
        {QStringLiteral("sizeBytes"), double(m.sizeBytes)},
        {QStringLiteral("receivedAt"),
         QDateTime::fromMSecsSinceEpoch(m.receivedAtMs, Qt::UTC).toString(Qt::ISODateWithMs)},
        {QStringLiteral("flags"),
         QJsonObject{{QStringLiteral("seen"), m.seen},
                     {QStringLiteral("flagged"), m.flagged},
                     {QStringLiteral("answered"), m.answered},
                     {QStringLiteral("draft"), m.draft}}},
        {QStringLiteral("authResults"), m.authResults},
        {QStringLiteral("attachmentCount"), m.attachmentCount},
    };
}

// Writes the position of the last message shown as milliseconds, a dot and the id, for example
// "1700000000000.abc". The id is filled in last, so a percent sign inside it is not taken for a
// placeholder. parseCursor() must be able to read this form back.
QString cursorText(const MessageRecord &last)
{
    return QStringLiteral("%1.%2").arg(last.receivedAtMs).arg(last.id);
}

// Reads what cursorText() wrote. Empty text means the first page and gives nullopt, while
// malformed text throws a 400 instead of silently starting over.
std::optional<ListCursor> parseCursor(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // The first dot ends the timestamp, so an id with dots of its own stays whole:
    // "1700000000000.a.b" gives the id "a.b".
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    bool ok = false;
    // With no dot, or a dot at the very start, nothing is parsed and ok stays false, so those
    // cases end in the same error as a timestamp that is not a number.
    const qint64 at = dot > 0 ? text.left(dot).toLongLong(&ok) : 0;
    if (!ok) {
        throw HttpError(400, QStringLiteral("The cursor is not valid."));
    }
    return ListCursor{at, text.mid(dot + 1)};
}

// Turns the limit parameter into a page size from 1 to kMaxPageSize: empty gives 50, "20" gives
// 20, "500" gives 200, and "0", "-3" or "ten" throw a 400.
int parseLimit(const QString &text)
{
    if (text.isEmpty()) {
        return kDefaultPageSize;
    }
    bool ok = false;
    const int limit = text.toInt(&ok);
    if (!ok || limit < 1) {
        throw HttpError(400, QStringLiteral("The limit must be a whole number from 1."));
    }
    return std::min(limit, kMaxPageSize);
}

} // namespace

void DevServer::addMailRoutes()
{
    addRoute("GET", "/api/mail/folders", Access::session, [this](Context &c) {
        QJsonArray folders;
        // folderTotals() also reports empty folders, so the client gets the full folder list in a
        // fixed order.
        for (const FolderTotals &totals : _store->mail().folderTotals(c.me().id)) {
            folders.append(QJsonObject{{QStringLiteral("name"), totals.folder},
                                       {QStringLiteral("total"), double(totals.total)},
                                       {QStringLiteral("unread"), double(totals.unread)}});
        }
        const QJsonObject quota{{QStringLiteral("usedBytes"), double(_store->mail().usedBytes(c.me().id))},
                                {QStringLiteral("quotaBytes"), double(c.me().quotaBytes)}};
        return HttpReply::json({{QStringLiteral("folders"), folders}, {QStringLiteral("quota"), quota}});
    });

    addRoute("GET", "/api/mail/messages", Access::session, [this](Context &c) {
        const QUrlQuery &query = c.request.query;
        // A missing folder parameter means the inbox, but one that is present and empty goes to
        // requireFolder() and is refused.
        const QString folder =
            requireFolder(query.hasQueryItem(QStringLiteral("folder"))
                              ? query.queryItemValue(QStringLiteral("folder"), QUrl::FullyDecoded)
                              : QStringLiteral("inbox"));
        const int limit = parseLimit(query.queryItemValue(QStringLiteral("limit"), QUrl::FullyDecoded));
        const auto cursor = parseCursor(query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded));
        // One message more than the page holds is requested, so its presence shows that another
        // page follows without a separate count.
        QList<MessageRecord> page = _store->mail().listMessages(c.me().id, folder, limit + 1, cursor);
        const bool more = page.size() > limit;
        if (more) {
            // The extra message is dropped before the cursor is made. With a limit of 2 and
            // messages A, B and C, the reply holds A and B, the cursor names B, and the next page
            // starts at C. On the last page nextCursor is null.
            page.resize(limit);
        }
        QJsonArray messages;
        for (const MessageRecord &m : std::as_const(page)) {
            messages.append(envelopeJson(m));
        }
        return HttpReply::json({{QStringLiteral("messages"), messages},
                                {QStringLiteral("nextCursor"), more ? QJsonValue(cursorText(page.last())) : QJsonValue()}});
    });

    addRoute("GET", "/api/mail/messages/{}/body", Access::session, [this](Context &c) {
        const auto body = _store->mail().body(c.me().id, c.params[0]);
        if (!body) {
            throw HttpError(404, QStringLiteral("There is no such message."));
        }
        return HttpReply::bytes(*body, QByteArrayLiteral("application/octet-stream"));
    });

    addRoute("GET", "/api/mail/messages/{}/attachments/{}", Access::session, [this](Context &c) {
        bool ok = false;
        const int index = c.params[1].toInt(&ok);
        // An index that is not a number or is negative skips the query and ends in the same 404 as
        // an attachment that does not exist.
        const auto blob = ok && index >= 0 ? _store->mail().attachment(c.me().id, c.params[0], index) : std::nullopt;
        if (!blob) {
            throw HttpError(404, QStringLiteral("There is no such attachment."));
        }
        return HttpReply::bytes(*blob, QByteArrayLiteral("application/octet-stream"));
    });

    addRoute("PATCH", "/api/mail/messages/{}/flags", Access::session, [this](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        const auto seen = optionalBool(body, QStringLiteral("seen"));
        const auto flagged = optionalBool(body, QStringLiteral("flagged"));
        // setFlags() does not report an id that matches no row, so the message is looked up first
        // to give a 404.
        if (!_store->mail().message(c.me().id, c.params[0])) {
            throw HttpError(404, QStringLiteral("There is no such message."));
        }
        _store->mail().setFlags(c.me().id, c.params[0], seen, flagged);
        // Read again after the update, so the reply shows the stored flags, including those the
        // request left out.
        const MessageRecord m = *_store->mail().message(c.me().id, c.params[0]);
        return HttpReply::json({{QStringLiteral("flags"), envelopeJson(m).value(QStringLiteral("flags"))}});
    });

    // Moves and deletions apply to every listed id or to none.
    const auto requireOwnIds = [this](const Context &c, const QStringList &ids) {
        if (ids.isEmpty()) {
            throw HttpError(400, QStringLiteral("The field \"ids\" must list at least one message."));
        }
        for (const QString &id : ids) {
            if (!_store->mail().message(c.me().id, id)) {
                // The id comes from the request, so at most 64 characters of it are repeated in
                // the error.
                throw HttpError(404, QStringLiteral("There is no message %1.").arg(id.left(64)));
            }
        }
    };

    addRoute("POST", "/api/mail/messages/move", Access::session, [this, requireOwnIds](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        const QStringList ids = requireStringList(body, QStringLiteral("ids"));
        const QString folder = requireFolder(requireString(body, QStringLiteral("folder")));
        requireOwnIds(c, ids);
        ServerStore::Transaction transaction(*_store);
        for (const QString &id : ids) {
            _store->mail().moveMessage(c.me().id, id, folder);
        }
        transaction.commit();
        // Counts the listed ids, including messages that were already in the target folder.
        return HttpReply::json({{QStringLiteral("moved"), int(ids.size())}});
    });

    addRoute("POST", "/api/mail/messages/delete", Access::session, [this, requireOwnIds](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        const QStringList ids = requireStringList(body, QStringLiteral("ids"));
        // Without "permanent" the messages only move to the trash, where they still count towards
        // usedBytes(). Deleting from the trash for good therefore needs the flag too.
        const bool permanent = optionalBool(body, QStringLiteral("permanent")).value_or(false);
        requireOwnIds(c, ids);
        ServerStore::Transaction transaction(*_store);
        for (const QString &id : ids) {
            if (permanent) {
                _store->mail().deleteMessage(c.me().id, id);
            } else {
                _store->mail().moveMessage(c.me().id, id, QStringLiteral("trash"));
            }
        }
        transaction.commit();
        return HttpReply::json({{QStringLiteral("deleted"), int(ids.size())}});
    });

    addRoute("POST", "/api/mail/drafts", Access::session, [this](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        MessageRecord draft;
        draft.id = requireMessageId(body, QStringLiteral("id"));
        draft.sealedKey = requireBase64(body, QStringLiteral("sealedKey"));
        draft.headerBlob = requireBase64(body, QStringLiteral("headerBlob"));
        draft.bodyBlob = requireBase64(body, QStringLiteral("bodyBlob"));
        const QString replaces = optionalString(body, QStringLiteral("replaces")).value_or(QString());
        draft.accountId = c.me().id;
        draft.folder = QStringLiteral("drafts");
        // Marked as seen so that the account's own drafts do not raise the unread count in
        // folderTotals().
        draft.seen = true;
        draft.draft = true;
        // Only the header and body blobs count, not the sealed key: 300 and 1200 bytes give 1500.
        draft.sizeBytes = draft.headerBlob.size() + draft.bodyBlob.size();
        draft.receivedAtMs = nowMs();

        // Removing the old draft and inserting the new one share a transaction. The 409 below is
        // thrown before commit(), when the old draft has already been deleted inside it.
        ServerStore::Transaction transaction(*_store);
        // Only a draft of this account is replaced; a replaced draft that is already gone is no error.
        if (!replaces.isEmpty()) {
            const auto old = _store->mail().message(c.me().id, replaces);
            // The folder decides here, not the draft flag, so a draft that has since been moved to
            // the trash is left alone.
            if (old && old->folder == QLatin1String("drafts")) {
                _store->mail().deleteMessage(c.me().id, replaces);
            }
        }
        // Checked after the removal, so a draft can be saved again under its own id by naming that
        // id in "replaces". The lookup covers all accounts, so an id used by another account
        // conflicts as well.
        if (_store->mail().messageExists(draft.id)) {
            throw HttpError(409, QStringLiteral("A message with this id already exists."));
        }
        // By now the replaced draft is gone from the sums in usedBytes().
        requireRoom(c.me(), draft.sizeBytes);
        _store->mail().insertMessage(draft);
        transaction.commit();
        return HttpReply::json({{QStringLiteral("id"), draft.id}});
    });
}

} // namespace quorvel::devserver

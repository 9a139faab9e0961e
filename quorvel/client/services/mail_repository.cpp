/*
 * Keeps the local database and the mail service in step and turns sealed messages into readable
 * ones. Listings come from the service, are adjusted by changes still waiting to be sent, have
 * their headers opened on workers and are then stored. A change by the user goes the other way: it
 * is recorded in the database first and sent afterwards, and replayChanges sends again what stayed
 * behind. Outgoing mail is built and sealed once, so the outbox can post the stored payload later.
 * The session number ties these paths together: code that captured it before a suspension checks
 * it again before touching the database.
 */
#include "quorvel/client/services/mail_repository.h"

#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/message.h"

#include <QHash>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

// The reply's list under `key`: absent or null is empty; anything but an array of objects cannot be read.
QList<QJsonObject> objectList(const QJsonObject &reply, const QString &key)
{
    const QJsonValue value = reply.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        throw FormatError(QStringLiteral("The server's reply could not be read: \"%1\" is not a list.").arg(key));
    }
    QList<QJsonObject> out;
    for (const QJsonValue &element : value.toArray()) {
        // One bad element rejects the whole reply, so a caller never goes on with a list that is
        // silently shorter than the one sent.
        if (!element.isObject()) {
            throw FormatError(QStringLiteral("The server's reply could not be read: \"%1\" holds an element that is "
                                             "not an object.")
                                  .arg(key));
        }
        out.append(element.toObject());
    }
    return out;
}

// Both places are filled by one arg() call, so a "%2" inside the id would not be replaced in a
// second pass. Id "m1" with "/body" gives "/mail/messages/m1/body".
QString messagePath(const QString &id, const QString &rest)
{
    return QStringLiteral("/mail/messages/%1%2").arg(id, rest);
}

// Whether the service turned a change down for good, as opposed to not being reachable, the session having
// expired, or the service being busy: those leave the change to be carried later.
bool refusedForGood(const ApiException &error)
{
    // A 404 or 422 is final. 401, 408 and 429 are the exceptions within the 4xx range, and status
    // 0 or 503 falls outside it, so all of these leave the change recorded.
    const int status = error.statusCode();
    return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

// The listing as the user has changed it: messages moved away or deleted leave it, pending flags apply.
// `movedIn` receives the ids of messages moved into `folder`, which the service does not list there yet.
QList<MailEnvelope> withPendingChanges(const QList<MailEnvelope> &listed, const QList<PendingChange> &changes,
                                       MailFolder folder, QSet<QString> &movedIn)
{
    if (changes.isEmpty()) {
        return listed;
    }
    // The changes are applied in list order and a later one overrides an earlier one: a message
    // moved out and then back in ends up in movedIn and no longer in gone. An id is therefore
    // taken out of one set whenever it is put into the other.
    QSet<QString> gone;
    QHash<QString, QJsonObject> flags;
    for (const PendingChange &change : changes) {
        if (change.kind == PendingChange::kFlags) {
            flags.insert(change.messageId, change.request);
        } else if (change.kind == PendingChange::kDelete) {
            gone.insert(change.messageId);
            movedIn.remove(change.messageId);
        } else if (change.kind == PendingChange::kMove) {
            if (MailFolder::fromWire(change.request.value(QStringLiteral("folder")).toString()) == folder) {
                movedIn.insert(change.messageId);
                // If the service still lists the message here, an earlier move away must no longer
                // hide it.
                gone.remove(change.messageId);
            } else {
                gone.insert(change.messageId);
                movedIn.remove(change.messageId);
            }
        }
    }
    QList<MailEnvelope> out;
    out.reserve(listed.size());
    for (const MailEnvelope &envelope : listed) {
        if (gone.contains(envelope.id)) {
            continue;
        }
        const auto changed = flags.constFind(envelope.id);
        if (changed == flags.cend()) {
            out.append(envelope);
            continue;
        }
        // A flag the change does not mention, or one that is not a boolean, becomes nullopt, which
        // keeps it apart from an explicit false.
        const auto flag = [&](const char *name) -> std::optional<bool> {
            const QJsonValue value = changed->value(QLatin1StringView(name));
            return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
        };
        MailEnvelope updated = envelope;
        updated.flags = envelope.flags.copyWith(flag("seen"), flag("flagged"));
        out.append(std::move(updated));
    }
    return out;
}

// The content key of the envelope, opened with the whole key pair: with the private key alone the public key would
// be recomputed for every envelope. The key wipes itself when dropped.
crypto::SecretBytes openContentKey(const MailEnvelope &envelope, const crypto::RawKeyPair &mailKeys)
{
    return crypto::blocking::openContentKey(crypto::fromBase64(envelope.sealedKey), mailKeys, envelope.id);
}

// The opened headers by envelope id; an envelope whose header cannot be opened (foreign key, damaged blob) is left
// out.
QHash<QString, MessageHeader> openHeaders(const QList<MailEnvelope> &envelopes, const crypto::RawKeyPair &mailKeys)
{
    QHash<QString, MessageHeader> headers;
    headers.reserve(envelopes.size());
    for (const MailEnvelope &envelope : envelopes) {
        // The try sits inside the loop, so an envelope that fails costs only its own header and
        // the ones after it are still opened.
        try {
            const crypto::SecretBytes contentKey = openContentKey(envelope, mailKeys);
            const QByteArray blob = crypto::fromBase64(envelope.headerBlob);
            headers.insert(envelope.id,
                           MessageHeader::fromJson(crypto::blocking::decryptHeader(blob, contentKey, envelope.id)));
        } catch (const std::exception &) {
        }
    }
    return headers;
}

// Deleter for a network reply held in a unique_ptr. The coroutine that owns the reply is resumed
// by the reply's own signal, so deleting it directly could destroy an object that is still
// emitting; deleteLater waits for the event loop.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

MailRepository::MailRepository(ApiClient &api, LocalDb &db, Vault &vault) : _api(api), _db(db), _vault(vault)
{
    // Redirects are followed, but not from https down to http.
    _public.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Coroutines that are still suspended keep the old number and stop at their next _ensureSession.
// They stop before taking their entry out of _changesInFlight, so the set has to be emptied here.
void MailRepository::endSession()
{
    ++_session;
    _changesInFlight.clear();
}

// Expects the value of _session captured before the caller's first suspension. If that was 4 and
// endSession has since made it 5, the throw keeps results of the old session out of the database.
void MailRepository::_ensureSession(quint64 session) const
{
    if (session != _session) {
        throw SessionEnded();
    }
}

// Fetches the folder counts and the quota and stores the counts only after the whole reply has
// been read; a malformed quota throws before anything is saved. A missing or null quota leaves
// sync.quota as it was constructed.
QCoro::Task<FolderSync> MailRepository::syncFolders()
{
    const QString path = QStringLiteral("/mail/folders");
    const quint64 session = _session;
    const QJsonObject reply = co_await _api.get(path);
    _ensureSession(session);
    FolderSync sync;
    for (const QJsonObject &folder : objectList(reply, QStringLiteral("folders"))) {
        sync.folders.append(FolderCount::fromJson(folder));
    }
    const QJsonValue quota = reply.value(QStringLiteral("quota"));
    if (quota.isObject()) {
        sync.quota = QuotaUsage::fromJson(quota.toObject());
    } else if (!quota.isUndefined() && !quota.isNull()) {
        throw FormatError(QStringLiteral("The server's reply could not be read: \"quota\" is not an object."));
    }
    co_await _db.saveFolderCounts(sync.folders);
    co_return sync;
}

// Fetches one page of the folder, lays the pending changes over it, opens the headers on workers
// and stores the result. The steps depend on their order: pending changes decide which envelopes
// remain, only those are opened, and the stored seen marks are merged in last. Every suspension
// before the final write is followed by a session check, directly or after a group of awaits.
QCoro::Task<QList<MailEntry>> MailRepository::syncFolder(MailFolder folder)
{
    const QString path = QStringLiteral("/mail/messages");
    const QMap<QString, QString> query{{QStringLiteral("folder"), folder.wire()},
                                       {QStringLiteral("limit"), QString::number(kListLimit)}};
    const quint64 session = _session;
    const QJsonObject reply = co_await _api.get(path, query);
    _ensureSession(session);

    QList<MailEnvelope> listed;
    for (const QJsonObject &object : objectList(reply, QStringLiteral("messages"))) {
        listed.append(MailEnvelope::fromJson(object));
    }
    // Read after the reply arrived, so a change made while it was on its way counts too.
    const QList<PendingChange> pending = co_await _db.pendingChanges();
    // Reading the pending changes suspended again, so the check made after the reply no longer
    // covers what follows.
    _ensureSession(session);
    QSet<QString> movedIn;
    const QList<MailEnvelope> envelopes = withPendingChanges(listed, pending, folder, movedIn);
    // A hundred key agreements and decryptions: a worker does them, so the screen keeps drawing meanwhile.
    // A locked vault lists every envelope with its header unopened, like a header that cannot be opened.
    std::shared_ptr<const crypto::RawKeyPair> keys;
    try {
        keys = _mailKeys();
    } catch (const StateError &) {
    }
    // Each opening stands alone, so the list is shared out between the machine's cores.
    const qsizetype pieces = envelopes.size() < 16 ? 1 : std::clamp<qsizetype>(QThread::idealThreadCount(), 1, 4);
    // A task starts running when it is created, so collecting them all before the first co_await
    // lets the pieces run side by side. Awaiting inside the loop below would run them one after
    // another.
    std::vector<QCoro::Task<QHash<QString, MessageHeader>>> openings;
    for (qsizetype piece = 0; piece < pieces; ++piece) {
        // Multiplying before dividing spreads the remainder without gaps or overlaps: 18 envelopes
        // in 4 pieces are cut at 0, 4, 9, 13 and 18.
        const qsizetype from = envelopes.size() * piece / pieces;
        const qsizetype to = envelopes.size() * (piece + 1) / pieces;
        // Each worker gets its own slice of the list and shares the one key copy; a null pointer
        // stands for the locked vault and yields no headers.
        openings.push_back(onWorkerFor(_lifetime, [part = envelopes.mid(from, to - from), keys] {
            return keys ? openHeaders(part, *keys) : QHash<QString, MessageHeader>();
        }));
    }
    // Meanwhile the database reads which of its messages are seen here (a seen mark the service has not taken yet
    // stays).
    QCoro::Task<QSet<QString>> readingSeen = _db.seenIdsIn(folder);
    QHash<QString, MessageHeader> headers;
    headers.reserve(envelopes.size());
    // Awaited in the order of creation, which need not be the order of finishing. The results are
    // keyed by envelope id, so the order does not affect the merged hash.
    for (QCoro::Task<QHash<QString, MessageHeader>> &opening : openings) {
        const QHash<QString, MessageHeader> opened = co_await opening;
        headers.insert(opened);
    }
    const QSet<QString> seenHere = co_await readingSeen;
    _ensureSession(session);

    const QList<MailEnvelope> kept = preserveSeenEnvelopes(envelopes, seenHere);
    // A complete listing (no further page) also tells which stored messages have left the folder.
    std::optional<QSet<QString>> retained;
    const QJsonValue cursor = reply.value(QStringLiteral("nextCursor"));
    if (cursor.isUndefined() || cursor.isNull()) {
        // Starts from the messages moved in here but not yet listed by the service; without them
        // they would count as having left the folder. When there is a further page, retained stays
        // empty, because absence from this page proves nothing.
        retained = movedIn;
        for (const MailEnvelope &envelope : kept) {
            retained->insert(envelope.id);
        }
    }
    // One transaction, and the headers just opened are not opened again from the database.
    co_return co_await _db.storeListing(folder, kept, headers, std::move(retained));
}

// Throws StateError when the vault is locked: syncFolder catches that and goes on without keys,
// while open lets it reach its caller.
std::shared_ptr<const crypto::RawKeyPair> MailRepository::_mailKeys() const
{
    // A copy for the workers: sign-out may wipe the vault's keys while one still runs.
    const crypto::RawKeyPair &keys = _vault.identity().mailKeys;
    // The private key has to be cloned explicitly. The shared pointer lets several workers use one
    // copy, which goes away with the last of them.
    return std::make_shared<const crypto::RawKeyPair>(
        crypto::RawKeyPair{.privateKey = keys.privateKey.clone(), .publicKey = keys.publicKey});
}

// Gets the decrypted body from the cache or, failing that, from the service, then parses it and
// adds the attachments that are stored or linked separately. A cached body skips both the fetch
// and the decryption; attachments are fetched again on each opening.
QCoro::Task<OpenedMessage> MailRepository::open(MailEntry entry)
{
    const QString id = entry.envelope.id;
    const quint64 session = _session;
    OpenedMessage opened;
    QByteArray plain;
    if (std::optional<QByteArray> cached = co_await _db.cachedBody(id)) {
        plain = std::move(*cached);
        opened.fromCache = true;
    } else {
        const QString path = messagePath(id, QStringLiteral("/body"));
        const QByteArray blob = co_await _api.bytes(path);
        // Checked before _mailKeys() is called, so a body fetched in one session is not paired
        // with the keys of the next.
        _ensureSession(session);
        // Up to the service's size limit: decrypted on a worker like the parse below.
        QCoro::Task<QByteArray> decrypting =
            onWorkerFor(_lifetime, [blob, envelope = entry.envelope, keys = _mailKeys()] {
                return crypto::blocking::decryptBody(blob, openContentKey(envelope, *keys), envelope.id);
            });
        plain = co_await decrypting;
        // The decrypted text must not be written into the database once its session has ended.
        _ensureSession(session);
        // Cached before the parse below, which takes the bytes by move and leaves plain without
        // usable content.
        co_await _db.cacheBody(id, plain);
        co_await _db.trimBodies();
    }
    // A large message takes tens of milliseconds to parse: a worker does it, so the screen keeps drawing meanwhile.
    QCoro::Task<ParsedMessage> parsing =
        onWorkerFor(_lifetime, [bytes = std::move(plain)] { return parseMessage(bytes); });
    ParsedMessage parsed = co_await parsing;
    _ensureSession(session);
    opened.parsed = co_await _mergeLargeAttachments(std::move(entry), std::move(parsed));
    co_return opened;
}

// Collects attachments from two sources. First come those the service stores with the message,
// fetched by index; then, if fewer arrived than the message's markers describe, the remaining ones
// are downloaded from their links. A failed fetch, decryption or download drops that one
// attachment and the loop goes on.
QCoro::Task<ParsedMessage> MailRepository::_mergeLargeAttachments(MailEntry entry, ParsedMessage parsed)
{
    const QList<LargeAttachmentRef> refs = extractLargeAttachmentMarkers(parsed.headers, parsed.text);
    const QString cleaned = stripLargeAttachmentNoise(parsed.text);
    const QString id = entry.envelope.id;
    // A reference into entry, which is taken by value and so lives in the coroutine's frame across
    // the suspensions below.
    const QList<AttachmentInfo> &listed = entry.header.attachments;
    QList<MailAttachment> fetched;

    if (entry.envelope.attachmentCount > 0) {
        // Opened once for all the message's attachments; a locked vault or a foreign key fails the whole open.
        const auto contentKey =
            std::make_shared<const crypto::SecretBytes>(openContentKey(entry.envelope, _vault.identity().mailKeys));
        for (qint64 i = 0; i < entry.envelope.attachmentCount; ++i) {
            const QString path = messagePath(id, QStringLiteral("/attachments/%1").arg(i));
            // The associated data ties each blob to its message and position: the third attachment
            // of "m1" needs "m1:2". A blob from another message or index fails to decrypt, and the
            // text must match the one used for sealing exactly.
            const QByteArray associated = (id + u':' + QString::number(i)).toUtf8();
            QByteArray data;
            try {
                const QByteArray blob = co_await _api.bytes(path);
                QCoro::Task<QByteArray> decrypting = onWorkerFor(_lifetime, [blob, contentKey, associated] {
                    return crypto::blocking::aeadDecrypt(blob, *contentKey, associated);
                });
                data = co_await decrypting;
            } catch (const std::exception &) {
                continue; // an attachment that cannot be fetched or opened is left out; the message still opens
            }
            MailAttachment attachment;
            // Markers are matched by position and come first, then the list in the opened header,
            // then a made-up name. With one marker, two listed attachments and three stored ones,
            // index 0 takes refs[0], index 1 takes listed[1] and index 2 becomes "attachment-3".
            if (i < refs.size()) {
                attachment.filename = refs[i].filename;
                attachment.contentType = refs[i].contentType;
            } else if (i < listed.size()) {
                attachment.filename = listed[i].name;
                attachment.contentType = listed[i].mimeType;
            } else {
                attachment.filename = QStringLiteral("attachment-%1").arg(i + 1);
                attachment.contentType = QStringLiteral("application/octet-stream");
            }
            attachment.data = std::move(data);
            fetched.append(std::move(attachment));
        }
    }

    // Links are tried only when fewer attachments arrived than there are markers. Those already
    // present are recognised by filename, the one thing both sides share.
    if (fetched.size() < refs.size()) {
        QSet<QString> names;
        for (const MailAttachment &attachment : std::as_const(fetched)) {
            names.insert(attachment.filename);
        }
        for (const LargeAttachmentRef &ref : refs) {
            if (names.contains(ref.filename) || ref.downloadUrl.isEmpty()) {
                continue;
            }
            const QUrl url(ref.downloadUrl);
            QByteArray data;
            try {
                data = co_await _downloadPublic(url);
            } catch (const std::exception &) {
                continue; // a link that fails is left out without a message
            }
            fetched.append(MailAttachment{ref.filename, ref.contentType, QString(), std::move(data)});
        }
    }

    // With nothing fetched and nothing stripped from the text, the parsed message goes back as it
    // came.
    if (fetched.isEmpty() && cleaned == parsed.text) {
        co_return parsed;
    }
    parsed.text = cleaned;
    parsed.html = stripLargeAttachmentNoise(parsed.html);
    parsed.attachments += fetched;
    co_return parsed;
}

// Fetches a link through _public instead of the service's own client. It throws for an unsuitable
// address and for a status outside 200 to 299; _mergeLargeAttachments catches both and leaves the
// attachment out.
QCoro::Task<QByteArray> MailRepository::_downloadPublic(QUrl url)
{
    // A link inside a received message is outside input: only web addresses are fetched, never local files or
    // other schemes.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        throw FormatError(QStringLiteral("Download links must be http or https addresses."));
    }
    QNetworkRequest request(url);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(_public.get(request));

    // Context object for the connections below. It is declared after reply and so destroyed before
    // it, which cuts the connections: the reply itself lives on until deleteLater takes effect,
    // and a late signal would otherwise reach lambdas whose captured locals are gone.
    QObject guard;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Aborting makes the reply finish, which resumes the co_await below; without it a silent
    // server would hold this coroutine indefinitely.
    QObject::connect(&watchdog, &QTimer::timeout, &guard, [&] { reply->abort(); });
    // Connecting may take 15 s; once the reply moves, up to 300 s of silence are allowed.
    const auto moving = [&] { watchdog.start(kDownloadReceiveTimeout); };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &guard, moving);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &guard, moving);
    watchdog.start(kDownloadConnectTimeout);

    co_await reply.get();
    watchdog.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP response there is no status attribute. The 0 used instead lies outside the
    // accepted range, so that case throws as well.
    const int code = status.isValid() ? status.toInt() : 0;
    if (code < 200 || code > 299) {
        throw ApiException(code, QStringLiteral("Download failed (%1)").arg(code));
    }
    co_return reply->readAll();
}

// Computes the complete new flags for the local copy, while the request carries only the flags the
// caller gave. Other exceptions than ApiException still reach the caller.
QCoro::Task<void> MailRepository::setFlags(MailEntry entry, std::optional<bool> seen, std::optional<bool> flagged)
{
    const MessageFlags flags = entry.envelope.flags.copyWith(seen, flagged);
    QJsonObject request;
    // An unset optional stays out of the request, so neither the service nor withPendingChanges is
    // told anything about that flag.
    if (seen) {
        request.insert(QStringLiteral("seen"), *seen);
    }
    if (flagged) {
        request.insert(QStringLiteral("flagged"), *flagged);
    }
    PendingChange change{.messageId = entry.envelope.id, .kind = PendingChange::kFlags, .request = request};
    try {
        QCoro::Task<void> carrying = _carry(std::move(change), flags);
        co_await carrying;
    } catch (const ApiException &) {
        // Refused: the local change stands until the next sync realigns it. Not reachable: it is carried later.
    }
}

// Unlike setFlags, this passes ApiException on. An exception does not always mean the move is off:
// unless the service refused it for good, the change stays recorded and replayChanges sends it
// again.
QCoro::Task<void> MailRepository::move(MailEntry entry, MailFolder target)
{
    PendingChange change{.messageId = entry.envelope.id, .kind = PendingChange::kMove,
                         .request = {{QStringLiteral("folder"), target.wire()}}};
    QCoro::Task<void> carrying = _carry(std::move(change));
    co_await carrying;
}

// Fails in the same way as move: after a temporary error the deletion is still recorded and will
// be sent later.
QCoro::Task<void> MailRepository::remove(MailEntry entry, bool permanent)
{
    PendingChange change{.messageId = entry.envelope.id, .kind = PendingChange::kDelete,
                         .request = {{QStringLiteral("permanent"), permanent}}};
    QCoro::Task<void> carrying = _carry(std::move(change));
    co_await carrying;
}

// Sends one recorded change and throws ApiException if that fails; recording and removing are left
// to _carry and replayChanges. Flags are patched on the message itself, while moves and deletions
// post a list of ids, here with a single one. A kind that is neither flags nor move is sent as a
// deletion, so a new kind needs its own branch ahead of that.
QCoro::Task<void> MailRepository::_request(const PendingChange &change)
{
    if (change.kind == PendingChange::kFlags) {
        const QString path = messagePath(change.messageId, QStringLiteral("/flags"));
        co_await _api.patch(path, change.request);
        co_return;
    }
    const bool moving = change.kind == PendingChange::kMove;
    const QString path = moving ? QStringLiteral("/mail/messages/move") : QStringLiteral("/mail/messages/delete");
    QJsonObject body{{QStringLiteral("ids"), QJsonArray{change.messageId}}};
    if (moving) {
        body.insert(QStringLiteral("folder"), change.request.value(QStringLiteral("folder")));
    } else {
        body.insert(QStringLiteral("permanent"), change.request.value(QStringLiteral("permanent")).toBool());
    }
    const std::optional<QJsonObject> request = body;
    co_await _api.post(path, request);
}

// Records a change, sends it and settles the record. Recording comes first so that the change
// survives a failed request. The record goes away on success or a final refusal; with status 0,
// 401 or 503 it stays for replayChanges.
QCoro::Task<void> MailRepository::_carry(PendingChange change, MessageFlags flags)
{
    const quint64 session = _session;
    QCoro::Task<PendingChange> recording = _db.changeAndRecord(std::move(change), flags);
    const PendingChange stored = co_await recording;
    _ensureSession(session);
    // From here until the reply, replayChanges skips this change; otherwise both could send it.
    _changesInFlight.insert(stored.seq);
    // The exception is kept and handled after the try block, since C++ does not allow co_await
    // inside a catch handler.
    std::optional<ApiException> failure;
    try {
        co_await _request(stored);
    } catch (const ApiException &error) {
        failure = error;
    }
    // Must come before the removal: after endSession the set has been cleared and belongs to the
    // next session.
    _ensureSession(session);
    _changesInFlight.remove(stored.seq);
    if (!failure || refusedForGood(*failure)) {
        co_await _db.removeChange(stored.seq);
    }
    if (failure) {
        throw *failure;
    }
}

// Sends the recorded changes one at a time in the order the database returns them. A final refusal
// is dropped and its message returned; a temporary failure ends the run by throwing, and that
// change and the ones after it stay recorded. With three changes answered 200, 404 and 503, the
// first two are removed and the third is kept.
QCoro::Task<QStringList> MailRepository::replayChanges()
{
    const quint64 session = _session;
    const QList<PendingChange> changes = co_await _db.pendingChanges();
    QStringList refusals;
    for (const PendingChange &change : changes) {
        // Removing the previous change suspended, so the session may have ended between two
        // rounds.
        _ensureSession(session);
        if (_changesInFlight.contains(change.seq)) {
            continue;
        }
        _changesInFlight.insert(change.seq);
        std::optional<ApiException> failure;
        try {
            co_await _request(change);
        } catch (const ApiException &error) {
            failure = error;
        }
        _ensureSession(session);
        _changesInFlight.remove(change.seq);
        if (failure && !refusedForGood(*failure)) {
            // Going on would let later changes overtake this one, for example a deletion ahead of
            // an earlier move of the same message.
            throw *failure;
        }
        if (failure) {
            refusals.append(failure->message());
        }
        co_await _db.removeChange(change.seq);
    }
    co_return refusals;
}

QCoro::Task<SealedForSelf> MailRepository::_sealCopy(const OutgoingMessage &message, const QByteArray &raw,
                                                     bool withThreading)
{
    // Bcc recipients are not passed on to the sealed header.
    const QList<MailAddress> recipients = message.to + message.cc;
    const std::optional<QString> inReplyTo = withThreading ? message.inReplyTo : std::nullopt;
    const QStringList references = withThreading ? message.references : QStringList();
    co_return co_await sealForSelf(_vault, message.attachments, message.from, raw, message.subject, message.body,
                                   recipients, inReplyTo, references);
}

// Builds and seals the message without sending or storing anything. The submission takes the id of
// the sealed copy, and keepInOutbox files the payload under that same id.
QCoro::Task<Submission> MailRepository::buildSubmission(OutgoingMessage message)
{
    const QByteArray raw = buildMessage(message);
    const SealedForSelf copy = co_await _sealCopy(message, raw, true);
    QJsonObject payload;
    payload.insert(QStringLiteral("raw"), copy.raw);
    payload.insert(QStringLiteral("from"), message.from.address);
    payload.insert(QStringLiteral("to"), QJsonArray::fromStringList(message.recipients()));
    payload.insert(QStringLiteral("sentCopy"), copy.toJson());
    co_return Submission{copy.id, payload};
}

QCoro::Task<void> MailRepository::submit(QJsonObject payload, ProgressCallback onProgress)
{
    const QString path = QStringLiteral("/submit");
    const std::optional<QJsonObject> body = std::move(payload);
    co_await _api.post(path, body, std::move(onProgress));
}

// Returns true or throws; there is no false result. Nothing is put into the outbox here, so a
// caller that wants to keep a message after a failure uses buildSubmission, submit and
// keepInOutbox itself.
QCoro::Task<bool> MailRepository::send(OutgoingMessage message, ProgressCallback onProgress)
{
    const Submission submission = co_await buildSubmission(std::move(message));
    co_await submit(submission.payload, std::move(onProgress));
    co_return true;
}

// Stores the finished payload, so flushOutbox can post it later without building or sealing the
// message again.
QCoro::Task<void> MailRepository::keepInOutbox(Submission submission)
{
    co_await _db.addOutgoing(submission.id, submission.payload);
}

QCoro::Task<void> MailRepository::dropFromOutbox(QString id)
{
    co_await _db.removeOutgoing(id);
}

QCoro::Task<void> MailRepository::keepUnsent(QString id, QByteArray draft)
{
    co_await _db.addUnsent(std::move(id), std::move(draft));
}

QCoro::Task<QList<UnsentRecord>> MailRepository::unsentMessages()
{
    co_return co_await _db.unsentDrafts();
}

QCoro::Task<void> MailRepository::dropUnsent(QString id)
{
    co_await _db.removeUnsent(std::move(id));
}

QCoro::Task<void> MailRepository::moveUnsentToOutbox(QString id, Submission submission)
{
    co_await _db.moveUnsentToOutbox(std::move(id), submission.id, submission.payload);
}

// Seals the draft like a sent message but without the threading fields in the sealed header, posts
// it and then refreshes the drafts listing and the folder counts, so the database reflects the new
// draft before the id is returned.
QCoro::Task<QString> MailRepository::saveDraft(OutgoingMessage message, ProgressCallback onProgress,
                                               std::optional<QString> replaces)
{
    // The draft's own message keeps its Bcc line: only this account ever opens it, and taking it up again must not
    // lose the hidden recipients. The sealed copy's header still names To and Cc only, as for a sent message.
    const QByteArray raw = buildMessage(message, BccHeader::written);
    const SealedForSelf copy = co_await _sealCopy(message, raw, false);
    QJsonObject body = copy.toJson();
    // An empty id counts as no earlier draft and is not sent.
    if (replaces && !replaces->isEmpty()) {
        body.insert(QStringLiteral("replaces"), *replaces);
    }
    const QString path = QStringLiteral("/mail/drafts");
    const std::optional<QJsonObject> request = body;
    const QJsonObject reply = co_await _api.post(path, request, std::move(onProgress));
    const QJsonValue id = reply.value(QStringLiteral("id"));
    // A reply without a text id falls back to the id the copy was sealed under.
    const QString draftId = id.isString() ? id.toString() : copy.id;
    co_await syncFolder(MailFolder::drafts);
    co_await syncFolders();
    co_return draftId;
}

// The attachment is held by value because its details are needed again after the upload to build
// the reference. The cancel token is only passed through, not owned.
QCoro::Task<LargeAttachmentRef> MailRepository::uploadLargeAttachment(OutgoingAttachment attachment,
                                                                      ProgressCallback onProgress, CancelToken *cancel)
{
    const QJsonObject reply = co_await _api.postBytes(attachment.bytes, cancel, attachment.mimeType,
                                                      attachment.filename, std::move(onProgress));
    co_return largeAttachmentRefFromUpload(reply, attachment);
}

// Posts the waiting messages in turn and returns how many were delivered. Records for which
// handledElsewhere returns true are left alone, which keeps a message from being posted twice; an
// empty function skips none.
QCoro::Task<int> MailRepository::flushOutbox(std::function<bool(const QString &)> handledElsewhere)
{
    const quint64 session = _session;
    const QList<OutgoingRecord> records = co_await _db.pendingOutgoing();
    int delivered = 0;
    for (const OutgoingRecord &record : records) {
        if (handledElsewhere && handledElsewhere(record.id)) {
            continue;
        }
        std::optional<ApiException> failure;
        try {
            co_await submit(record.payload);
        } catch (const ApiException &error) {
            failure = error;
        }
        // The record belongs to the session that loaded it, so its outcome is not written after
        // that session has ended.
        _ensureSession(session);
        if (!failure) {
            co_await _db.removeOutgoing(record.id);
            ++delivered;
        } else if (failure->statusCode() == 0) {
            // Status 0 means no answer came at all. The remaining messages would fare the same, so
            // they stay untouched for the next run.
            co_return delivered;
        } else if (failure->statusCode() >= 400 && failure->statusCode() <= 499) {
            co_await _db.removeOutgoing(record.id); // refused for good
        } else {
            // A 503, for instance, keeps the record with its error text, and the loop goes on to
            // the next message.
            co_await _db.markOutgoingFailed(record.id, failure->message());
        }
    }
    co_return delivered;
}

QCoro::Task<qint64> MailRepository::pendingCount()
{
    co_return co_await _db.outboxCount();
}

QCoro::Task<QList<SendingIdentity>> MailRepository::identities()
{
    const QString path = QStringLiteral("/mail/identities");
    const QJsonObject reply = co_await _api.get(path);
    QList<SendingIdentity> out;
    for (const QJsonObject &object : objectList(reply, QStringLiteral("identities"))) {
        out.append(SendingIdentity::fromJson(object));
    }
    co_return out;
}

QCoro::Task<AliasBook> MailRepository::aliases()
{
    const QString path = QStringLiteral("/mail/aliases");
    co_return AliasBook::fromJson(co_await _api.get(path));
}

QCoro::Task<MailAlias> MailRepository::createAlias(QString localPart)
{
    const QString path = QStringLiteral("/mail/aliases");
    const std::optional<QJsonObject> body = QJsonObject{{QStringLiteral("localPart"), localPart}};
    const QJsonObject reply = co_await _api.post(path, body);
    const QJsonValue alias = reply.value(QStringLiteral("alias"));
    // Checked before parsing, so a reply without the new alias is reported as unreadable instead
    // of yielding an empty one.
    if (!alias.isObject()) {
        throw FormatError(QStringLiteral("The server's reply could not be read: \"alias\" is not an object."));
    }
    co_return MailAlias::fromJson(alias.toObject());
}

QCoro::Task<void> MailRepository::deleteAlias(QString id)
{
    const QString path = QStringLiteral("/mail/aliases/%1").arg(id);
    co_await _api.del(path);
}

QCoro::Task<QList<FolderCount>> MailRepository::cachedCounts()
{
    co_return co_await _db.folderCounts();
}

// Reads only the database, so the result is what the last syncFolder and the local changes since
// then left there.
QCoro::Task<QList<MailEntry>> MailRepository::cachedEntries(MailFolder folder)
{
    co_return co_await _db.entriesIn(folder);
}

QCoro::Task<void> MailRepository::saveFolderCounts(QList<FolderCount> counts)
{
    co_await _db.saveFolderCounts(std::move(counts));
}

} // namespace quorvel

/*
 * Runs the request side of a mail service for one machine: it opens the data folder, registers the
 * API routes and puts an HTTP front before them. A request is judged twice: bodyLimitFor looks at
 * its head to set how much body may be read, then dispatch finds the route, checks the token and
 * runs the handler. Both use findRoute and authorize, so they apply the same rules. A refusal is
 * thrown as HttpError and becomes a reply in dispatch. The remaining helpers deal with quotas,
 * throttling and addresses, and storeSealed encrypts a message before it reaches the store.
 */
#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace quorvel::devserver {

namespace {

// Empty parts are dropped, so "/api//mail/" and "/api/mail" give the same two segments. Route
// patterns and request paths both pass through here, which makes them comparable.
QStringList segmentsOf(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString normalizeAddress(const QString &address)
{
    return address.trimmed().toLower();
}

DevServer::DevServer(DevServerOptions options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    if (_options.dataDir.isEmpty()) {
        throw DevServerError(QStringLiteral("A data folder is required."));
    }
    if (!QDir().mkpath(_options.dataDir)) {
        throw DevServerError(QStringLiteral("Cannot create the data folder %1.").arg(_options.dataDir));
    }
    // Owner-only whatever the umask: it holds every account's mail and keys.
    if (!makePrivateFolder(_options.dataDir)) {
        throw DevServerError(QStringLiteral("Cannot make the data folder %1 private.").arg(_options.dataDir));
    }
    // Only store errors are turned into DevServerError; anything else thrown here reaches the
    // caller unchanged. The store is opened first because the sweep of leftover files needs its
    // tokens.
    try {
        _store = std::make_unique<ServerStore>(QDir(_options.dataDir).filePath(QStringLiteral("devserver.db")));
        _files = std::make_unique<AttachmentFiles>(_options.dataDir);
        // A file whose record never made it (a stop between the two) belongs to no one.
        const QSet<QString> tokens = _store->mail().largeAttachmentTokens();
        _files->removeUnknown([&tokens](const QString &token) { return tokens.contains(token); });
    } catch (const StoreError &error) {
        throw DevServerError(QString::fromStdString(error.what()));
    }
    // The site asks nowMs through the lambda each time, so a clock replaced later by setClock
    // applies to it too.
    _downloads = std::make_unique<DownloadsSite>(QDir(_options.dataDir).filePath(QStringLiteral("releases")),
                                                 [this] { return nowMs(); });
    // findRoute takes the first route that fits, so when two patterns fit the same path and
    // method, the order of registration decides.
    addAuthRoutes();
    addMailRoutes();
    addAliasRoutes();
    addUploadRoutes();
    addScanRoutes();
    addSubmitRoutes();
}

DevServer::~DevServer() = default;

void DevServer::start()
{
    if (_front) {
        return;
    }
    HttpHandlers handlers;
    handlers.bodyLimit = [this](const HttpRequest &head) { return bodyLimitFor(head); };
    handlers.dispatch = [this](const HttpRequest &request) {
        // The downloads site sees each request first; it answers none for a path outside its
        // prefix, and only then are the API routes tried.
        if (std::optional<HttpReply> download = _downloads->answer(request)) {
            return *std::move(download);
        }
        return dispatch(request);
    };
    // The front stays local until it listens, so a failed start leaves _front null and start can
    // be called again.
    auto front = std::make_unique<HttpFront>(_options.http, std::move(handlers),
                                             BodySpool{_files->spoolDir(), _options.spoolUploadsAboveBytes});
    // Loopback only: this server trusts its data folder and is meant for one machine.
    if (!front->listen(QHostAddress::LocalHost, _options.port)) {
        throw DevServerError(
            QStringLiteral("Cannot listen on 127.0.0.1:%1: %2").arg(_options.port).arg(front->errorString()));
    }
    // Asked of the front, not copied from the options, because port 0 there means the system picks
    // one.
    _port = front->port();
    _front = std::move(front);
}

void DevServer::setHttpLimits(const HttpServerLimits &limits)
{
    _options.http = limits;
    if (_front) {
        _front->setLimits(limits);
    }
}

QUrl DevServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

QUrl DevServer::apiBaseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(_port));
}

QUrl DevServer::downloadsBaseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/downloads").arg(_port));
}

qint64 DevServer::nowMs() const
{
    return _options.clock ? _options.clock() : QDateTime::currentMSecsSinceEpoch();
}

void DevServer::addRoute(const char *method, const char *pattern, Access access,
                         std::function<HttpReply(Context &)> handler)
{
    const QStringList segments = segmentsOf(QString::fromLatin1(pattern));
    // Derived from the pattern, not passed in: a session route with the literal segment
    // "large-attachments" gets the upload limits, whatever its method.
    const bool upload = access == Access::session && segments.contains(QLatin1String("large-attachments"));
    _routes.append(Route{QByteArray(method), segments, access, upload, std::move(handler)});
}

// `pathKnown` becomes true when a pattern fits but its method does not, which lets dispatch tell
// 405 from 404. `params` is filled only when a route is returned. The pointer leads into _routes,
// so no route may be added while it is in use.
const DevServer::Route *DevServer::findRoute(const HttpRequest &request, QStringList &params, bool &pathKnown) const
{
    const QStringList segments = segmentsOf(request.path);
    pathKnown = false;
    for (const Route &route : _routes) {
        auto matched = route.match(segments);
        if (!matched) {
            continue;
        }
        pathKnown = true;
        if (route.method == request.method) {
            params = std::move(*matched);
            return &route;
        }
    }
    return nullptr;
}

BodyAllowance DevServer::bodyLimitFor(const HttpRequest &head)
{
    QStringList params;
    bool pathKnown = false;
    const Route *route = findRoute(head, params, pathKnown);
    // Unknown paths and the steps before a full session also get the small limit.
    if (!route || route->access != Access::session) {
        return _options.maxOpenRequestBytes;
    }
    Context context{head, params, std::nullopt, QString(), TokenRecord{}};
    try {
        authorize(route->access, context);
    } catch (const HttpError &) {
        return _options.maxOpenRequestBytes; // refused once read anyway: no reason to take much of it
    }
    if (!route->upload) {
        return _options.maxRequestBytes;
    }
    // An upload that cannot fit the account's quota is refused before its bytes are read.
    const std::optional<AccountRecord> account = context.account;
    // With a quota of 1024 MiB and 900 used, 124 MiB remain, below the default cap of 512, so 124
    // is the limit. An account already over its quota gets 0, and a quota of 0 leaves the cap
    // alone.
    qint64 limit = _options.maxUploadBytes;
    if (account && account->quotaBytes > 0) {
        limit = qBound<qint64>(0, account->quotaBytes - _store->mail().usedBytes(account->id), limit);
    }
    return BodyAllowance(limit, true);
}

HttpReply DevServer::dispatch(const HttpRequest &request)
{
    try {
        QStringList params;
        bool pathKnown = false;
        const Route *route = findRoute(request, params, pathKnown);
        if (!route) {
            if (pathKnown) {
                return HttpReply::error(405, QStringLiteral("This method is not allowed here."));
            }
            return HttpReply::error(404, QStringLiteral("Not found."));
        }
        // Checked here as well because dispatch is public and can be called without the front, and
        // so without bodyLimitFor.
        if (request.bodySize() > (route->upload ? _options.maxUploadBytes : _options.maxRequestBytes)) {
            return HttpReply::error(413, QStringLiteral("The request is too large."));
        }
        Context context{request, params, std::nullopt, QString(), TokenRecord{}};
        // The token is checked again though bodyLimitFor may have accepted it: it can expire or be
        // revoked while the body arrives. This call also fills the context the handler reads.
        if (route->access != Access::open) {
            authorize(route->access, context);
        }
        return route->handler(context);
    } catch (const HttpError &error) {
        HttpReply reply = HttpReply::error(error.status(), error.message());
        if (error.retryAfterSeconds() > 0) {
            reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(error.retryAfterSeconds())});
        }
        return reply;
    }
    // Any other failure (the store's, a file's) goes on to the HTTP front, which answers 500, closes the connection
    // and logs it once.
}

// The file is kept before the record, so a record never points to a file not yet there. If the
// insert throws, the file is removed and the same exception goes on; if the process stops in
// between, the constructor's sweep removes the file at the next start.
void DevServer::keepLargeAttachment(const LargeAttachmentRecord &record, const QByteArray &bytes,
                                    QTemporaryFile *spooled)
{
    if (spooled) {
        _files->adopt(record.token, *spooled);
    } else {
        _files->write(record.token, bytes);
    }
    try {
        _store->mail().insertLargeAttachment(record);
    } catch (...) {
        _files->remove(record.token);
        throw;
    }
}

void DevServer::removeLargeAttachment(const QString &token)
{
    // Record first: a stop before the file is removed leaves only an unknown file, which the next
    // start sweeps away.
    _store->mail().deleteLargeAttachment(token);
    _files->remove(token);
}

// Fills the context's account, token and token record, or throws 401. The token's kind must match
// exactly, so one from a half-finished sign-in does not open session routes, nor the reverse.
void DevServer::authorize(Access access, Context &context)
{
    const QString token = context.request.bearerToken();
    const std::optional<TokenRecord> record = token.isEmpty() ? std::nullopt : _store->accounts().token(token);
    const TokenKind wanted = access == Access::session ? TokenKind::session : TokenKind::totpPending;
    // An expiry of 0 means the token does not expire; one equal to the present moment has already
    // expired.
    const bool expired = record && record->expiresAtMs > 0 && record->expiresAtMs <= nowMs();
    if (!record || record->kind != wanted || expired) {
        if (record && expired) {
            _store->accounts().revokeToken(token);
        }
        throw HttpError(401, access == Access::session ? QStringLiteral("Your session has ended. Sign in again.")
                                                        : QStringLiteral("The sign-in has expired. Start again."));
    }
    context.account = _store->accounts().byId(record->accountId);
    if (!context.account) {
        throw HttpError(401, QStringLiteral("Your session has ended. Sign in again."));
    }
    context.token = token;
    context.tokenRecord = *record;
}

// Waits for the slowest key: with 0 ms and 30000 ms outstanding, the 30000 count. The same number
// of seconds fills the %1 of `message` and the Retry-After header. Nothing is recorded as an
// attempt here.
void DevServer::requireNotThrottled(const AttemptThrottle &throttle, const QStringList &keys, const QString &message)
{
    qint64 wait = 0;
    for (const QString &key : keys) {
        wait = qMax(wait, throttle.waitMs(key, nowMs()));
    }
    if (wait > 0) {
        const qint64 seconds = retryAfterSeconds(wait);
        throw HttpError(429, message.arg(seconds), seconds);
    }
}

void DevServer::requireRoom(const AccountRecord &account, qint64 addedBytes)
{
    // Filling the quota exactly is allowed: with 90 of 100 bytes used, 10 more pass and 11 are
    // refused.
    if (account.quotaBytes > 0 && _store->mail().usedBytes(account.id) + addedBytes > account.quotaBytes) {
        throw HttpError(413, QStringLiteral("Your storage is full. Delete some mail to make room."));
    }
}

QString DevServer::accountDomain(const AccountRecord &account) const
{
    // The last "@" counts; an address without one falls back to the server's own domain.
    const qsizetype at = account.address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? _options.mailDomain : account.address.mid(at + 1);
}

// Tells whether a two-factor secret exists, without sending it. Byte counts travel as doubles,
// exact up to 2^53.
QJsonObject DevServer::accountJson(const AccountRecord &account)
{
    return QJsonObject{
        {QStringLiteral("id"), account.id},
        {QStringLiteral("primaryAddress"), account.address},
        {QStringLiteral("displayName"), account.displayName},
        {QStringLiteral("isAdmin"), account.isAdmin},
        {QStringLiteral("quotaBytes"), double(account.quotaBytes)},
        {QStringLiteral("usedBytes"), double(_store->mail().usedBytes(account.id))},
        {QStringLiteral("totpEnrolled"), !account.totpSecret.isEmpty()},
    };
}

QStringList DevServer::identitiesOf(const AccountRecord &account)
{
    QStringList out{account.address};
    for (const AliasRecord &alias : _store->aliases().ofAccount(account.id)) {
        out << alias.address;
    }
    return out;
}

// The result is empty when nobody holds the address. An alias whose account no longer exists is
// passed over.
QList<AccountRecord> DevServer::recipientsFor(const QString &address)
{
    const QString normalized = normalizeAddress(address);
    QList<AccountRecord> out;
    if (auto owner = _store->accounts().byAddress(normalized)) {
        out << *owner;
    }
    for (const AliasRecord &alias : _store->aliases().byAddress(normalized)) {
        if (auto member = _store->accounts().byId(alias.accountId)) {
            out << *member;
        }
    }
    return out;
}

bool DevServer::addressTaken(const QString &address)
{
    return _store->accounts().byAddress(address) || !_store->aliases().byAddress(address).isEmpty();
}

// `flags` supplies the fields not set here; id, account, folder, blobs and size are overwritten.
// Returns the new message's id.
QString DevServer::storeSealed(const AccountRecord &account, const QString &folder, const QByteArray &body,
                               const QJsonObject &header, const QList<QByteArray> &apartAttachments,
                               MessageRecord flags)
{
    MessageRecord message = std::move(flags);
    // The id is chosen before encrypting because it is bound into the ciphertext as associated
    // data; a blob stored under another id would not open.
    message.id = ServerStore::newId();
    message.accountId = account.id;
    message.folder = folder;
    QList<QByteArray> attachments;
    crypto::EncryptedMessage sealed;
    if (apartAttachments.isEmpty()) {
        sealed = crypto::blocking::encryptMessage(body, header, account.mailPublicKey, message.id);
    } else {
        // Attachments kept apart are encrypted under the message's content key, which encryptMessage does not
        // hand out: the same layout is built here around a key this function holds.
        const QByteArray associated = message.id.toUtf8();
        const crypto::SecretBytes contentKey = crypto::generateKey();
        sealed.sealedKey = crypto::blocking::seal(contentKey, account.mailPublicKey, associated);
        sealed.body = crypto::blocking::aeadEncrypt(body, contentKey, associated);
        sealed.header = crypto::blocking::aeadEncrypt(QJsonDocument(header).toJson(QJsonDocument::Compact),
                                                      contentKey, associated);
        for (int i = 0; i < apartAttachments.size(); ++i) {
            // Attachments of message "abc" are bound to "abc:0", "abc:1" and so on, so one moved
            // to another place or message fails to decrypt.
            const QByteArray indexed = QStringLiteral("%1:%2").arg(message.id).arg(i).toUtf8();
            attachments << crypto::blocking::aeadEncrypt(apartAttachments[i], contentKey, indexed);
        }
    }
    // Counts the encrypted sizes of body, header and separate attachments, but not the sealed key.
    qint64 size = sealed.body.size() + sealed.header.size();
    for (const QByteArray &attachment : std::as_const(attachments)) {
        size += attachment.size();
    }
    message.sealedKey = sealed.sealedKey;
    message.headerBlob = sealed.header;
    message.bodyBlob = sealed.body;
    message.sizeBytes = size;
    // A time set by the caller is kept; 0 stands for now.
    if (message.receivedAtMs == 0) {
        message.receivedAtMs = nowMs();
    }
    _store->mail().insertMessage(message, attachments);
    return message.id;
}

} // namespace quorvel::devserver

#include "devserver/dev_server.h"

#include "devserver/routes.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QDir>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpServer>

namespace quorvel::devserver {

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

QStringList segmentsOf(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString normalizeAddress(const QString &address)
{
    return address.trimmed().toLower();
}

class DevServer::Front : public QAbstractHttpServer {
public:
    explicit Front(DevServer &server) : _server(server) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        HttpRequest exchange;
        exchange.method = methodName(request.method());
        exchange.path = request.url().path();
        exchange.query = request.query();
        for (const auto &[name, value] : request.headers()) {
            exchange.headers.insert(name.toLower(), value);
        }
        exchange.body = request.body();

        // The downloads site streams its archives itself, straight from disk.
        if (_server._downloads->handle(exchange, socket)) {
            return true;
        }
        const HttpReply reply = _server.dispatch(exchange);
        QHttpServerResponse response(reply.contentType, reply.body, QHttpServerResponse::StatusCode(reply.status));
        for (const auto &[name, value] : reply.headers) {
            response.addHeader(name, value);
        }
        response.write(makeResponder(request, socket));
        return true;
    }

    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    DevServer &_server;
};

DevServer::DevServer(DevServerOptions options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    if (_options.dataDir.isEmpty()) {
        throw DevServerError(QStringLiteral("A data folder is required."));
    }
    if (!QDir().mkpath(_options.dataDir)) {
        throw DevServerError(QStringLiteral("Cannot create the data folder %1.").arg(_options.dataDir));
    }
    try {
        _store = std::make_unique<ServerStore>(QDir(_options.dataDir).filePath(QStringLiteral("devserver.db")));
    } catch (const StoreError &error) {
        throw DevServerError(QString::fromStdString(error.what()));
    }
    _downloads = std::make_unique<DownloadsSite>(QDir(_options.dataDir).filePath(QStringLiteral("releases")),
                                                 [this] { return nowMs(); });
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
    auto front = std::make_unique<Front>(*this);
    // Loopback only: this server trusts its data folder and is meant for one machine.
    auto *tcp = new QTcpServer(front.get());
    if (!tcp->listen(QHostAddress::LocalHost, _options.port)) {
        throw DevServerError(
            QStringLiteral("Cannot listen on 127.0.0.1:%1: %2").arg(_options.port).arg(tcp->errorString()));
    }
    front->bind(tcp);
    _port = tcp->serverPort();
    _front = std::move(front);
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
    _routes.append(Route{QByteArray(method), segmentsOf(QString::fromLatin1(pattern)), access, std::move(handler)});
}

HttpReply DevServer::dispatch(const HttpRequest &request)
{
    try {
        const QStringList segments = segmentsOf(request.path);
        bool pathKnown = false;
        for (const Route &route : std::as_const(_routes)) {
            const auto params = route.match(segments);
            if (!params) {
                continue;
            }
            pathKnown = true;
            if (route.method != request.method) {
                continue;
            }
            const bool upload = route.access == Access::session && route.pattern.contains(QLatin1String("large-attachments"));
            if (request.body.size() > (upload ? _options.maxUploadBytes : _options.maxRequestBytes)) {
                return HttpReply::error(413, QStringLiteral("The request is too large."));
            }
            Context context{request, *params, std::nullopt, QString(), TokenRecord{}};
            if (route.access != Access::open) {
                authorize(route.access, context);
            }
            return route.handler(context);
        }
        if (pathKnown) {
            return HttpReply::error(405, QStringLiteral("This method is not allowed here."));
        }
        return HttpReply::error(404, QStringLiteral("Not found."));
    } catch (const HttpError &error) {
        return HttpReply::error(error.status(), error.message());
    } catch (const std::exception &error) {
        qWarning("quorvel-devserver: %s %s failed: %s", request.method.constData(), qPrintable(request.path),
                 error.what());
        return HttpReply::error(500, QStringLiteral("The server could not complete the request."));
    }
}

void DevServer::authorize(Access access, Context &context)
{
    const QString token = context.request.bearerToken();
    const std::optional<TokenRecord> record = token.isEmpty() ? std::nullopt : _store->token(token);
    const TokenKind wanted = access == Access::session ? TokenKind::session : TokenKind::totpPending;
    const bool expired = record && record->expiresAtMs > 0 && record->expiresAtMs <= nowMs();
    if (!record || record->kind != wanted || expired) {
        if (record && expired) {
            _store->revokeToken(token);
        }
        throw HttpError(401, access == Access::session ? QStringLiteral("Your session has ended. Sign in again.")
                                                        : QStringLiteral("The sign-in has expired. Start again."));
    }
    context.account = _store->accountById(record->accountId);
    if (!context.account) {
        throw HttpError(401, QStringLiteral("Your session has ended. Sign in again."));
    }
    context.token = token;
    context.tokenRecord = *record;
}

QString DevServer::accountDomain(const AccountRecord &account) const
{
    const qsizetype at = account.address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? _options.mailDomain : account.address.mid(at + 1);
}

QJsonObject DevServer::accountJson(const AccountRecord &account)
{
    return QJsonObject{
        {QStringLiteral("id"), account.id},
        {QStringLiteral("primaryAddress"), account.address},
        {QStringLiteral("displayName"), account.displayName},
        {QStringLiteral("isAdmin"), account.isAdmin},
        {QStringLiteral("quotaBytes"), double(account.quotaBytes)},
        {QStringLiteral("usedBytes"), double(_store->usedBytes(account.id))},
        {QStringLiteral("totpEnrolled"), !account.totpSecret.isEmpty()},
    };
}

QStringList DevServer::identitiesOf(const AccountRecord &account)
{
    QStringList out{account.address};
    for (const AliasRecord &alias : _store->aliasesOf(account.id)) {
        out << alias.address;
    }
    return out;
}

QList<AccountRecord> DevServer::recipientsFor(const QString &address)
{
    const QString normalized = normalizeAddress(address);
    QList<AccountRecord> out;
    if (auto owner = _store->accountByAddress(normalized)) {
        out << *owner;
    }
    for (const AliasRecord &alias : _store->aliasesByAddress(normalized)) {
        if (auto member = _store->accountById(alias.accountId)) {
            out << *member;
        }
    }
    return out;
}

QString DevServer::storeSealed(const AccountRecord &account, const QString &folder, const QByteArray &body,
                               const QJsonObject &header, const QList<QByteArray> &apartAttachments,
                               MessageRecord flags)
{
    MessageRecord message = std::move(flags);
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
            const QByteArray indexed = QStringLiteral("%1:%2").arg(message.id).arg(i).toUtf8();
            attachments << crypto::blocking::aeadEncrypt(apartAttachments[i], contentKey, indexed);
        }
    }
    qint64 size = sealed.body.size() + sealed.header.size();
    for (const QByteArray &attachment : std::as_const(attachments)) {
        size += attachment.size();
    }
    message.sealedKey = sealed.sealedKey;
    message.headerBlob = sealed.header;
    message.bodyBlob = sealed.body;
    message.sizeBytes = size;
    if (message.receivedAtMs == 0) {
        message.receivedAtMs = nowMs();
    }
    _store->insertMessage(message, attachments);
    return message.id;
}

} // namespace quorvel::devserver

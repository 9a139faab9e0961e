// Address aliases and large-attachment uploads with their public download links.

#include "devserver/routes.h"
#include "quorvel_crypto/src/bytes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace quorvel::devserver {

namespace {

QJsonObject aliasJson(const QString &id, const QString &address, const QString &localPart, const QString &domain)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("localPart"), localPart},
                       {QStringLiteral("domain"), domain}};
}

QJsonObject aliasJson(const AliasRecord &alias)
{
    return aliasJson(alias.id, alias.address, alias.localPart, alias.domain);
}

// A content type goes back out as a response header: only the usual "type/subtype; parameters" shape passes.
QString safeContentType(const QByteArray &given)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+( *;[ -~]*)?$"));
    const QString text = QString::fromLatin1(given).trimmed();
    return shape.match(text).hasMatch() ? text : QStringLiteral("application/octet-stream");
}

QString safeFilename(const QByteArray &encoded)
{
    QString name = QUrl::fromPercentEncoding(encoded);
    // Only a name, never a path, and no control characters.
    name = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    name.removeIf([](QChar ch) { return ch.category() == QChar::Other_Control; });
    name = name.trimmed();
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ? QStringLiteral("attachment")
                                                                                        : name;
}

QByteArray contentDisposition(const QString &filename)
{
    QByteArray fallback;
    for (const QChar ch : filename) {
        const char c = ch.toLatin1();
        fallback += (ch.unicode() < 0x80 && c >= 0x20 && c != '"' && c != '\\') ? c : '_';
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + QUrl::toPercentEncoding(filename);
}

} // namespace

void DevServer::addAliasRoutes()
{
    addRoute("GET", "/api/mail/aliases", Access::session, [this](Context &c) {
        const AccountRecord &me = c.me();
        QJsonArray aliases;
        QJsonArray team;
        for (const AliasRecord &alias : _store->aliasesOf(me.id)) {
            (alias.isTeam ? team : aliases).append(aliasJson(alias));
        }
        const QString domain = accountDomain(me);
        return HttpReply::json({
            {QStringLiteral("primary"), aliasJson(me.id, me.address, me.address.section(QLatin1Char('@'), 0, 0), domain)},
            {QStringLiteral("aliases"), aliases},
            {QStringLiteral("teamAliases"), team},
            {QStringLiteral("limit"), kAliasLimit},
            {QStringLiteral("remaining"), std::max(0, kAliasLimit - int(aliases.size()))},
        });
    });

    addRoute("POST", "/api/mail/aliases", Access::session, [this](Context &c) {
        const QString localPart = requireString(c.request.jsonBody(), QStringLiteral("localPart"));
        static const QRegularExpression shape(QStringLiteral("^[a-z0-9]{1,24}$"));
        if (!shape.match(localPart).hasMatch()) {
            throw HttpError(400, QStringLiteral("An alias is 1 to 24 lowercase letters and digits."));
        }
        qsizetype own = 0;
        for (const AliasRecord &alias : _store->aliasesOf(c.me().id)) {
            own += alias.isTeam ? 0 : 1;
        }
        if (own >= kAliasLimit) {
            throw HttpError(403, QStringLiteral("You have reached the limit of %1 aliases.").arg(kAliasLimit));
        }
        AliasRecord alias;
        alias.id = ServerStore::newId();
        alias.accountId = c.me().id;
        alias.localPart = localPart;
        alias.domain = accountDomain(c.me());
        alias.address = localPart + QLatin1Char('@') + alias.domain;
        if (_store->accountByAddress(alias.address) || !_store->aliasesByAddress(alias.address).isEmpty()) {
            throw HttpError(409, QStringLiteral("The address %1 is already taken.").arg(alias.address));
        }
        _store->insertAlias(alias);
        return HttpReply::json({{QStringLiteral("alias"), aliasJson(alias)}}, 201);
    });

    addRoute("DELETE", "/api/mail/aliases/{}", Access::session, [this](Context &c) {
        const auto alias = _store->alias(c.params[0]);
        if (!alias || alias->accountId != c.me().id) {
            throw HttpError(404, QStringLiteral("There is no such alias."));
        }
        if (alias->isTeam) {
            throw HttpError(403, QStringLiteral("Team aliases are managed by your team's administrator."));
        }
        _store->deleteAlias(alias->id);
        return HttpReply::noContent();
    });
}

void DevServer::addUploadRoutes()
{
    addRoute("POST", "/api/mail/large-attachments", Access::session, [this](Context &c) {
        LargeAttachmentRecord upload;
        // Long enough that links cannot be guessed: they open without signing in.
        upload.token = crypto::toHex(crypto::randomBytes(24));
        upload.accountId = c.me().id;
        upload.filename = safeFilename(c.request.header("x-filename"));
        const QByteArray declared = c.request.header("x-content-type");
        upload.contentType = safeContentType(declared.isEmpty() ? c.request.header("content-type") : declared);
        upload.sizeBytes = c.request.bodySize();
        upload.createdAtMs = nowMs();
        requireRoom(c.me(), upload.sizeBytes);
        keepLargeAttachment(upload, c.request.body, c.request.bodyFile.get());
        return HttpReply::json({
            {QStringLiteral("token"), upload.token},
            {QStringLiteral("filename"), upload.filename},
            {QStringLiteral("sizeBytes"), double(upload.sizeBytes)},
            {QStringLiteral("downloadUrl"), baseUrl().toString() + QStringLiteral("/d/") + upload.token},
            {QStringLiteral("contentType"), upload.contentType},
        });
    });

    addRoute("GET", "/d/{}", Access::open, [this](Context &c) {
        const auto upload = _store->largeAttachment(c.params[0]);
        if (!upload) {
            throw HttpError(404, QStringLiteral("This download link is not valid."));
        }
        HttpReply reply = HttpReply::bytes({}, upload->contentType.toLatin1());
        // Sent from its file as the client reads; an upload kept before uploads became files is in the database.
        reply.bodyFile = _files->open(upload->token);
        if (!reply.bodyFile) {
            reply.body = _store->largeAttachmentBlob(upload->token);
        }
        if (reply.bodySize() != upload->sizeBytes) {
            throw StoreError("the stored bytes of a large attachment do not have its recorded size");
        }
        reply.headers.append({QByteArrayLiteral("Content-Disposition"), contentDisposition(upload->filename)});
        return reply;
    });
}

} // namespace quorvel::devserver

// Large-attachment uploads and the public download links that serve them.

#include "devserver/mail_store.h"
#include "devserver/routes.h"
#include "quorvel_crypto/src/bytes.h"

#include <QRegularExpression>
#include <QUrl>

namespace quorvel::devserver {

namespace {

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
        const auto upload = _store->mail().largeAttachment(c.params[0]);
        if (!upload) {
            throw HttpError(404, QStringLiteral("This download link is not valid."));
        }
        HttpReply reply = HttpReply::bytes({}, upload->contentType.toLatin1());
        // Sent from its file as the client reads; an upload kept before uploads became files is in the database.
        reply.bodyFile = _files->open(upload->token);
        if (!reply.bodyFile) {
            reply.body = _store->mail().largeAttachmentBlob(upload->token);
        }
        if (reply.bodySize() != upload->sizeBytes) {
            throw StoreError("the stored bytes of a large attachment do not have its recorded size");
        }
        reply.headers.append({QByteArrayLiteral("Content-Disposition"), contentDisposition(upload->filename)});
        return reply;
    });
}

} // namespace quorvel::devserver

/*
 * Builds replies and turns the raw bytes of a request into checked values. On the reply side an
 * error object goes through the JSON builder, which hands its text to the plain byte builder. On
 * the request side a handler first takes the whole body as one JSON object, then pulls fields out
 * of it with the readers below. The readers keep no state between calls and stop at the first
 * field that fails, so a client learns of one bad field at a time.
 */
#include "devserver/http_exchange.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace quorvel::devserver {

namespace {

QString fieldMessage(const QString &key, const char *what)
{
    // Both values go in with a single arg call, so a "%2" inside the key is not taken for the
    // second placeholder.
    return QStringLiteral("The field \"%1\" must be %2.").arg(key, QLatin1String(what));
}

} // namespace

HttpReply HttpReply::json(const QJsonObject &object, int status)
{
    return bytes(QJsonDocument(object).toJson(QJsonDocument::Compact), QByteArrayLiteral("application/json"), status);
}

HttpReply HttpReply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

HttpReply HttpReply::noContent()
{
    HttpReply reply;
    // serializeReply sends neither Content-Length nor a body for this status.
    reply.status = 204;
    return reply;
}

HttpReply HttpReply::bytes(QByteArray body, QByteArray contentType, int status)
{
    HttpReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

QString HttpRequest::bearerToken() const
{
    const QByteArray value = header("authorization").trimmed();
    static const QByteArray prefix = QByteArrayLiteral("bearer ");
    // The value is already trimmed, so "Bearer " alone shrinks to 6 bytes and yields no token, as
    // a missing header does. "Bearer  abc" passes, and the second trim drops the extra space.
    if (value.size() <= prefix.size() || value.left(prefix.size()).toLower() != prefix) {
        return {};
    }
    return QString::fromLatin1(value.mid(prefix.size()).trimmed());
}

namespace {

/// Whether a raw control character (below U+0020) stands inside a JSON string, where it must be escaped.
bool rawControlInString(const QByteArray &json)
{
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (!inString) {
            inString = c == '"';
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            // The next byte belongs to the escape, so the quote in \" does not end the string.
            escaped = true;
        } else if (c == '"') {
            inString = false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

} // namespace

bool HttpRequest::declaresJson() const
{
    // split gives one empty part for a missing header, so first() is valid here.
    const QByteArray type = header("content-type").split(';').first().trimmed().toLower();
    return type == "application/json";
}

QJsonObject HttpRequest::jsonBody() const
{
    if (!declaresJson()) {
        throw HttpError(415, QStringLiteral("The request body must be JSON, sent as application/json."));
    }
    // This must look at the raw bytes: once parsed, a raw line feed and an escaped \n are the same
    // character.
    if (rawControlInString(body)) {
        throw HttpError(400, QStringLiteral("Text in the request must not hold raw control characters."));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A top-level array such as [1] parses without error, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw HttpError(400, QStringLiteral("The request body must be a JSON object."));
    }
    return document.object();
}

QString requireString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined and fails here too, while an empty string passes.
    if (!value.isString()) {
        throw HttpError(400, fieldMessage(key, "a string"));
    }
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Absent and null both mean "not given"; a value of another type is still refused.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw HttpError(400, fieldMessage(key, "a string"));
    }
    return value.toString();
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    // Nothing is converted: 1 and "true" are refused.
    if (!value.isBool()) {
        throw HttpError(400, fieldMessage(key, "true or false"));
    }
    return value.toBool();
}

QStringList requireStringList(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray()) {
        throw HttpError(400, fieldMessage(key, "a list of strings"));
    }
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        // One bad item refuses the whole list; an empty list is accepted.
        if (!item.isString()) {
            throw HttpError(400, fieldMessage(key, "a list of strings"));
        }
        out << item.toString();
    }
    return out;
}

QJsonObject requireObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        throw HttpError(400, fieldMessage(key, "an object"));
    }
    return value.toObject();
}

QString requireMessageId(const QJsonObject &object, const QString &key)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // A missing or non-string field is refused here, with the text "a string".
    const QString id = requireString(object, key);
    if (!shape.match(id).hasMatch()) {
        throw HttpError(400, fieldMessage(key, "a message id"));
    }
    return id;
}

// Decodes, then encodes again and compares. "QR==" decodes to the byte 0x41, which encodes as
// "QQ==", so it is refused. Empty text would survive that round trip and needs its own test.
QByteArray requireBase64(const QJsonObject &object, const QString &key)
{
    const QString text = requireString(object, key);
    const QByteArray latin = text.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Only the one canonical spelling of the bytes: padded, no stray bits, nothing else around it.
    if (!decoded || text.isEmpty() || decoded.decoded.toBase64() != latin || QString::fromLatin1(latin) != text) {
        throw HttpError(400, fieldMessage(key, "Base64 text"));
    }
    return *decoded;
}

} // namespace quorvel::devserver

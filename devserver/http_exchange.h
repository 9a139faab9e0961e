#pragma once
// What a route handler sees of a request and what it gives back, plus the checked readers of JSON fields.
// Handlers refuse bad input by throwing HttpError; the server turns it into a status with {"error": message}.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvel::devserver {

/// A refusal with its HTTP status and the text sent as "error".
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const QString &message, qint64 retryAfterSeconds = 0)
        : std::runtime_error(message.toStdString()), _status(status), _message(message),
          _retryAfterSeconds(retryAfterSeconds)
    {
    }
    int status() const { return _status; }
    QString message() const { return _message; }
    /// Sent as Retry-After when above 0.
    qint64 retryAfterSeconds() const { return _retryAfterSeconds; }

private:
    int _status;
    QString _message;
    qint64 _retryAfterSeconds;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    /// When set, the body is `bodyLength` bytes of this open file from `bodyOffset` (the rest of the file when
    /// negative), read as it is sent, instead of `body`: a large download never sits in memory whole.
    std::shared_ptr<QFile> bodyFile;
    qint64 bodyOffset = 0;
    qint64 bodyLength = -1;
    /// For tests that need a download to go wrong: called with each piece of a file body and its offset in the
    /// file before it is written; it may change or shorten the piece, and returns false to end the connection
    /// once that piece is out.
    std::function<bool(QByteArray &piece, qint64 offset)> shapePiece;
    /// For tests: the pause between pieces of a file body.
    int pieceDelayMs = 0;

    /// The length of the body sent.
    qint64 bodySize() const
    {
        return bodyFile ? (bodyLength >= 0 ? bodyLength : bodyFile->size() - bodyOffset) : body.size();
    }

    static HttpReply json(const QJsonObject &object, int status = 200);
    static HttpReply error(int status, const QString &message);
    static HttpReply noContent();
    static HttpReply bytes(QByteArray body, QByteArray contentType, int status = 200);
};

/// The parts of a request the handlers read. Header names are matched without regard to case.
struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body; // empty when the body went to `bodyFile`
    /// A body that may be large (a large-attachment upload) is written to this owner-only temporary file as it
    /// arrives instead of being held in memory. The file goes with the last copy of the request unless a handler
    /// moved it away.
    std::shared_ptr<QTemporaryFile> bodyFile;
    QString peer; // the client's address as the connection gives it
    /// The host and port of an absolute request target ("GET http://host:port/path"), as sent; none for the usual
    /// "/path". Where given, it names the server the request is for in place of "Host".
    std::optional<QByteArray> targetAuthority;

    /// The length of the body, wherever it is kept.
    qint64 bodySize() const { return bodyFile ? bodyFile->size() : body.size(); }

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    /// The bearer token of "Authorization", or empty.
    QString bearerToken() const;
    /// Content-Type is application/json (parameters aside).
    bool declaresJson() const;
    /// The body as a JSON object; 415 when it is not declared as JSON, 400 when it is not one or holds a raw
    /// control character inside a string.
    QJsonObject jsonBody() const;
};

// Readers of request fields. Each refuses a missing or mistyped field with 400 and a text naming the field.
QString requireString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
QStringList requireStringList(const QJsonObject &object, const QString &key);
QJsonObject requireObject(const QJsonObject &object, const QString &key);
/// A message id chosen by a client: 1 to 64 letters, digits, "-" or "_" (it becomes a path segment).
QString requireMessageId(const QJsonObject &object, const QString &key);
/// Standard Base64 text decoded; 400 when the field is missing, not a string or not canonical Base64 (padded, no
/// white space, unused bits zero).
QByteArray requireBase64(const QJsonObject &object, const QString &key);

} // namespace quorvel::devserver

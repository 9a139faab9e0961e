#pragma once
// The program's only road to the mail service: JSON over HTTP with the session's bearer token, every failure turned
// into one ApiException whose status tells a refusal (the server's HTTP status) from no reply at all (0).

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quorvel {

/// A failed call to the service. `statusCode` is the HTTP status of the refusing reply, or 0 when no reply arrived
/// (refused connection, unknown host, time-out, TLS failure, cancellation). `message` is shown to the user as is.
class ApiException : public std::runtime_error {
public:
    ApiException(int statusCode, const QString &message);
    int statusCode() const { return _statusCode; }
    QString message() const { return _message; }
    /// True when no reply arrived: callers treat the service as unreachable.
    bool isOffline() const { return _statusCode == 0; }

private:
    int _statusCode;
    QString _message;
};

/// Lets the caller of an upload abort it. Cancelling before the upload starts stops it from being sent.
class CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return _cancelled; }

signals:
    void cancelled();

private:
    bool _cancelled = false;
};

/// Bytes sent so far and the total; only called with a total above zero.
using ProgressCallback = std::function<void(qint64 sent, qint64 total)>;

/// The time-outs of a request. Connect runs until the request starts going out, send until it is all sent,
/// receive is the longest silence allowed while the reply comes in.
struct ApiTimeouts {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds send{120'000};
    std::chrono::milliseconds largeUploadSend{1'800'000};
    std::chrono::milliseconds receive{60'000};
};

class ApiClient : public QObject {
    Q_OBJECT
public:
    /// `baseUrl` is the service's API base (every path is relative to it); `appVersion` goes out as "X-App-Version".
    ApiClient(QUrl baseUrl, QString appVersion, ApiTimeouts timeouts = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    /// The build-time API base URL.
    static QUrl defaultBaseUrl();

    QUrl baseUrl() const { return _baseUrl; }
    /// The bearer token, read when each request is made; absent while signed out.
    std::optional<QString> token() const { return _token; }
    /// Replaces the token; this client's copy of the one before is wiped.
    void setToken(std::optional<QString> token);
    /// Called once, synchronously, for every reply with status 401, before the call raises.
    void setOnUnauthorized(std::function<void()> callback) { _onUnauthorized = std::move(callback); }

    // Each returns the reply's JSON object (empty when the body is empty or not an object) for a 2xx status and
    // raises ApiException otherwise: the body's "error" text, else "Request failed ({status})".
    QCoro::Task<QJsonObject> get(QString path, QMap<QString, QString> query = {});
    QCoro::Task<QJsonObject> post(QString path, std::optional<QJsonObject> body = std::nullopt,
                                  ProgressCallback onProgress = {});
    QCoro::Task<QJsonObject> patch(QString path, QJsonObject body);
    /// DELETE (`delete` is taken by the language).
    QCoro::Task<QJsonObject> del(QString path);
    /// GET with the reply taken as raw bytes; a refusal always reads "Request failed ({status})".
    QCoro::Task<QByteArray> bytes(QString path);
    /// Uploads a large attachment as the raw body of POST "/mail/large-attachments". `cancel` may be null; a
    /// cancelled upload raises status 0 "Request cancelled". An empty content type is sent as application/octet-stream.
    QCoro::Task<QJsonObject> postBytes(QByteArray data, CancelToken *cancel, QString contentType, QString fileName,
                                       ProgressCallback onProgress = {});

    /// A reply body as a JSON object: the object when the text is one, an empty object for anything else.
    static QJsonObject asMap(const QByteArray &body);

private:
    struct Call;
    struct Outcome {
        int status = 0;
        QByteArray body;
    };

    QCoro::Task<Outcome> perform(Call call);
    QJsonObject jsonOrThrow(const Outcome &outcome);
    void throwRefusal(int status, const QString &message);

    QUrl _baseUrl;
    QByteArray _appVersion;
    ApiTimeouts _timeouts;
    QNetworkAccessManager _network;
    std::optional<QString> _token;
    std::function<void()> _onUnauthorized;
};

} // namespace quorvel

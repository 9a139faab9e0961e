#include "quorvel/client/net/api_client.h"

#include "quorvel_base/process_tuning.h"
#include "quorvel_crypto/src/bytes.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace quorvel {

namespace {

const QString kCancelled = QStringLiteral("Request cancelled");
// Room set aside up front for a reply body of declared length; a larger declaration grows as the bytes arrive.
constexpr qint64 kReserveBodyBytes = 128ll * 1024 * 1024;
constexpr qint64 kReadPieceBytes = 1024 * 1024;
const QString kOffline = QStringLiteral("Quorvel could not reach the server. Showing what is stored on this device.");

QString requestFailed(int status)
{
    return QStringLiteral("Request failed (%1)").arg(status);
}

// Network-layer (1-99) and proxy (101-199) errors mean the exchange itself broke, even when a status line had
// arrived (a connection dropped mid-body). Content, protocol and server errors come with a real HTTP reply: QNetworkReply
// reports a 400, for one, as a protocol error.
bool exchangeBroke(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code >= 1 && code <= 199;
}

QString joinPath(const QString &basePath, const QString &path)
{
    QString base = basePath;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

} // namespace

ApiException::ApiException(int statusCode, const QString &message)
    : std::runtime_error(message.toStdString()), _statusCode(statusCode), _message(message)
{
}

void CancelToken::cancel()
{
    if (_cancelled) {
        return;
    }
    _cancelled = true;
    emit cancelled();
}

struct ApiClient::Call {
    QByteArray verb;
    QString path;
    QMap<QString, QString> query;
    std::optional<QByteArray> body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds sendTimeout{0};
    QPointer<CancelToken> cancel;
    ProgressCallback onProgress;
};

ApiClient::ApiClient(QUrl baseUrl, QString appVersion, ApiTimeouts timeouts, QObject *parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _appVersion(appVersion.toUtf8()), _timeouts(timeouts)
{
    // Every status is a reply the JSON layer decides about; certificate errors stay errors (nothing ignores them).
    _network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ApiClient::~ApiClient()
{
    crypto::wipe(_token);
}

void ApiClient::setToken(std::optional<QString> token)
{
    crypto::wipe(_token);
    _token = std::move(token);
}

QUrl ApiClient::defaultBaseUrl()
{
#ifdef QUORVEL_API_BASE_URL
    return QUrl(QStringLiteral(QUORVEL_API_BASE_URL));
#else
    return QUrl(QStringLiteral("http://127.0.0.1:8787/api"));
#endif
}

QJsonObject ApiClient::asMap(const QByteArray &body)
{
    if (body.trimmed().isEmpty()) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    return document.object();
}

QCoro::Task<ApiClient::Outcome> ApiClient::perform(Call call)
{
    if (call.cancel && call.cancel->isCancelled()) {
        throw ApiException(0, kCancelled);
    }

    QUrl url = _baseUrl;
    url.setPath(joinPath(_baseUrl.path(), call.path));
    if (!call.query.isEmpty()) {
        QStringList pairs;
        for (auto it = call.query.cbegin(); it != call.query.cend(); ++it) {
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
        }
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }

    QNetworkRequest request(url);
    request.setRawHeader("X-App-Version", _appVersion);
    // Read now, not when the call was built: a token set or cleared meanwhile applies to this request.
    if (_token) {
        request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());
    }
    for (const auto &[name, value] : std::as_const(call.headers)) {
        request.setRawHeader(name, value);
    }

    QNetworkReply *raw = nullptr;
    if (call.verb == "GET") {
        raw = _network.get(request);
    } else if (call.verb == "DELETE") {
        raw = _network.deleteResource(request);
    } else {
        raw = _network.sendCustomRequest(request, call.verb, call.body.value_or(QByteArray()));
    }
    // The manager deletes its replies when it goes, possibly while this frame still waits for one (a client
    // dropped with a request in flight): nothing here touches the reply once `alive` says it is gone.
    const QPointer<QNetworkReply> alive(raw);
    const auto release = qScopeGuard([&alive] {
        if (alive) alive->deleteLater();
    });
    QNetworkReply *const reply = raw;

    // The guard is the context of every connection below, so none outlives this frame.
    QObject guard;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timedOut = false;
    bool cancelled = false;
    bool sending = false;
    bool receiving = false;
    const auto arm = [&watchdog](std::chrono::milliseconds timeout) { watchdog.start(timeout); };

    QObject::connect(&watchdog, &QTimer::timeout, &guard, [&] {
        timedOut = true;
        if (alive) reply->abort();
    });
    QObject::connect(reply, &QObject::destroyed, &guard, [&watchdog] { watchdog.stop(); });
    if (call.cancel) {
        QObject::connect(call.cancel.data(), &CancelToken::cancelled, &guard, [&] {
            cancelled = true;
            if (alive) reply->abort();
        });
    }
    QObject::connect(reply, &QNetworkReply::uploadProgress, &guard, [&](qint64 sent, qint64 total) {
        if (!sending && !receiving && sent > 0) {
            sending = true;
            arm(call.sendTimeout);
        }
        // The last report of an upload is (0, 0): only real totals reach the caller.
        if (total > 0 && call.onProgress) {
            call.onProgress(sent, total);
        }
    });
    const auto replyMoving = [&] {
        receiving = true;
        arm(_timeouts.receive);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &guard, replyMoving);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard, replyMoving);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &guard, replyMoving);
    // The body is taken as it arrives, straight into one buffer and at most a piece per turn of the event loop:
    // reading all that has arrived at once copied tens of megabytes (and faulted in their pages) in one turn and
    // held up the screen for that long.
    QByteArray body;
    bool drainQueued = false;
    const auto takePiece = [&] {
        if (!alive) {
            return false;
        }
        const qint64 n = std::min(reply->bytesAvailable(), kReadPieceBytes);
        if (n > 0) {
            const qsizetype old = body.size();
            body.resize(old + qsizetype(n));
            body.resize(old + qsizetype(std::max<qint64>(0, reply->read(body.data() + old, n))));
        }
        return reply->bytesAvailable() > 0;
    };
    std::function<void()> drain = [&] {
        drainQueued = false;
        if (takePiece() && !drainQueued) {
            drainQueued = true;
            QTimer::singleShot(0, &guard, drain);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &guard, [&] {
        const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > 0 && declared <= kReserveBodyBytes && body.isEmpty()) {
            body.reserve(declared);
            tuning::adviseHugePages(body.data(), declared);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &guard, [&] {
        if (!drainQueued) {
            drain();
        }
    });
    arm(_timeouts.connect);

    co_await reply;
    watchdog.stop();
    if (!alive) {
        throw ApiException(0, kOffline);
    }
    while (takePiece()) {
        QCoro::Task<> nextTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await nextTurn;
    }

    if (!alive) {
        throw ApiException(0, kOffline);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || exchangeBroke(reply->error())) {
        // A time-out aborts the same way as a cancellation; only the caller's own cancel reads as one.
        throw ApiException(0, cancelled && !timedOut ? kCancelled : kOffline);
    }
    co_return Outcome{status.toInt(), std::move(body)};
}

void ApiClient::throwRefusal(int status, const QString &message)
{
    if (status == 401 && _onUnauthorized) {
        _onUnauthorized();
    }
    throw ApiException(status, message);
}

QJsonObject ApiClient::jsonOrThrow(const Outcome &outcome)
{
    QJsonObject object = asMap(outcome.body);
    if (outcome.status >= 200 && outcome.status <= 299) {
        return object;
    }
    const QJsonValue error = object.value(QStringLiteral("error"));
    throwRefusal(outcome.status, error.isString() ? error.toString() : requestFailed(outcome.status));
    return {};
}

namespace {
QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
const QByteArray kJsonType = QByteArrayLiteral("application/json");
} // namespace

QCoro::Task<QJsonObject> ApiClient::get(QString path, QMap<QString, QString> query)
{
    Call call{"GET", std::move(path), std::move(query), std::nullopt, {}, _timeouts.send, nullptr, {}};
    co_return jsonOrThrow(co_await perform(std::move(call)));
}

QCoro::Task<QJsonObject> ApiClient::post(QString path, std::optional<QJsonObject> body, ProgressCallback onProgress)
{
    Call call{"POST", std::move(path), {}, std::nullopt, {{"Content-Type", kJsonType}}, _timeouts.send, nullptr,
              std::move(onProgress)};
    if (body) {
        call.body = jsonBytes(*body);
    }
    co_return jsonOrThrow(co_await perform(std::move(call)));
}

QCoro::Task<QJsonObject> ApiClient::patch(QString path, QJsonObject body)
{
    Call call{"PATCH", std::move(path), {}, jsonBytes(body), {{"Content-Type", kJsonType}}, _timeouts.send, nullptr,
              {}};
    co_return jsonOrThrow(co_await perform(std::move(call)));
}

QCoro::Task<QJsonObject> ApiClient::del(QString path)
{
    Call call{"DELETE", std::move(path), {}, std::nullopt, {}, _timeouts.send, nullptr, {}};
    co_return jsonOrThrow(co_await perform(std::move(call)));
}

QCoro::Task<QByteArray> ApiClient::bytes(QString path)
{
    Call call{"GET", std::move(path), {}, std::nullopt, {}, _timeouts.send, nullptr, {}};
    const Outcome outcome = co_await perform(std::move(call));
    if (outcome.status < 200 || outcome.status > 299) {
        throwRefusal(outcome.status, requestFailed(outcome.status));
    }
    co_return outcome.body;
}

QCoro::Task<QJsonObject> ApiClient::postBytes(QByteArray data, CancelToken *cancel, QString contentType,
                                              QString fileName, ProgressCallback onProgress)
{
    const QByteArray type = contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : contentType.toUtf8();
    // Percent-encoded as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
    const QByteArray encodedName = QUrl::toPercentEncoding(fileName, "!~*'()");
    const QByteArray length = QByteArray::number(data.size());
    Call call{"POST",
              QStringLiteral("/mail/large-attachments"),
              {},
              std::move(data),
              {{"Content-Type", type}, {"Content-Length", length}, {"X-Filename", encodedName}, {"X-Content-Type", type}},
              _timeouts.largeUploadSend,
              cancel,
              std::move(onProgress)};
    co_return jsonOrThrow(co_await perform(std::move(call)));
}

} // namespace quorvel

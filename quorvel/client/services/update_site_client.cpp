/*
 * Runs one GET as a coroutine while the reply's signals drive a watchdog timer, the caller's hooks
 * and the cancel token. The callbacks do not raise errors themselves: they note what happened in
 * locals of get() and abort the reply, which ends the wait, and the code after the co_await turns
 * those notes into one exception or the status. A GET listens to the token that is current when it
 * starts, so beginCancellable() has to come before get().
 */
#include "quorvel/client/services/update_site_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <exception>

namespace quorvel {

namespace {

const QString kCancelled = QStringLiteral("the download was cancelled");

// The reply's buffer between the socket and the caller's hooks; it bounds what a fast connection holds in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr int kMaxRedirects = 5;

// The reply of one exchange. The network manager deletes its replies when it goes first (the client destroyed
// while a request waits), so the reply is held weakly and deleted later only while it still exists.
class ReplyHandle {
public:
    explicit ReplyHandle(QNetworkReply *reply) : _reply(reply) {}
    ~ReplyHandle()
    {
        if (_reply) {
            _reply->deleteLater();
        }
    }
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }
    QNetworkReply &operator*() const { return *_reply; }
    void abort() const
    {
        if (_reply) {
            _reply->abort();
        }
    }

private:
    QPointer<QNetworkReply> _reply;
};

// Network-layer (1-99) and proxy (101-199) errors mean the exchange itself broke, even after a status line.
bool exchangeBroke(QNetworkReply::NetworkError error)
{
    // For example, HostNotFoundError is 3 and counts as broken, but ContentNotFoundError is 203
    // and does not, so a 404 reaches the caller as an ordinary status.
    const int code = int(error);
    return code >= 1 && code <= 199;
}

} // namespace

UpdateSiteClient::UpdateSiteClient(QUrl baseUrl, std::chrono::milliseconds connectTimeout,
                                   std::chrono::milliseconds receiveTimeout)
    : _baseUrl(std::move(baseUrl)), _connectTimeout(connectTimeout), _receiveTimeout(receiveTimeout)
{
    // A redirect is followed only to the same scheme, host and port; certificate errors are never ignored.
    _network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

UpdateSiteClient::~UpdateSiteClient() = default;

QUrl UpdateSiteClient::url(const QByteArray &encodedName) const
{
    QByteArray text = _baseUrl.toEncoded();
    // Strips all trailing slashes so that exactly one joins the parts: a base path of "/app//" and
    // "version.json" give "/app/version.json".
    while (text.endsWith('/')) {
        text.chop(1);
    }
    return QUrl::fromEncoded(text + '/' + encodedName, QUrl::StrictMode);
}

QCoro::Task<int> UpdateSiteClient::get(QNetworkRequest request, Exchange &exchange)
{
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    const ReplyHandle reply(_network.get(request));
    reply->setReadBufferSize(kReadBufferBytes);

    // The guard is the context of every connection below, so none outlives this frame.
    QObject guard;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the reply is destroyed while get() waits, the timer must not go on to report a time-out
    // for it.
    QObject::connect(reply.get(), &QObject::destroyed, &guard, [&watchdog] { watchdog.stop(); });
    bool timedOut = false;
    bool cancelled = false;
    int status = 0;
    std::exception_ptr hookFailure;

    // An exception must not travel through Qt's signal delivery, so it is parked here and rethrown
    // after the wait. The first failure wins: once one is parked, later hook calls are skipped.
    const auto runHook = [&](const auto &hook) {
        if (hookFailure) {
            return;
        }
        try {
            hook();
        } catch (...) {
            hookFailure = std::current_exception();
            reply.abort();
        }
    };
    QObject::connect(&watchdog, &QTimer::timeout, &guard, [&] {
        timedOut = true;
        reply.abort();
    });
    if (_cancel) {
        QObject::connect(_cancel.get(), &CancelToken::cancelled, &guard, [&] {
            cancelled = true;
            reply.abort();
        });
    }
    // Runs on every sign of life from the reply and restarts the timer each time, so the receive
    // time-out measures silence and not the total duration. The rest takes effect once, for the
    // first status that is not a redirect; during redirects status stays 0.
    const auto statusArrived = [&] {
        watchdog.start(_receiveTimeout);
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
        if (status != 0 || !code.isValid() || redirect) {
            return;
        }
        status = code.toInt();
        if (status < 500 && exchange.onStatus) {
            runHook([&] { exchange.onStatus(*reply, status); });
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &guard, statusArrived);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &guard, [&] {
        // Called first so that onStatus has run before the first onData, whichever signal comes
        // first.
        statusArrived();
        if (status > 0 && status < 500 && exchange.onData) {
            runHook([&] { exchange.onData(*reply); });
        }
    });
    // The connection above catches only a later cancellation, so one made before it has to be
    // tested here.
    if (_cancel && _cancel->isCancelled()) {
        cancelled = true;
        reply->abort();
    } else {
        // The connect time-out applies until the first headers or data arrive; statusArrived then
        // restarts the timer with the receive time-out.
        watchdog.start(_connectTimeout);
    }

    co_await reply.get();
    watchdog.stop();
    // What arrived with the end of the answer is still part of it.
    if (!hookFailure && status > 0 && status < 500 && exchange.onData && reply->bytesAvailable() > 0) {
        runHook([&] { exchange.onData(*reply); });
    }
    // The order of these checks matters. An aborted reply ends with OperationCanceledError, which
    // is 5 and would pass for a broken connection below, so the reasons for an abort are tested
    // before the reply's own error.
    if (hookFailure) {
        std::rethrow_exception(hookFailure);
    }
    if (cancelled) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::cancelled, kCancelled);
    }
    if (timedOut) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::timedOut,
                                 QStringLiteral("the downloads site did not answer in time"));
    }
    // Both redirect errors also lie in the 1-99 range, so they must be picked out before
    // exchangeBroke() sees them.
    if (reply->error() == QNetworkReply::InsecureRedirectError ||
        reply->error() == QNetworkReply::TooManyRedirectsError) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::redirected,
                                 QStringLiteral("the downloads site sent it on to another address"));
    }
    // A connection that drops in the middle of a body has status 200 and still fails here, so a
    // truncated answer is not returned as a success.
    if (status == 0 || exchangeBroke(reply->error())) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::unreachable,
                                 QStringLiteral("the connection to the downloads site failed (%1)")
                                     .arg(reply->errorString()));
    }
    if (status >= 500) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::serverError,
                                 QStringLiteral("the downloads site answered %1").arg(status));
    }
    co_return status;
}

const CancelToken *UpdateSiteClient::beginCancellable()
{
    _cancel = std::make_unique<CancelToken>();
    return _cancel.get();
}

void UpdateSiteClient::throwIfCancelled(const CancelToken *token) const
{
    // Tokens are compared by address only. A null token passes while no token is current.
    if (_cancel.get() != token) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::cancelled, kCancelled);
    }
}

void UpdateSiteClient::endCancellable(const CancelToken *token)
{
    // The test keeps an operation that ends late from dropping the token of a newer one.
    if (_cancel.get() == token) {
        _cancel.reset();
    }
}

void UpdateSiteClient::cancel()
{
    // The token is moved out first, so it is already no longer current when its listeners run, and
    // it stays alive until cancel() returns. A second call finds null and does nothing.
    if (const std::unique_ptr<CancelToken> handle = std::move(_cancel)) {
        handle->cancel();
    }
}

} // namespace quorvel

#pragma once
// The downloads site as the updater speaks to it: plain GETs whose answer is handed to the caller's hooks as it
// arrives, so a large body goes to disk without being held in memory.
//
// A redirect is followed only to the same scheme, host and port (five at most); certificate errors are never
// ignored. A GET gives up after the connect time-out when no answer starts, and after the receive time-out when an
// answer falls silent. The reply is held weakly: the network manager deletes its replies when it goes first.

#include "quorvel/client/net/api_client.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkReply;
class QNetworkRequest;

namespace quorvel {

/// The downloads site could not be used: no connection, a time-out, a status of 500 or above, a redirect to
/// another site, or the caller's cancellation. The text completes "The update could not be completed: ".
class UpdateNetworkError : public std::runtime_error {
public:
    enum class Kind { unreachable, timedOut, serverError, redirected, cancelled };
    UpdateNetworkError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), _kind(kind), _message(message)
    {
    }
    Kind kind() const { return _kind; }
    QString message() const { return _message; }

private:
    Kind _kind;
    QString _message;
};

class UpdateSiteClient {
public:
    /// What one GET does with its answer. Both hooks run on the UI thread as the answer arrives, and only for a
    /// status below 500; a hook that throws aborts the exchange, and its exception is what the exchange raises.
    struct Exchange {
        std::function<void(QNetworkReply &, int status)> onStatus;
        std::function<void(QNetworkReply &)> onData;
    };

    UpdateSiteClient(QUrl baseUrl, std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout);
    ~UpdateSiteClient();
    UpdateSiteClient(const UpdateSiteClient &) = delete;
    UpdateSiteClient &operator=(const UpdateSiteClient &) = delete;

    QUrl baseUrl() const { return _baseUrl; }
    /// The base URL, "/", and `encodedName` as it is (already percent-encoded where needed).
    QUrl url(const QByteArray &encodedName) const;

    /// Sends `request` and returns the answer's status once the whole answer has arrived, after the last onData.
    /// UpdateNetworkError for a broken or refused connection, a time-out, a redirect elsewhere, a status of 500 or
    /// above and cancellation; whatever a hook threw, as it was thrown.
    QCoro::Task<int> get(QNetworkRequest request, Exchange &exchange);

    /// Makes a fresh token the current one and returns it: every GET started while it is current fails with the
    /// cancellation error when cancel() is called. It replaces the token before, which counts as cancelled.
    const CancelToken *beginCancellable();
    /// Throws the cancellation error when `token` is no longer current: cancelled, or replaced by a later one.
    void throwIfCancelled(const CancelToken *token) const;
    /// Lets go of `token` when it is still current; GETs started after this cannot be cancelled.
    void endCancellable(const CancelToken *token);
    /// Cancels the current token, if any: the GETs listening to it end with the cancellation error.
    void cancel();

private:
    QUrl _baseUrl;
    std::chrono::milliseconds _connectTimeout;
    std::chrono::milliseconds _receiveTimeout;
    QNetworkAccessManager _network;
    std::unique_ptr<CancelToken> _cancel;
};

} // namespace quorvel

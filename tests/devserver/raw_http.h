#pragma once
// A plain TCP client for the server tests: sends bytes exactly as given (malformed, half-sent, pipelined) and reads
// replies one by one, which the client library cannot be made to do.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::test {

struct RawResponse {
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;
};

class RawHttp {
public:
    /// Connects to `to`:`port`, from `from` (another loopback address stands for another peer).
    explicit RawHttp(quint16 port, const QHostAddress &from = QHostAddress::LocalHost,
                     const QHostAddress &to = QHostAddress::LocalHost);

    bool connected() const;
    void send(const QByteArray &bytes);
    /// Waits until everything sent has left the socket; false when the connection ended first.
    bool waitSent(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Drops the connection at once, as a client that dies does.
    void abort();
    /// The next whole reply; nullopt when none came within `timeout` or the connection closed first.
    std::optional<RawResponse> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Like next(), but the body is handed to `sink` piece by piece as it arrives and not kept, for replies too
    /// large to hold. `sink` is also called with an empty piece while waiting.
    std::optional<RawResponse> nextStreamed(const std::function<void(QByteArrayView)> &sink,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /// Whether the server closed the connection within `timeout` (after whatever it still sent).
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Bytes received and not yet taken as a reply.
    QByteArray pending() const { return _buffer; }

private:
    void drain();

    std::unique_ptr<QTcpSocket> _socket;
    QByteArray _buffer;
    bool _closed = false;
};

/// "Host: 127.0.0.1:`port`" and its line end, as a client given the server's address sends it.
QByteArray hostLine(quint16 port);

/// A whole request to the server on 127.0.0.1:`port`: request line, Host, the headers given, Content-Length when
/// there is a body.
QByteArray rawRequest(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                      const QList<std::pair<QByteArray, QByteArray>> &headers = {});

} // namespace quorvel::test

#include "tests/devserver/raw_http.h"

#include "tests/support/run_task.h"

#include <QJsonDocument>

namespace quorvel::test {

QJsonObject RawResponse::json() const
{
    return QJsonDocument::fromJson(body).object();
}

RawHttp::RawHttp(quint16 port, const QHostAddress &from) : _socket(std::make_unique<QTcpSocket>())
{
    if (from != QHostAddress(QHostAddress::LocalHost)) {
        _socket->bind(from);
    }
    _socket->connectToHost(QHostAddress::LocalHost, port);
    waitUntil([this] { return _socket->state() == QAbstractSocket::ConnectedState
                              || _socket->state() == QAbstractSocket::UnconnectedState; });
    QObject::connect(_socket.get(), &QTcpSocket::disconnected, [this] { _closed = true; });
}

bool RawHttp::connected() const
{
    return _socket->state() == QAbstractSocket::ConnectedState;
}

void RawHttp::send(const QByteArray &bytes)
{
    _socket->write(bytes);
    _socket->flush();
}

void RawHttp::drain()
{
    _buffer += _socket->readAll();
    if (_socket->state() == QAbstractSocket::UnconnectedState) {
        _closed = true;
    }
}

std::optional<RawResponse> RawHttp::next(std::chrono::milliseconds timeout)
{
    std::optional<RawResponse> out;
    waitUntil(
        [&] {
            drain();
            const qsizetype end = _buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return _closed;
            }
            RawResponse response;
            const QList<QByteArray> lines = _buffer.left(end).split('\n');
            response.status = lines.first().split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                response.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qint64 length = response.header("content-length").toLongLong();
            if (_buffer.size() < end + 4 + length) {
                return _closed;
            }
            response.body = _buffer.mid(end + 4, length);
            _buffer.remove(0, end + 4 + length);
            out = std::move(response);
            return true;
        },
        timeout);
    return out;
}

bool RawHttp::closedByServer(std::chrono::milliseconds timeout)
{
    return waitUntil(
        [this] {
            drain();
            return _closed;
        },
        timeout);
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &target, const QByteArray &body,
                      const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &[name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    if (!body.isEmpty()) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

} // namespace quorvel::test

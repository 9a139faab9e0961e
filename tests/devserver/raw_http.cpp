/*
 * Talks HTTP/1.1 over a bare socket and cuts the incoming bytes into replies. drain() moves what
 * has arrived into `_buffer`; the reading methods repeat it inside waitUntil() and remove just the
 * reply they take, so pipelined replies stay queued for the next call. `_closed` ends those waits
 * early, but is acted on after the last bytes were looked at. The free functions build request
 * text for send().
 */
#include "tests/devserver/raw_http.h"

#include "tests/support/run_task.h"

#include <QJsonDocument>

namespace quorvel::test {

QJsonObject RawResponse::json() const
{
    return QJsonDocument::fromJson(body).object();
}

RawHttp::RawHttp(quint16 port, const QHostAddress &from, const QHostAddress &to)
    : _socket(std::make_unique<QTcpSocket>())
{
    // Binding has to come before connecting, which fixes the source address. The default address
    // needs no bind.
    if (from != QHostAddress(QHostAddress::LocalHost)) {
        _socket->bind(from);
    }
    _socket->connectToHost(to, port);
    waitUntil([this] { return _socket->state() == QAbstractSocket::ConnectedState
                              || _socket->state() == QAbstractSocket::UnconnectedState; });
    // The lambda holds `this`, so the object must stay where it was built. A connection that
    // failed or ended earlier is noticed by drain() instead.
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

namespace {

/// The status and headers of a reply whose head ends at `end` (its blank line) in `buffer`.
RawResponse parseHead(const QByteArray &buffer, qsizetype end)
{
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. "HTTP/1.1 404 Not
    // Found" gives 404; a first line without a second word gives 0. A repeated header keeps its
    // last value.
    RawResponse response;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    response.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        response.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return response;
}

} // namespace

bool RawHttp::waitSent(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return _socket->bytesToWrite() == 0 || _socket->state() != QAbstractSocket::ConnectedState; },
                     timeout)
           && _socket->state() == QAbstractSocket::ConnectedState;
}

void RawHttp::abort()
{
    _socket->abort();
    _closed = true;
}

std::optional<RawResponse> RawHttp::nextStreamed(const std::function<void(QByteArrayView)> &sink,
                                                 std::chrono::milliseconds timeout)
{
    std::optional<RawResponse> head;
    qint64 left = 0;
    // Caps what the socket holds between drains, so a fast server cannot pile up a huge reply in
    // memory. Zero, set again below, means no limit.
    _socket->setReadBufferSize(256 * 1024);
    const bool whole = waitUntil(
        [&] {
            drain();
            sink({});
            if (!head) {
                const qsizetype end = _buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    return _closed;
                }
                head = parseHead(_buffer, end);
                left = head->header("content-length").toLongLong();
                _buffer.remove(0, end + 4);
            }
            // Bytes past the body belong to the next reply: with 10 left and 14 buffered, 10 go to
            // the sink and 4 stay.
            const qsizetype take = qsizetype(qMin<qint64>(left, _buffer.size()));
            sink(QByteArrayView(_buffer).first(take));
            _buffer.remove(0, take);
            left -= take;
            return left == 0 || _closed;
        },
        timeout);
    _socket->setReadBufferSize(0);
    return whole && left == 0 ? head : std::nullopt;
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
            RawResponse response = parseHead(_buffer, end);
            const qint64 length = response.header("content-length").toLongLong();
            // With the blank line at 60 and a length of 5, the reply is whole at 60 + 4 + 5 = 69
            // bytes. Until then nothing is removed, so a later call can still finish it.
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

QByteArray hostLine(quint16 port)
{
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

QByteArray rawRequest(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body,
                      const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\n" + hostLine(port);
    for (const auto &[name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    // An empty body sends no Content-Length at all, not a zero. Names and values go out unescaped,
    // which lets a test send malformed ones.
    if (!body.isEmpty()) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

} // namespace quorvel::test

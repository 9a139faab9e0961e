#include "tests/support/holding_proxy.h"

#include <QTcpSocket>

namespace quorvel::test {

HoldingProxy::HoldingProxy(quint16 port) : _port(port)
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &HoldingProxy::accept);
}

HoldingProxy::~HoldingProxy()
{
    // The sockets go with this object; their last signals must not reach the pairs first.
    for (Pair *pair : std::as_const(_pairs)) {
        for (QTcpSocket *socket : {pair->client.data(), pair->upstream.data()}) {
            if (socket != nullptr) {
                socket->disconnect(this);
            }
        }
    }
    qDeleteAll(_pairs);
}

QUrl HoldingProxy::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
}

qint64 HoldingProxy::heldBytes() const
{
    qint64 total = 0;
    for (const Pair *pair : _pairs) {
        total += pair->held.size();
    }
    return total;
}

qsizetype HoldingProxy::requestsStartingWith(const QByteArray &requestLine) const
{
    // A request follows the previous body directly, so it is found anywhere; JSON bodies never hold a request line.
    return _sent.count(requestLine);
}

void HoldingProxy::release()
{
    _holding = false;
    for (Pair *pair : _pairs) {
        if (pair->client && !pair->held.isEmpty()) {
            pair->client->write(pair->held);
        }
        pair->held.clear();
    }
}

void HoldingProxy::forward(Pair &pair, const QByteArray &bytes)
{
    // The client names the proxy in Host; the server refuses a request naming another address than its own. Heads
    // are found by their blank line and bodies skipped by their length (the client library always sends one).
    pair.unsent += bytes;
    QByteArray out;
    while (!pair.unsent.isEmpty()) {
        if (pair.bodyLeft > 0) {
            const qsizetype take = qsizetype(qMin<qint64>(pair.bodyLeft, pair.unsent.size()));
            out += pair.unsent.left(take);
            pair.unsent.remove(0, take);
            pair.bodyLeft -= take;
            continue;
        }
        const qsizetype end = pair.unsent.indexOf("\r\n\r\n");
        if (end < 0) {
            break;
        }
        QList<QByteArray> lines = pair.unsent.left(end + 2).split('\n'); // each line keeps its CR
        pair.unsent.remove(0, end + 4);
        for (QByteArray &line : lines) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name == "host") {
                line = "Host: 127.0.0.1:" + QByteArray::number(_port) + '\r';
            } else if (name == "content-length") {
                pair.bodyLeft = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        out += lines.join('\n') + "\r\n";
    }
    if (pair.upstream && !out.isEmpty()) {
        pair.upstream->write(out);
    }
}

void HoldingProxy::accept()
{
    while (QTcpSocket *client = _server.nextPendingConnection()) {
        auto *pair = new Pair{client, new QTcpSocket(this), {}};
        _pairs.append(pair);
        pair->upstream->connectToHost(QHostAddress::LocalHost, _port);
        connect(client, &QTcpSocket::readyRead, this, [this, pair] {
            const QByteArray bytes = pair->client->readAll();
            _sent += bytes;
            forward(*pair, bytes);
        });
        connect(pair->upstream, &QTcpSocket::readyRead, this, [this, pair] {
            const QByteArray bytes = pair->upstream->readAll();
            if (_holding) {
                pair->held += bytes;
            } else if (pair->client) {
                pair->client->write(bytes);
            }
        });
        connect(pair->upstream, &QTcpSocket::disconnected, this, [this, pair] {
            if (!_holding && pair->client) pair->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [pair] {
            if (pair->upstream) pair->upstream->disconnectFromHost();
        });
    }
}

} // namespace quorvel::test

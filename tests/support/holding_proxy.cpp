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

void HoldingProxy::accept()
{
    while (QTcpSocket *client = _server.nextPendingConnection()) {
        auto *pair = new Pair{client, new QTcpSocket(this), {}};
        _pairs.append(pair);
        pair->upstream->connectToHost(QHostAddress::LocalHost, _port);
        connect(client, &QTcpSocket::readyRead, this, [this, pair] {
            const QByteArray bytes = pair->client->readAll();
            _sent += bytes;
            if (pair->upstream) pair->upstream->write(bytes);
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

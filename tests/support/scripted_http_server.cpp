/*
 * Gathers each connection's bytes until the request head and its declared body are complete, then
 * records the request, signals it and writes the scripted bytes. All connections share one reply,
 * but each has its own buffer, keyed by socket and dropped when the request completes or the
 * connection ends.
 */
#include "tests/support/scripted_http_server.h"

#include <QTcpSocket>

namespace quorvel::test {

ScriptedHttpServer::ScriptedHttpServer()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The sockets are children of the listening server, which outlives the buffers their slots use.
    const auto sockets = _server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        // Deleting a connected socket can emit disconnected, whose slot would call deleteLater()
        // on an object already being destroyed.
        socket->disconnect(this);
        delete socket;
    }
}

QUrl ScriptedHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

QByteArray ScriptedHttpServer::reply(int status, const QByteArray &contentType, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    if (!contentType.isEmpty()) {
        out += "Content-Type: " + contentType + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

qint64 ScriptedHttpServer::pendingBodyBytes() const
{
    qint64 total = 0;
    for (const QByteArray &buffer : _buffers) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        // A head still arriving counts as 0; the 4 skips the blank line that ends it.
        total += end < 0 ? 0 : buffer.size() - (end + 4);
    }
    return total;
}

void ScriptedHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    ReceivedRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    // A missing or unreadable length counts as 0, so the request is complete once its head is.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (end + 4) < length) {
        return;
    }
    request.body = buffer.mid(end + 4, length);
    // `buffer` refers into the hash and dangles after this, so the body is copied out first.
    _buffers.remove(socket);
    _requests.append(request);
    // A directly connected slot can still call setReply() here and choose the answer to this
    // request.
    emit received();
    if (!_reply.isEmpty()) {
        socket->write(_reply);
        // Closes only after the bytes just written have gone out.
        socket->disconnectFromHost();
    }
}

} // namespace quorvel::test

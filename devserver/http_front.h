#pragma once
// The server's HTTP/1.1 side on QTcpServer: connections kept alive between requests, each request read by an
// HttpRequestParser and handed to the routes, the reply written with its length. It holds under clients that
// misbehave on purpose: bodies too large are refused from their declared length before they are read, a head that
// is slow to arrive or a body that stalls ends the connection, connections are capped per peer and in total (the
// longest idle one makes room for a newcomer), and after any framing error the connection is closed so that no
// byte after it is read as a request. Large bodies go to disk as they arrive and file replies are sent from disk as
// the client takes them, so neither an upload nor a download is ever held in memory whole.

#include "devserver/http_exchange.h"
#include "devserver/http_request_parser.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace quorvel::devserver {

struct HttpServerLimits {
    HttpLimits request;
    int headerTimeoutMs = 10000;    // a request's line and headers must all arrive within this
    int idleTimeoutMs = 10000;      // a body or a reply that makes no progress for this long ends the connection
    int keepAliveTimeoutMs = 30000; // an open connection between requests is closed after this
    int maxConnections = 512;
    int maxConnectionsPerPeer = 128;
    qint64 maxPendingReplyBytes = 1024 * 1024; // pipelined requests wait while this much reply is unsent
    int lingerMs = 2000;            // after a refusal, how long the rest of what the client sends is drained
};

struct HttpHandlers {
    /// The largest body the request whose head is given may carry, and whether it may be spooled to a file.
    std::function<BodyAllowance(const HttpRequest &)> bodyLimit;
    std::function<HttpReply(const HttpRequest &)> dispatch;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    /// Spoolable bodies go to files in `spool` as they arrive.
    HttpFront(HttpServerLimits limits, HttpHandlers handlers, BodySpool spool = {}, QObject *parent = nullptr);
    ~HttpFront() override;

    /// false with errorString() when the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    quint16 port() const;

    void setLimits(const HttpServerLimits &limits) { _limits = limits; }
    const HttpServerLimits &limits() const { return _limits; }
    /// Connections open now.
    int connectionCount() const { return int(_connections.size()); }

private:
    class Connection;
    void accept();
    /// Closes the connection (of `peer` when given) that has been quiet longest.
    void evictQuietest(const QHostAddress *peer);

    HttpServerLimits _limits;
    HttpHandlers _handlers;
    BodySpool _spool;
    QList<Connection *> _connections;
    std::unique_ptr<QTcpServer> _tcp; // after the list: its sockets, and their connections, go first
};

/// The reply as bytes on the wire: status line, Content-Type, Content-Length, the reply's headers, and
/// "Connection: close" when the connection ends after it.
QByteArray serializeReply(const HttpReply &reply, bool keepAlive, bool withBody = true);

} // namespace quorvel::devserver

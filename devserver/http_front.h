#pragma once
// The server's HTTP/1.1 side on QTcpServer: connections kept alive between requests, each request read by an
// HttpRequestParser and handed to the routes, the reply written with its length. It holds under clients that
// misbehave on purpose: bodies too large are refused from their declared length before they are read, a head that
// is slow to arrive, a request that takes too long in all or a body that stalls ends the connection, connections are
// capped per peer and in total (the one doing least makes room for a newcomer), a request must name this server as
// its host, and after any framing error the connection is closed so that no byte after it is read as a request. A
// handler that fails answers 500 and closes its connection; nothing a request does reaches the event loop as an
// exception. Large bodies go to disk as they arrive and file replies are sent from disk as the client takes them,
// so neither an upload nor a download is ever held in memory whole.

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
    // A request's line and headers must all arrive within this of its first byte (of a connection's opening for
    // its first request). A head is a few hundred bytes sent in one go: ten seconds is far more than any network
    // needs, and all a stranger can hold a connection for without sending a request.
    int headerTimeoutMs = 10000;
    // A whole request, head and body, from its first byte to its last, however steadily its bytes come (each one
    // puts off the idle time-out, never this). Two minutes is what the client allows itself to send an ordinary
    // request, so nothing it would still be sending is cut, while a client dripping a byte every few seconds holds
    // its connection no longer than that.
    int requestTimeoutMs = 120000;
    // The same for a body the handlers let go to disk (a signed-in large-attachment upload of up to 512 MiB):
    // thirty minutes, as long as the client waits for one to go out; only an account with a session gets it.
    int uploadTimeoutMs = 1800000;
    int idleTimeoutMs = 10000;      // a body or a reply that makes no progress for this long ends the connection
    int keepAliveTimeoutMs = 30000; // an open connection between requests is closed after this
    int maxConnections = 512;
    int maxConnectionsPerPeer = 128;
    qint64 maxPendingReplyBytes = 1024 * 1024; // pipelined requests wait while this much reply is unsent
    int lingerMs = 2000;            // after a refusal, how long the rest of what the client sends is drained
};

/// What the front asks of the server behind it. Either may throw: the request is then answered with 500, the
/// connection closes, the failure is logged once (with the peer), and the front goes on serving others.
struct HttpHandlers {
    /// The largest body the request whose head is given may carry, and whether it may be spooled to a file
    /// (kDefaultBodyLimitBytes when empty).
    std::function<BodyAllowance(const HttpRequest &)> bodyLimit;
    std::function<HttpReply(const HttpRequest &)> dispatch;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    /// Spoolable bodies go to files in `spool` as they arrive.
    HttpFront(HttpServerLimits limits, HttpHandlers handlers, BodySpool spool = {}, QObject *parent = nullptr);
    ~HttpFront() override;

    /// false with errorString() when the address cannot be bound. From then on a request is answered only when its
    /// Host names the address listened on with its port, or "localhost" with the port when that address is
    /// loopback: a page elsewhere whose name was made to resolve to this machine (DNS rebinding) is refused with
    /// 400.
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
    /// Closes the connection (of `peer` when given) that has done the least for its time.
    void evictSlowest(const QHostAddress *peer);
    /// Whether the head names this server (its Host, and an absolute target's host and port).
    bool addressedHere(const HttpRequest &head) const;

    HttpServerLimits _limits;
    HttpHandlers _handlers;
    BodySpool _spool;
    QByteArrayList _ownHosts; // "host:port" as a request may name this server, lower case
    QList<Connection *> _connections;
    std::unique_ptr<QTcpServer> _tcp; // after the list: its sockets, and their connections, go first
};

/// The reply as bytes on the wire: status line, Content-Type, Content-Length, the reply's headers, and
/// "Connection: close" when the connection ends after it.
QByteArray serializeReply(const HttpReply &reply, bool keepAlive, bool withBody = true);

} // namespace quorvel::devserver

#include "devserver/http_front.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <climits>
#include <optional>

namespace quorvel::devserver {

namespace {

constexpr qint64 kReadChunkBytes = 64 * 1024;
// A file reply is read on only while the socket holds less than this unsent.
constexpr qint64 kFileBacklogBytes = 256 * 1024;
constexpr int kAcceptPauseMs = 100;
// What each connection is credited with when it opens, in the rate by which one is chosen to make room: about one
// request and its reply, so that a newcomer that has not spoken yet does not go before one that is dripping.
constexpr qint64 kEvictionCreditBytes = 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

/// How a request may name a server listening on `address`:`port` in its Host: the address as written in a URL,
/// and "localhost" for a loopback address; without the port too when it is HTTP's own.
QByteArrayList hostNamesOf(const QHostAddress &address, quint16 port)
{
    QList<QHostAddress> addresses{address};
    if (address == QHostAddress(QHostAddress::Any) || address == QHostAddress(QHostAddress::AnyIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6)) {
        addresses = QNetworkInterface::allAddresses();
    }
    QByteArrayList hosts;
    for (const QHostAddress &each : std::as_const(addresses)) {
        const QByteArray text = each.toString().toLatin1().toLower();
        hosts << (each.protocol() == QAbstractSocket::IPv6Protocol ? '[' + text + ']' : text);
        if (each.isLoopback() && !hosts.contains("localhost")) {
            hosts << QByteArrayLiteral("localhost");
        }
    }
    QByteArrayList out;
    for (const QByteArray &host : std::as_const(hosts)) {
        out << host + ':' + QByteArray::number(port);
        if (port == 80) {
            out << host;
        }
    }
    return out;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

QByteArray serializeReply(const HttpReply &reply, bool keepAlive, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) {
        out += "Content-Type: " + reply.contentType + "\r\n";
    }
    if (reply.status != 204 && reply.status >= 200) {
        out += "Content-Length: " + QByteArray::number(reply.bodySize()) + "\r\n";
    }
    // Nothing this server sends is to be guessed at by a browser: a download is what its type says.
    out += "X-Content-Type-Options: nosniff\r\n";
    for (const auto &[name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (withBody && reply.status != 204 && !reply.bodyFile) {
        out += reply.body;
    }
    return out;
}

class HttpFront::Connection : public QObject {
public:
    Connection(HttpFront &front, QTcpSocket *socket)
        : QObject(socket), _front(front), _socket(socket), _peer(socket->peerAddress()),
          _parser(front._limits.request, [this](const HttpRequest &head) { return admit(head); }, front._spool),
          _openedMs(monotonicMs())
    {
        _socket->setReadBufferSize(kReadChunkBytes);
        _headTimer.setSingleShot(true);
        _requestTimer.setSingleShot(true);
        _idleTimer.setSingleShot(true);
        connect(&_headTimer, &QTimer::timeout, this, [this] { guarded([this] { refuse(408, tooSlow()); }); });
        connect(&_requestTimer, &QTimer::timeout, this, [this] { guarded([this] { refuse(408, tooSlow()); }); });
        connect(&_idleTimer, &QTimer::timeout, this, [this] { guarded([this] { idleExpired(); }); });
        connect(_socket, &QTcpSocket::readyRead, this, [this] { guarded([this] { readAvailable(); }); });
        connect(_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            _exchangedBytes += bytes;
            guarded([this] { written(); });
        });
        connect(_socket, &QTcpSocket::disconnected, this, [this] { ended(); });
        _headTimer.start(_front._limits.headerTimeoutMs);
        _idleTimer.start(_front._limits.keepAliveTimeoutMs);
    }

    ~Connection() override
    {
        if (_attached) {
            _front._connections.removeOne(this);
        }
    }

    void detach() { _attached = false; }
    const QHostAddress &peer() const { return _peer; }

    /// Whether this connection has exchanged fewer bytes per unit of its life than `other`, as of `nowMs`. Each
    /// starts with a credit of kEvictionCreditBytes, so a newcomer that has not spoken yet is not taken for idle.
    bool slowerThan(const Connection &other, qint64 nowMs) const
    {
        const double mine = double(_exchangedBytes + kEvictionCreditBytes) * double(nowMs - other._openedMs + 1);
        const double theirs = double(other._exchangedBytes + kEvictionCreditBytes) * double(nowMs - _openedMs + 1);
        return mine < theirs;
    }

    /// Ends the connection at once, for a newcomer's room.
    void evict()
    {
        _front._connections.removeOne(this);
        _attached = false;
        _socket->abort();
    }

private:
    enum class Phase { serving, closing };

    static QString tooSlow() { return QStringLiteral("The request took too long to arrive."); }

    /// Runs one step of the connection's work from the event loop. A failure inside it (a handler that throws, a
    /// store that fails, memory that runs out) never goes on into the event loop, which would end the program:
    /// the request is answered with 500 when none of its reply was sent yet, else the connection is cut.
    template <typename Step>
    void guarded(const Step &step) noexcept
    {
        try {
            step();
        } catch (const std::exception &error) {
            failedInside(error.what());
        } catch (...) {
            failedInside("an unknown error");
        }
    }

    void failedInside(const char *reason) noexcept
    {
        try {
            // The peer and what went wrong; never the request's path, headers or body, which may hold a token.
            qWarning("quorvel-devserver: a request from %s failed: %s", qPrintable(_peer.toString()), reason);
            if (_phase == Phase::serving && !_sending) {
                refuse(500, QStringLiteral("The server could not complete the request."));
                return;
            }
        } catch (...) {
        }
        _sending.reset();
        _phase = Phase::closing;
        _socket->abort();
    }

    /// Asked by the parser once a request's head is read, before any of its body.
    BodyAllowance admit(const HttpRequest &head)
    {
        if (!_front.addressedHere(head)) {
            return BodyAllowance::refused(400, QStringLiteral("The request must name this server as its host."));
        }
        const BodyAllowance allowance =
            _front._handlers.bodyLimit ? _front._handlers.bodyLimit(head) : BodyAllowance(kDefaultBodyLimitBytes);
        _upload = allowance.spoolable;
        return allowance;
    }

    void ended()
    {
        _headTimer.stop();
        _requestTimer.stop();
        _idleTimer.stop();
        _socket->deleteLater();
    }

    void readAvailable()
    {
        if (_phase != Phase::serving) {
            // A refused connection: what still comes is drained, never read as a request.
            _socket->skip(_socket->bytesAvailable());
            return;
        }
        while (_phase == Phase::serving && !_paused && _socket->bytesAvailable() > 0) {
            const QByteArray bytes = _socket->read(kReadChunkBytes);
            _exchangedBytes += bytes.size();
            process(_parser.feed(bytes));
        }
        if (_phase != Phase::serving) {
            _socket->skip(_socket->bytesAvailable()); // refused mid-read: the rest is not a request
        }
    }

    void process(HttpRequestParser::Step step)
    {
        while (_phase == Phase::serving) {
            if (step == HttpRequestParser::Step::failed) {
                refuse(_parser.errorStatus(), _parser.errorMessage());
                return;
            }
            if (step == HttpRequestParser::Step::needMore) {
                waitForMore();
                return;
            }
            answer(_parser.takeRequest());
            if (_phase != Phase::serving) {
                return;
            }
            if (_sending || _socket->bytesToWrite() > _front._limits.maxPendingReplyBytes) {
                _paused = true; // the client is not reading its replies: read no more requests until it does
                _idleTimer.start(_front._limits.idleTimeoutMs);
                return;
            }
            step = _parser.feed({});
        }
    }

    /// Sets the timers for what the connection waits for now: the next request, or more of the current one.
    void waitForMore()
    {
        if (!_parser.midRequest()) {
            _headTimer.stop();
            _requestTimer.stop();
            _idleTimer.start(_front._limits.keepAliveTimeoutMs);
            return;
        }
        const qint64 now = monotonicMs();
        if (!_requestStartMs) {
            _requestStartMs = now; // its first byte
            if (!_headTimer.isActive()) {
                _headTimer.start(_front._limits.headerTimeoutMs);
            }
        }
        // Set again as the head is read: a body that may go to disk has the longer time.
        const qint64 allowed = _upload ? _front._limits.uploadTimeoutMs : _front._limits.requestTimeoutMs;
        _requestTimer.start(int(qBound<qint64>(0, *_requestStartMs + allowed - now, qint64(INT_MAX))));
        if (_parser.readingBody()) {
            _headTimer.stop();
            if (_parser.expectsContinue() && !_continued) {
                _continued = true;
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        _idleTimer.start(_front._limits.idleTimeoutMs);
    }

    void answer(HttpRequest request)
    {
        request.peer = _peer.toString();
        _headTimer.stop();
        _requestTimer.stop();
        _requestStartMs.reset();
        _upload = false;
        _continued = false;
        const HttpReply reply = _front._handlers.dispatch(request);
        const bool keepAlive = _parser.keepAlive();
        const bool withBody = request.method != "HEAD" && reply.status != 204;
        _socket->write(serializeReply(reply, keepAlive, withBody));
        if (withBody && reply.bodyFile && reply.bodySize() > 0) {
            // The rest goes out as the client takes it; no other request is read meanwhile.
            if (!reply.bodyFile->seek(reply.bodyOffset)) {
                _phase = Phase::closing;
                _socket->abort();
                return;
            }
            _sending = reply.bodyFile;
            _sendingAt = reply.bodyOffset;
            _sendingLeft = reply.bodySize();
            _shapePiece = reply.shapePiece;
            _pieceDelayMs = reply.pieceDelayMs;
            _closeAfterSending = !keepAlive;
            sendFromFile();
            return;
        }
        if (!keepAlive) {
            close();
        }
    }

    /// Writes more of the file reply while little is queued; once it is all written, the connection goes on (or
    /// closes, as the reply said).
    void sendFromFile()
    {
        while (_sending && !_pieceDelayed && _sendingLeft > 0 && _socket->bytesToWrite() < kFileBacklogBytes) {
            QByteArray chunk = _sending->read(qMin(kReadChunkBytes, _sendingLeft));
            if (chunk.isEmpty()) {
                // The promised length cannot be kept: the client must see a cut, not a short reply taken as whole.
                qWarning("quorvel-devserver: %s could not be read whole", qPrintable(_sending->fileName()));
                _sending.reset();
                _phase = Phase::closing;
                _socket->abort();
                return;
            }
            const qint64 read = chunk.size();
            const bool goOn = !_shapePiece || _shapePiece(chunk, _sendingAt);
            _socket->write(chunk);
            _sendingAt += read;
            _sendingLeft -= read;
            if (!goOn) {
                _sending.reset();
                close(); // what was written goes out, then the connection ends short of its length
                return;
            }
            if (_pieceDelayMs > 0 && _sendingLeft > 0) {
                _pieceDelayed = true;
                QTimer::singleShot(_pieceDelayMs, this, [this] {
                    _pieceDelayed = false;
                    guarded([this] { sendFromFile(); });
                });
                return;
            }
        }
        if (_sending && _sendingLeft == 0) {
            _sending.reset();
            if (_closeAfterSending) {
                close();
            }
        }
    }

    /// Answers with `status` and closes: nothing more from this connection is read as a request.
    void refuse(int status, const QString &message)
    {
        if (_phase != Phase::serving) {
            return;
        }
        _socket->write(serializeReply(HttpReply::error(status, message), false));
        close();
    }

    /// Sends what is queued, then ends the sending side and drains what the client still sends for a moment, so
    /// that the client reads the last reply instead of a reset.
    void close()
    {
        _phase = Phase::closing;
        _headTimer.stop();
        _requestTimer.stop();
        _idleTimer.start(_front._limits.lingerMs);
        written();
    }

    void written()
    {
        if (_phase == Phase::closing) {
            if (_socket->bytesToWrite() == 0 && !_shutDown) {
                _shutDown = true;
                ::shutdown(int(_socket->socketDescriptor()), SHUT_WR);
            }
            return;
        }
        if (_phase == Phase::serving) {
            sendFromFile();
            if (_phase != Phase::serving) {
                return;
            }
            if (_socket->bytesToWrite() > 0) {
                _idleTimer.start(_front._limits.idleTimeoutMs);
            } else if (!_paused) {
                waitForMore();
            }
            if (_paused && !_sending && _socket->bytesToWrite() <= _front._limits.maxPendingReplyBytes / 2) {
                _paused = false;
                process(_parser.feed({}));
                readAvailable();
            }
        }
    }

    void idleExpired()
    {
        if (_phase == Phase::closing || _socket->bytesToWrite() > 0) {
            _socket->abort(); // lingered long enough, or the client does not read what it asked for
        } else if (_phase == Phase::serving && _parser.midRequest()) {
            refuse(408, tooSlow());
        } else if (_phase == Phase::serving) {
            close(); // idle between requests
        }
    }

    HttpFront &_front;
    QTcpSocket *_socket;
    QHostAddress _peer;
    HttpRequestParser _parser;
    std::shared_ptr<QFile> _sending; // the file reply being sent
    qint64 _sendingAt = 0;           // where in the file the next piece starts
    qint64 _sendingLeft = 0;
    std::function<bool(QByteArray &, qint64)> _shapePiece;
    int _pieceDelayMs = 0;
    bool _pieceDelayed = false;
    bool _closeAfterSending = false;
    QTimer _headTimer;    // the head of the request being read
    QTimer _requestTimer; // the whole of the request being read
    QTimer _idleTimer;
    std::optional<qint64> _requestStartMs; // when the first byte of the request being read came
    bool _upload = false;                  // the request being read may carry a body to disk
    Phase _phase = Phase::serving;
    qint64 _openedMs;
    qint64 _exchangedBytes = 0; // read from the client, and taken by it
    bool _paused = false;
    bool _continued = false;
    bool _shutDown = false;
    bool _attached = true;
};

HttpFront::HttpFront(HttpServerLimits limits, HttpHandlers handlers, BodySpool spool, QObject *parent)
    : QObject(parent), _limits(limits), _handlers(std::move(handlers)), _spool(std::move(spool)),
      _tcp(std::make_unique<QTcpServer>())
{
    connect(_tcp.get(), &QTcpServer::newConnection, this, [this] { accept(); });
    // Out of descriptors: stop accepting for a moment instead of spinning on a listener that stays readable.
    connect(_tcp.get(), &QTcpServer::acceptError, this, [this] {
        _tcp->pauseAccepting();
        QTimer::singleShot(kAcceptPauseMs, this, [this] { _tcp->resumeAccepting(); });
    });
}

HttpFront::~HttpFront()
{
    for (Connection *connection : std::as_const(_connections)) {
        connection->detach();
    }
    _connections.clear();
    _tcp.reset();
}

bool HttpFront::listen(const QHostAddress &address, quint16 port)
{
    if (!_tcp->listen(address, port)) {
        return false;
    }
    _ownHosts = hostNamesOf(_tcp->serverAddress(), _tcp->serverPort());
    return true;
}

QString HttpFront::errorString() const
{
    return _tcp->errorString();
}

quint16 HttpFront::port() const
{
    return _tcp->serverPort();
}

void HttpFront::accept()
{
    while (QTcpSocket *socket = _tcp->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        const auto fromPeer = std::count_if(_connections.cbegin(), _connections.cend(),
                                            [&peer](const Connection *c) { return c->peer() == peer; });
        if (fromPeer >= _limits.maxConnectionsPerPeer) {
            evictSlowest(&peer);
        }
        if (_connections.size() >= _limits.maxConnections) {
            evictSlowest(nullptr);
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        _connections.append(new Connection(*this, socket));
    }
}

void HttpFront::evictSlowest(const QHostAddress *peer)
{
    // The connection to go is the one that has exchanged the fewest bytes (both ways, with an opening credit) per
    // millisecond since it opened. A client that sits silent or drips a byte now and then falls behind any that
    // does real work (a request and its reply, a download), however recently its last byte came; among the silent
    // the oldest goes first.
    const qint64 now = monotonicMs();
    Connection *slowest = nullptr;
    for (Connection *connection : std::as_const(_connections)) {
        if ((!peer || connection->peer() == *peer) && (!slowest || connection->slowerThan(*slowest, now))) {
            slowest = connection;
        }
    }
    if (slowest) {
        slowest->evict();
    }
}

bool HttpFront::addressedHere(const HttpRequest &head) const
{
    // Two Host lines reach here joined by a comma, which no host name holds: refused like any other name.
    if (!_ownHosts.contains(head.header("host").toLower())) {
        return false;
    }
    return !head.targetAuthority || _ownHosts.contains(head.targetAuthority->toLower());
}

} // namespace quorvel::devserver

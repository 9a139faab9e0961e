#include "devserver/http_front.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace quorvel::devserver {

namespace {

constexpr qint64 kReadChunkBytes = 64 * 1024;
// A file reply is read on only while the socket holds less than this unsent.
constexpr qint64 kFileBacklogBytes = 256 * 1024;
constexpr int kAcceptPauseMs = 100;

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
          _parser(front._limits.request, front._handlers.bodyLimit, front._spool)
    {
        _socket->setReadBufferSize(kReadChunkBytes);
        _headTimer.setSingleShot(true);
        _idleTimer.setSingleShot(true);
        connect(&_headTimer, &QTimer::timeout, this, [this] { refuse(408, tooSlow()); });
        connect(&_idleTimer, &QTimer::timeout, this, [this] { idleExpired(); });
        connect(_socket, &QTcpSocket::readyRead, this, [this] { readAvailable(); });
        connect(_socket, &QTcpSocket::bytesWritten, this, [this] { written(); });
        connect(_socket, &QTcpSocket::disconnected, this, [this] { ended(); });
        touch();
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
    qint64 lastActivityMs() const { return _lastActivityMs; }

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

    void touch() { _lastActivityMs = monotonicMs(); }

    void ended()
    {
        _headTimer.stop();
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
            touch();
            if (!_parser.midRequest() && !bytes.isEmpty() && !_headTimer.isActive()) {
                _headTimer.start(_front._limits.headerTimeoutMs); // a new request begins: its head has this long
            }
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
            if (_parser.midRequest()) {
                _headTimer.start(_front._limits.headerTimeoutMs);
            }
            step = _parser.feed({});
        }
    }

    void waitForMore()
    {
        if (_parser.readingBody()) {
            _headTimer.stop();
            if (_parser.expectsContinue() && !_continued) {
                _continued = true;
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            _idleTimer.start(_front._limits.idleTimeoutMs);
        } else if (_parser.midRequest()) {
            _idleTimer.start(_front._limits.idleTimeoutMs);
        } else {
            _headTimer.stop();
            _idleTimer.start(_front._limits.keepAliveTimeoutMs);
        }
    }

    void answer(HttpRequest request)
    {
        request.peer = _peer.toString();
        _headTimer.stop();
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
                    sendFromFile();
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
        _idleTimer.start(_front._limits.lingerMs);
        written();
    }

    void written()
    {
        touch();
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
    QTimer _headTimer;
    QTimer _idleTimer;
    Phase _phase = Phase::serving;
    qint64 _lastActivityMs = 0;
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
    return _tcp->listen(address, port);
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
            evictQuietest(&peer);
        }
        if (_connections.size() >= _limits.maxConnections) {
            evictQuietest(nullptr);
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            continue;
        }
        _connections.append(new Connection(*this, socket));
    }
}

void HttpFront::evictQuietest(const QHostAddress *peer)
{
    Connection *quietest = nullptr;
    for (Connection *connection : std::as_const(_connections)) {
        if ((!peer || connection->peer() == *peer)
            && (!quietest || connection->lastActivityMs() < quietest->lastActivityMs())) {
            quietest = connection;
        }
    }
    if (quietest) {
        quietest->evict();
    }
}

} // namespace quorvel::devserver

#pragma once
// A strict HTTP/1.1 request reader fed raw bytes, with no sockets and no event loop. It takes one request at a time
// from a byte stream (keep-alive and pipelining), with Content-Length or chunked bodies, and refuses anything whose
// framing two readers could understand differently: a length given twice, a length with chunked, a bad chunk line,
// folded or malformed header lines. Every refusal is final for the stream: nothing after it is read as a request.
// A body that may be large is written to a temporary file as it arrives, so it never sits in memory whole.

#include "devserver/http_exchange.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace quorvel::devserver {

struct HttpLimits {
    qsizetype maxRequestLineBytes = 8 * 1024; // 414 above
    qsizetype maxHeaderBytes = 32 * 1024;     // all header lines together, 431 above
    int maxHeaderCount = 100;                 // 431 above
    qsizetype maxChunkLineBytes = 1024;       // a chunk-size line with its extensions, 400 above
};

/// The body a request may carry when no one says otherwise.
inline constexpr qint64 kDefaultBodyLimitBytes = 1024 * 1024;

/// What a request, its head read, may carry as a body; or that it is refused on its head alone.
struct BodyAllowance {
    BodyAllowance(qint64 maxBytes = 0, bool spoolable = false) : maxBytes(maxBytes), spoolable(spoolable) {}
    /// The request is answered with `status` and `message` and the stream ends before a byte of its body is read.
    static BodyAllowance refused(int status, QString message)
    {
        BodyAllowance out;
        out.refusedStatus = status;
        out.refusedMessage = std::move(message);
        return out;
    }

    qint64 maxBytes;
    bool spoolable; // a body past the spool's threshold goes to a temporary file
    int refusedStatus = 0; // above 0: the head is refused with this status
    QString refusedMessage;
};

/// Where bodies that may be large are kept while they arrive. Without a folder every body stays in memory.
struct BodySpool {
    QString dir;                          // an owner-only folder; its files are removed with their requests
    qint64 aboveBytes = 1024 * 1024;      // a spoolable body longer than this goes to a file
};

class HttpRequestParser {
public:
    enum class Step {
        needMore,     // everything fed so far is consumed; the request is not complete yet
        requestReady, // a whole request is waiting in takeRequest()
        failed,       // the stream is refused: errorStatus() and errorMessage() say why
    };

    /// `bodyLimit` is asked once per request, with the method, target and headers read, for the largest body it may
    /// carry (or for a refusal of the head); a larger Content-Length is refused before any body byte is read, a
    /// chunked body once it grows past it.
    /// A spoolable body longer than `spool.aboveBytes` is written to a file in `spool.dir` (HttpRequest::bodyFile).
    explicit HttpRequestParser(HttpLimits limits = {}, std::function<BodyAllowance(const HttpRequest &)> bodyLimit = {},
                               BodySpool spool = {});

    /// Takes more bytes of the stream and reads as far as they allow. After requestReady, call takeRequest() and then
    /// feed({}) to go on with bytes already given (a pipelined request). After failed, every call answers failed.
    Step feed(QByteArrayView bytes);

    /// The complete request; the reader then starts on the next one.
    HttpRequest takeRequest();

    /// The request's head is read and its body is still to come.
    bool readingBody() const { return _state == State::fixedBody || _state == State::chunkSize || _state == State::chunkData
                                      || _state == State::chunkDataEnd || _state == State::trailers; }
    /// Some bytes of a request that is not complete yet have been given (the stream is not between requests). Blank
    /// lines before a request line count as its start.
    bool midRequest() const { return _state != State::requestLine || !_buffer.isEmpty() || _blankBytes > 0; }
    /// The client sent "Expect: 100-continue" and is waiting to be told to send the body.
    bool expectsContinue() const { return readingBody() && _expectContinue; }
    /// After the request taken last: whether the connection stays open for another (HTTP/1.1 without
    /// "Connection: close", or HTTP/1.0 with "Connection: keep-alive").
    bool keepAlive() const { return _keepAlive; }

    int errorStatus() const { return _errorStatus; }
    QString errorMessage() const { return _errorMessage; }

private:
    enum class State { requestLine, headers, fixedBody, chunkSize, chunkData, chunkDataEnd, trailers, complete, failed };

    Step advance();
    Step fail(int status, const QString &message);
    /// The next line ending in CRLF, without it; false when none is complete yet. A bare CR or LF fails the stream.
    bool takeLine(QByteArray &line, qsizetype limit, bool &tooLong);
    bool parseRequestLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line, bool trailer);
    bool finishHead();
    /// Adds body bytes to memory or to the spool file, moving the body to a file once it grows past the
    /// threshold. False (the stream failed) when the file cannot be written.
    bool appendBody(const char *data, qsizetype size);
    bool startSpooling();
    /// The request is whole: a spooled body is flushed and handed to the request. False when that fails.
    bool complete();

    HttpLimits _limits;
    std::function<BodyAllowance(const HttpRequest &)> _bodyLimit;
    BodySpool _spool;
    bool _spoolable = false;
    std::shared_ptr<QTemporaryFile> _spoolFile; // the body of the request being read, once spooled
    qint64 _bodySize = 0;
    QByteArray _buffer;
    qsizetype _offset = 0; // consumed bytes at the front of _buffer
    State _state = State::requestLine;
    HttpRequest _request;
    qsizetype _headerBytes = 0;
    qsizetype _blankBytes = 0; // blank lines read before the next request line; they count against its head
    int _headerCount = 0;
    qint64 _maxBody = 0;
    qint64 _remaining = 0; // of a fixed body or of the current chunk
    bool _http10 = false;
    bool _expectContinue = false;
    bool _keepAlive = true;
    bool _nextKeepAlive = true;
    QByteArrayList _contentLengths;
    QByteArrayList _transferEncodings;
    int _errorStatus = 0;
    QString _errorMessage;
};

} // namespace quorvel::devserver

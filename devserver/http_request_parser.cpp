/*
 * Turns raw bytes into whole requests with a state machine. feed() appends to one buffer, and
 * advance() moves through request line, headers and body until it needs more bytes, has a request
 * or refuses the stream. Consumed bytes are first only counted in _offset and cut off at the end
 * of feed(). The body's framing, its largest size and whether it may go to a file are settled
 * once, in finishHead(), when the blank line ending the head is read. A finished request holds the
 * machine still until takeRequest() is called, and a refusal through fail() is a state it does not
 * leave.
 */
#include "devserver/http_request_parser.h"

#include <QDir>
#include <QUrl>

#include <cctype>

namespace quorvel::devserver {

namespace {

// Removing bytes from the front can move all that remain, so a partly consumed buffer is cut only
// once this much has been read.
constexpr qsizetype kCompactAfterBytes = 16 * 1024;

const QString kMalformed = QStringLiteral("The request is malformed.");
const QString kCannotStore = QStringLiteral("The server could not store the request.");

// Compared as ASCII ranges, so the answer does not depend on the locale as isalnum's would.
bool isTokenChar(char c)
{
    static const QByteArrayView extra("!#$%&'*+-.^_`|~");
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

/// Field values: visible characters, spaces, tabs and bytes above 0x7f; no other control character.
bool isFieldValue(QByteArrayView text)
{
    for (const char c : text) {
        // Where char is signed, a byte above 0x7f is negative and would count as a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// An empty text is refused as well, so a Content-Length without a value, or the empty item in
// "5,", is not read as 0.
bool allDigits(QByteArrayView text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Makes repeated header lines and one line with commas look alike: "5" on two lines gives the same
// list as "5, 5". Empty items are kept, so "chunked," counts as two codings and is refused.
QByteArrayList commaList(const QByteArrayList &lines)
{
    QByteArrayList out;
    for (const QByteArray &line : lines) {
        for (const QByteArray &item : line.split(',')) {
            out << item.trimmed();
        }
    }
    return out;
}

} // namespace

HttpRequestParser::HttpRequestParser(HttpLimits limits, std::function<BodyAllowance(const HttpRequest &)> bodyLimit,
                                     BodySpool spool)
    : _limits(limits), _bodyLimit(std::move(bodyLimit)), _spool(std::move(spool))
{
}

HttpRequestParser::Step HttpRequestParser::feed(QByteArrayView bytes)
{
    if (_state == State::failed) {
        return Step::failed;
    }
    if (!bytes.isEmpty()) {
        _buffer.append(bytes);
    }
    const Step step = advance();
    // A buffer read to its end is emptied at once because midRequest() takes a buffer with bytes
    // in it for a request that has begun.
    if (_offset > 0 && (_offset == _buffer.size() || _offset >= kCompactAfterBytes)) {
        _buffer.remove(0, _offset);
        _offset = 0;
    }
    return step;
}

// To be called after requestReady: the request is moved out whatever the state, but only a
// complete one sends the machine on to the next request line.
HttpRequest HttpRequestParser::takeRequest()
{
    HttpRequest out = std::move(_request);
    _request = HttpRequest{};
    // Copied only now, so that keepAlive() goes on describing the request taken last while the
    // next head sets _nextKeepAlive.
    _keepAlive = _nextKeepAlive;
    if (_state == State::complete) {
        _state = State::requestLine;
    }
    return out;
}

// The helpers returning bool call this and then return false; advance() returns its result
// directly. It empties the buffer and zeroes _offset, so a caller must not move _offset or read
// the buffer afterwards.
HttpRequestParser::Step HttpRequestParser::fail(int status, const QString &message)
{
    _state = State::failed;
    _errorStatus = status;
    _errorMessage = message;
    _buffer.clear();
    _offset = 0;
    _spoolFile.reset(); // a half-received body leaves no file behind
    _request.bodyFile.reset();
    return Step::failed;
}

// Writes what memory already holds first, so the file starts with the body's first byte. Called
// from finishHead(), it finds that part still empty.
bool HttpRequestParser::startSpooling()
{
    auto file = std::make_shared<QTemporaryFile>(QDir(_spool.dir).filePath(QStringLiteral("upload-XXXXXX.part")));
    // Owner-only (0600) whatever the umask, and where the system allows without a name until it is kept, so that
    // not even a crash leaves it behind.
    if (!file->open() || file->write(_request.body) != _request.body.size()) {
        fail(500, kCannotStore);
        return false;
    }
    _request.body = QByteArray();
    _spoolFile = std::move(file);
    return true;
}

bool HttpRequestParser::appendBody(const char *data, qsizetype size)
{
    // Counted before the threshold is tested, so the piece that crosses it goes to the file whole.
    // With the default of 1 MiB, 1048576 bytes stay in memory and one more starts the file.
    _bodySize += size;
    if (!_spoolFile && _spoolable && _bodySize > _spool.aboveBytes && !startSpooling()) {
        return false;
    }
    if (!_spoolFile) {
        _request.body.append(data, size);
        return true;
    }
    if (_spoolFile->write(data, size) != size) {
        fail(500, kCannotStore);
        return false;
    }
    return true;
}

// False can mean three things, which callers tell apart in this order: the state is failed,
// tooLong is set, or the line is not complete yet.
bool HttpRequestParser::takeLine(QByteArray &line, qsizetype limit, bool &tooLong)
{
    tooLong = false;
    const qsizetype end = _buffer.indexOf('\n', _offset);
    // One more byte than the limit may be the line's CR. Measured before the line's ending is looked at, so that a
    // line refused while it still arrives is refused the same way when it arrives whole.
    if ((end < 0 ? _buffer.size() : end) - _offset > limit + 1) {
        // With a limit of 10, ten characters and their CR measure 11 and pass; 12 is refused,
        // whether or not the LF has arrived.
        tooLong = true;
        return false;
    }
    if (end < 0) {
        return false;
    }
    // The first test also keeps end - 1 from reaching back before this line, to a byte already
    // consumed or before the buffer.
    if (end == _offset || _buffer[end - 1] != '\r') {
        fail(400, kMalformed);
        return false;
    }
    line = _buffer.mid(_offset, end - 1 - _offset);
    if (line.contains('\r')) {
        fail(400, kMalformed);
        return false;
    }
    tooLong = line.size() > limit;
    _offset = end + 1;
    return true;
}

// Each turn of the loop consumes input and goes on to the next step, or returns. Bytes of a
// pipelined request stay in the buffer while the state is complete.
HttpRequestParser::Step HttpRequestParser::advance()
{
    QByteArray line;
    bool tooLong = false;
    while (true) {
        switch (_state) {
        case State::complete:
            return Step::requestReady;
        case State::failed:
            return Step::failed;

        case State::requestLine: {
            const bool got = takeLine(line, _limits.maxRequestLineBytes, tooLong);
            if (_state == State::failed) {
                return Step::failed;
            }
            if (tooLong) {
                return fail(414, QStringLiteral("The request address is too long."));
            }
            if (!got) {
                return Step::needMore;
            }
            if (line.isEmpty()) {
                // Blank lines between requests are allowed and skipped, but they are part of the next request's head:
                // a client sending nothing else cannot keep the connection busy for ever.
                _blankBytes += 2;
                // By default 16384 blank lines, 32768 bytes, pass and the next one is refused.
                if (_blankBytes > _limits.maxHeaderBytes) {
                    return fail(431, QStringLiteral("The request headers are too large."));
                }
                continue;
            }
            if (!parseRequestLine(line)) {
                return Step::failed;
            }
            _state = State::headers;
            break;
        }

        // Trailers draw on the same byte budget and line count as the head, since neither counter
        // is reset in between.
        case State::headers:
        case State::trailers: {
            // Can fall below zero, because a line's CRLF is charged only after it is read: with 10
            // left, a line of 10 characters passes and leaves -2, and the next takeLine() reports
            // too long even on an empty buffer.
            const qsizetype budget = _limits.maxHeaderBytes - _headerBytes;
            const bool got = takeLine(line, budget, tooLong);
            if (_state == State::failed) {
                return Step::failed;
            }
            if (tooLong) {
                return fail(431, QStringLiteral("The request headers are too large."));
            }
            if (!got) {
                return Step::needMore;
            }
            _headerBytes += line.size() + 2;
            if (line.isEmpty()) {
                if (_state == State::trailers) {
                    if (!complete()) {
                        return Step::failed;
                    }
                } else if (!finishHead()) {
                    return Step::failed;
                }
                break;
            }
            if (++_headerCount > _limits.maxHeaderCount) {
                return fail(431, QStringLiteral("The request has too many headers."));
            }
            if (!parseHeaderLine(line, _state == State::trailers)) {
                return Step::failed;
            }
            break;
        }

        case State::fixedBody:
        case State::chunkData: {
            // Bytes past the body or chunk stay for the next step: with 10 remaining and 25
            // buffered, 10 are taken and 15 left. With nothing buffered it is 0, and the step
            // below asks for more.
            const qsizetype take = qsizetype(qMin<qint64>(_remaining, _buffer.size() - _offset));
            if (!appendBody(_buffer.constData() + _offset, take)) {
                return Step::failed;
            }
            _offset += take;
            _remaining -= take;
            if (_remaining > 0) {
                return Step::needMore;
            }
            if (_state == State::fixedBody) {
                if (!complete()) {
                    return Step::failed;
                }
            } else {
                _state = State::chunkDataEnd;
            }
            break;
        }

        // Waits until both bytes are there, so a CR arriving alone at the end of a read is not
        // taken for an error.
        case State::chunkDataEnd:
            if (_buffer.size() - _offset < 2) {
                return Step::needMore;
            }
            if (_buffer[_offset] != '\r' || _buffer[_offset + 1] != '\n') {
                return fail(400, QStringLiteral("The request's chunked body is malformed."));
            }
            _offset += 2;
            _state = State::chunkSize;
            break;

        case State::chunkSize: {
            const bool got = takeLine(line, _limits.maxChunkLineBytes, tooLong);
            if (_state == State::failed) {
                return Step::failed;
            }
            if (tooLong || (got && line.isEmpty())) {
                return fail(400, QStringLiteral("The request's chunked body is malformed."));
            }
            if (!got) {
                return Step::needMore;
            }
            // chunk-size [ BWS ";" extensions ]; the extensions are ignored.
            qsizetype digits = 0;
            while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
                ++digits;
            }
            const QByteArray rest = line.mid(digits).trimmed();
            // "1A;x=1" has two digits and the rest ";x=1", giving 26; "5 x" is refused. Fifteen
            // hex digits stay below 2^60, so the conversion cannot overflow.
            if (digits == 0 || digits > 15 || (!rest.isEmpty() && rest.front() != ';') || !isFieldValue(rest)) {
                return fail(400, QStringLiteral("The request's chunked body is malformed."));
            }
            const qint64 size = line.left(digits).toLongLong(nullptr, 16);
            // Checked on the announced size, before any of the chunk is stored. With 1048576
            // allowed and 1048570 read, a chunk of 6 passes and one of 7 is refused.
            if (size > _maxBody - _bodySize) {
                return fail(413, QStringLiteral("The request is too large."));
            }
            if (size == 0) {
                // The zero chunk ends the data but not the request, which is complete only after
                // the trailers' blank line.
                _state = State::trailers;
            } else {
                _remaining = size;
                _state = State::chunkData;
            }
            break;
        }
        }
    }
}

bool HttpRequestParser::parseRequestLine(const QByteArray &line)
{
    // Splitting at every single space means that two spaces in a row give a fourth, empty part,
    // and the line is refused.
    const QByteArrayList parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        fail(400, kMalformed);
        return false;
    }
    const QByteArray &version = parts[2];
    // The match is exact, case included. "HTTP/2.0" is well formed and gets 505, while "HTTP/2"
    // and "http/1.1" get 400.
    if (version == "HTTP/1.1") {
        _http10 = false;
    } else if (version == "HTTP/1.0") {
        _http10 = true;
    } else if (version.size() == 8 && version.startsWith("HTTP/") && std::isdigit(static_cast<unsigned char>(version[5]))
               && version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7]))) {
        fail(505, QStringLiteral("This HTTP version is not supported."));
        return false;
    } else {
        fail(400, kMalformed);
        return false;
    }
    const QByteArray &target = parts[1];
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            fail(400, kMalformed);
            return false;
        }
    }
    // Stays empty, and therefore invalid, for any other form of target, such as "localhost:80",
    // which is then refused with 400.
    QUrl url;
    if (target.startsWith('/')) {
        url = QUrl::fromEncoded(target, QUrl::StrictMode);
    } else if (target.startsWith("http://") || target.startsWith("https://")) {
        url = QUrl::fromEncoded(target, QUrl::StrictMode);
    } else if (target == "*") {
        url.setPath(QStringLiteral("*"));
    }
    if (!url.isValid() || (url.path().isEmpty() && !target.startsWith("http"))) {
        fail(400, kMalformed);
        return false;
    }
    _request = HttpRequest{};
    if (target.startsWith("http")) {
        const qsizetype from = target.indexOf("//") + 2;
        qsizetype end = from;
        while (end < target.size() && target[end] != '/' && target[end] != '?' && target[end] != '#') {
            ++end;
        }
        _request.targetAuthority = target.mid(from, end - from);
    }
    _request.method = parts[0];
    // path() returns the path percent-decoded, so "/a%20b" reaches the handlers as "/a b".
    _request.path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
    _request.query = QUrlQuery(url);
    _headerBytes = _blankBytes;
    _blankBytes = 0;
    _headerCount = 0;
    // Lengths or codings left from the previous request on the connection would otherwise frame
    // this one.
    _contentLengths.clear();
    _transferEncodings.clear();
    _expectContinue = false;
    return true;
}

bool HttpRequestParser::parseHeaderLine(const QByteArray &line, bool trailer)
{
    // A line starting with white space continues the previous one (obsolete folding): refused, as are spaces
    // before the colon, since readers disagree on both.
    const qsizetype colon = line.indexOf(':');
    // Covers a missing colon (-1) and an empty name (0). A folded line or "Host : x" fails as a
    // token because of its space.
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(400, kMalformed);
        return false;
    }
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (!isFieldValue(value)) {
        fail(400, kMalformed);
        return false;
    }
    if (trailer) {
        return true; // trailers are read and dropped: nothing after the body changes how it is framed
    }
    const QByteArray name = line.left(colon).toLower();
    // Kept line by line beside the joined headers, so that finishHead() can compare every value
    // given.
    if (name == "content-length") {
        _contentLengths << value;
    } else if (name == "transfer-encoding") {
        _transferEncodings << value;
    }
    const auto existing = _request.headers.find(name);
    if (existing == _request.headers.end()) {
        _request.headers.insert(name, value);
    } else {
        // Repeated headers become one value in order of arrival: "a" and then "b" give "a, b".
        existing.value() += ", " + value;
    }
    return true;
}

// Asks bodyLimit before the framing is checked, so its refusal comes ahead of any framing error,
// and it sees a head whose lengths and codings are not yet verified.
bool HttpRequestParser::finishHead()
{
    const QByteArrayList connection = commaList({_request.header("connection")});
    bool close = _http10;
    for (const QByteArray &token : connection) {
        if (token.compare("close", Qt::CaseInsensitive) == 0) {
            close = true;
        } else if (token.compare("keep-alive", Qt::CaseInsensitive) == 0 && _http10) {
            close = false;
        }
    }
    _nextKeepAlive = !close;
    _expectContinue = _request.header("expect").trimmed().compare("100-continue", Qt::CaseInsensitive) == 0;
    const BodyAllowance allowance = _bodyLimit ? _bodyLimit(_request) : BodyAllowance(kDefaultBodyLimitBytes);
    if (allowance.refusedStatus > 0) {
        fail(allowance.refusedStatus, allowance.refusedMessage);
        return false;
    }
    _maxBody = allowance.maxBytes;
    _spoolable = allowance.spoolable && !_spool.dir.isEmpty();
    _bodySize = 0;
    _spoolFile.reset();

    if (!_transferEncodings.isEmpty()) {
        if (!_contentLengths.isEmpty()) {
            fail(400, QStringLiteral("The request gives both a length and chunked encoding."));
            return false;
        }
        const QByteArrayList codings = commaList(_transferEncodings);
        // "gzip, chunked" on HTTP/1.1 gets 501; any transfer coding on HTTP/1.0 gets 400.
        if (_http10 || codings.size() != 1 || codings.first().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(_http10 ? 400 : 501, QStringLiteral("Only chunked transfer encoding is supported."));
            return false;
        }
        _state = State::chunkSize;
        return true;
    }
    // With neither a length nor chunked encoding the request has no body and is whole already.
    if (_contentLengths.isEmpty()) {
        return complete();
    }
    const QByteArrayList lengths = commaList(_contentLengths);
    for (const QByteArray &length : lengths) {
        // Compared as text: "5, 5" is accepted as one length, "5, 6" and "5, 05" are not. Fifteen
        // digits always fit in a qint64.
        if (!allDigits(length) || length.size() > 15 || length != lengths.first()) {
            fail(400, QStringLiteral("The request's Content-Length is not valid."));
            return false;
        }
    }
    _remaining = lengths.first().toLongLong();
    if (_remaining > _maxBody) {
        fail(413, QStringLiteral("The request is too large."));
        return false;
    }
    if (_remaining == 0) {
        return complete();
    }
    // The length is known here, so a large body goes to the file from its first byte instead of
    // being moved there midway.
    if (_spoolable && _remaining > _spool.aboveBytes) {
        if (!startSpooling()) {
            return false;
        }
    } else {
        // Capped, so that a declared length alone reserves no more than 64 KiB; the rest grows as
        // bytes arrive.
        _request.body.reserve(qsizetype(qMin<qint64>(_remaining, 64 * 1024)));
    }
    _state = State::fixedBody;
    return true;
}

bool HttpRequestParser::complete()
{
    if (_spoolFile) {
        // Writes are buffered, so a full disk may show only now; it must become a 500 before a
        // handler gets a file cut short.
        if (!_spoolFile->flush()) {
            fail(500, kCannotStore);
            return false;
        }
        // The file is handed over with its position still at the end of what was written.
        _request.bodyFile = std::move(_spoolFile);
        _spoolFile.reset();
    }
    _state = State::complete;
    return true;
}

} // namespace quorvel::devserver

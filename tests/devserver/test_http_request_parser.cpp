// The request reader on its own: framing, limits and the refusals that keep smuggled bytes from being read.

#include "devserver/http_request_parser.h"

#include <QTemporaryDir>
#include <QtTest>

using quorvel::devserver::BodyAllowance;
using quorvel::devserver::BodySpool;
using quorvel::devserver::HttpLimits;
using quorvel::devserver::HttpRequest;
using quorvel::devserver::HttpRequestParser;

namespace {

// Feeds byte strings straight to the request parser, without a socket, and compares the requests
// it yields, its state and its error status with what each row expects. A helper cuts the input
// into pieces, takes out each request as it completes and stops at the first refusal, so its
// result describes a whole stream. The framing rows run through it in several piece sizes, because
// the result must not depend on how the bytes arrive. Later cases drive a parser directly where
// they need its body allowance, its keep-alive answer or its spool directory.
struct Outcome {
    QList<HttpRequest> requests;
    // The parser's answer to the last feed. It tells a stream that is merely unfinished from one
    // that was refused.
    HttpRequestParser::Step last = HttpRequestParser::Step::needMore;
    // 0 stands for no refusal, as in the rows' status column.
    int status = 0;
};

// Feeds `input` in pieces of `piece` bytes (0: at once) and takes every request that completes.
Outcome readAll(const QByteArray &input, qsizetype piece = 0, qint64 bodyLimit = 1000)
{
    // Kept very small so that rows can pass each limit with a few hundred bytes.
    HttpLimits limits;
    limits.maxRequestLineBytes = 100;
    limits.maxHeaderBytes = 300;
    limits.maxHeaderCount = 5;
    // The number returned becomes a BodyAllowance. The limit is captured by value, as the parser
    // keeps the function and calls it during later feeds.
    HttpRequestParser parser(limits, [bodyLimit](const HttpRequest &) { return bodyLimit; });
    Outcome out;
    // For a piece of 0 the step is the whole input, and at least 1, so that it can never be zero.
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(1, input.size());
    for (qsizetype at = 0; at < input.size() && out.last != HttpRequestParser::Step::failed; at += step) {
        // The last piece is cut to what is left: 10 bytes in pieces of 7 are fed as 7 and then 3.
        out.last = parser.feed(QByteArrayView(input).sliced(at, qMin(step, input.size() - at)));
        // One piece may complete several requests. Each must be taken before the parser goes on,
        // and the empty feed makes it continue with bytes it already holds; without it, requests
        // pipelined in one piece would stay unread.
        while (out.last == HttpRequestParser::Step::requestReady) {
            out.requests << parser.takeRequest();
            out.last = parser.feed({});
        }
    }
    out.status = parser.errorStatus();
    return out;
}

} // namespace

// Each case builds its own parsers, so no state passes from one to another.
class TestHttpRequestParser : public QObject {
    Q_OBJECT

private slots:
    // Rows give the input, the number of requests read, the refusal and the last body. Many end in
    // a further valid GET, which would raise the count if the parser went on after refusing.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("requests"); // read before the end or the refusal
        QTest::addColumn<int>("status");   // 0: no refusal
        // Empty means not compared, so a row that cares about its body has to name it.
        QTest::addColumn<QByteArray>("lastBody");

        const QByteArray get = "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("plain get") << get << 1 << 0 << QByteArray();
        // The count of 3 shows that exactly the 5 bytes of hello were taken as the body: one more
        // or fewer would spoil the GET behind it.
        QTest::newRow("pipelined with a length") << get + "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + get << 3
                                                 << 0 << QByteArray();
        // The extension after the size is skipped, the two chunks join to hello!, and the trailer
        // line belongs to the request and does not start a new one.
        QTest::newRow("chunked with extensions and trailers")
            << QByteArray("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\n"
                          "Trailer-One: t\r\n\r\n")
            << 1 << 0 << QByteArray("hello!");
        // Repeating the same length leaves no doubt about the body's end, so it is accepted; the
        // row with 3 and 30 below is refused.
        QTest::newRow("same length twice") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok")
                                           << 1 << 0 << QByteArray("ok");
        QTest::newRow("blank lines before a request") << "\r\n\r\n" + get << 1 << 0 << QByteArray();
        // 4 of 9 bytes have come: neither a request nor a refusal.
        QTest::newRow("incomplete body waits") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nhalf") << 0
                                               << 0 << QByteArray();

        // Framing two readers could disagree on: refused, and nothing after it becomes a request.
        QTest::newRow("length and chunked") << "POST /p HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get
                                            << 0 << 400 << QByteArray();
        QTest::newRow("two different lengths") << "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc" + get
                                               << 0 << 400 << QByteArray();
        QTest::newRow("length list that differs") << "POST /p HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\nabc" + get << 0 << 400
                                                  << QByteArray();
        QTest::newRow("signed length") << "POST /p HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc" + get << 0 << 400
                                       << QByteArray();
        QTest::newRow("chunk size not hex") << "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + get << 0
                                            << 400 << QByteArray();
        // The size is 2, so a line end must follow ab, and the c in its place is refused.
        QTest::newRow("chunk data longer than its size")
            << "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n" + get << 0 << 400 << QByteArray();
        // The size does not fit in 64 bits. Had it wrapped round, it could have passed for a small
        // chunk.
        QTest::newRow("chunk size overflowing") << "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n" + get
                                                << 0 << 400 << QByteArray();
        // Refused although chunked comes last and would give the framing: the parser does not
        // decode gzip.
        QTest::newRow("unknown transfer coding") << "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + get << 0
                                                 << 501 << QByteArray();
        QTest::newRow("folded header") << "GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n" + get << 0 << 400 << QByteArray();
        QTest::newRow("space before colon") << "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello" + get << 0 << 400
                                            << QByteArray();
        QTest::newRow("bare line feed") << "GET / HTTP/1.1\nHost: x\n\n" + get << 0 << 400 << QByteArray();
        // The string is split because a hex escape in C++ takes all the hex digits that follow,
        // and the b would become part of it.
        QTest::newRow("control character in a value") << "GET / HTTP/1.1\r\nX-A: a\x01" "b\r\n\r\n" + get << 0 << 400
                                                       << QByteArray();
        // A refusal ends the stream but does not take back the request completed before it.
        QTest::newRow("request after a refusal is not read")
            << get + "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n" + get << 1 << 400 << QByteArray();
        QTest::newRow("not http") << QByteArray("HELLO\r\n\r\n") << 0 << 400 << QByteArray();
        QTest::newRow("other http version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 0 << 505 << QByteArray();
        QTest::newRow("space in the target") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << 0 << 400 << QByteArray();

        // Limits (request line 100, headers 300 bytes and 5 lines, bodies 1000 here).
        QTest::newRow("request line too long") << "GET /" + QByteArray(200, 'a') + " HTTP/1.1\r\n\r\n" << 0 << 414
                                               << QByteArray();
        // No line end ever comes, so the limit must be checked while the line is still growing;
        // otherwise it could grow without bound.
        QTest::newRow("request line too long, unfinished") << "GET /" + QByteArray(200, 'a') << 0 << 414 << QByteArray();
        QTest::newRow("headers too large") << "GET / HTTP/1.1\r\nX-A: " + QByteArray(400, 'a') + "\r\n\r\n" << 0 << 431
                                           << QByteArray();
        // Blank lines before a request are part of its head: a stream of nothing else is refused like a large head.
        QTest::newRow("blank lines past the head limit") << QByteArray("\r\n").repeated(151) + get << 0 << 431
                                                         << QByteArray();
        // Each part is within the limit by itself: 200 bytes of blank lines and about 127 of
        // headers. Together they pass 300, so both must be added to one count.
        QTest::newRow("blank lines and headers past the head limit together")
            << QByteArray("\r\n").repeated(100) + "GET / HTTP/1.1\r\nX-A: " + QByteArray(120, 'a') + "\r\n\r\n" << 0
            << 431 << QByteArray();
        // 200 bytes of blank lines and the short Host header stay below 300, so both requests are
        // read.
        QTest::newRow("blank lines between requests") << get + QByteArray("\r\n").repeated(100) + get << 2 << 0
                                                      << QByteArray();
        QTest::newRow("headers too large, unfinished") << "GET / HTTP/1.1\r\nX-A: " + QByteArray(400, 'a') << 0 << 431
                                                       << QByteArray();
        // Six lines where five are allowed, only 36 bytes in all, so the count is what refuses
        // them.
        QTest::newRow("too many headers") << QByteArray("GET / HTTP/1.1\r\n") + QByteArray("X: y\r\n").repeated(6) + "\r\n"
                                          << 0 << 431 << QByteArray();
        QTest::newRow("declared body too large") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 300000000\r\n\r\nabc")
                                                 << 0 << 413 << QByteArray();
        // The sizes are hexadecimal: 512 bytes are accepted, and 768 more would make 1280, past
        // 1000. The refusal comes at the size line, before any of the second chunk is sent.
        QTest::newRow("chunked body growing too large")
            << "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a') + "\r\n300\r\n" << 0
            << 413 << QByteArray();
    }

    void framing()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, requests);
        QFETCH(int, status);
        QFETCH(QByteArray, lastBody);
        // The same outcome whether the bytes come at once or one at a time.
        for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            const Outcome outcome = readAll(input, piece);
            QCOMPARE(outcome.requests.size(), requests);
            QCOMPARE(outcome.status, status);
            // The state and the status must agree: a refusal always has a status, and a status is
            // never set without one.
            QCOMPARE(outcome.last == HttpRequestParser::Step::failed, status != 0);
            if (!lastBody.isEmpty()) {
                QCOMPARE(outcome.requests.last().body, lastBody);
            }
        }
    }

    // Checks how a parsed request presents its parts to the handlers.
    void requestParts()
    {
        const Outcome outcome =
            readAll("PATCH /api/mail/messages/a%20b/flags?x=1&y=%2F HTTP/1.1\r\nX-Mixed-Case: Value  \r\n"
                    "Accept: a\r\nAccept: b\r\nContent-Length: 2\r\n\r\n{}");
        QCOMPARE(outcome.requests.size(), 1);
        const HttpRequest &request = outcome.requests.first();
        QCOMPARE(request.method, QByteArray("PATCH"));
        // The path is percent-decoded, so %20 is a space here.
        QCOMPARE(request.path, QStringLiteral("/api/mail/messages/a b/flags"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("y"), QUrl::FullyDecoded), QStringLiteral("/"));
        // The name is found in lower case although it was sent in mixed case, and the spaces after
        // the value are gone.
        QCOMPARE(request.header("x-mixed-case"), QByteArray("Value"));
        // Repeated headers are joined with a comma in the order sent, so neither value is lost.
        QCOMPARE(request.header("accept"), QByteArray("a, b"));
        QCOMPARE(request.body, QByteArray("{}"));
        QVERIFY(!request.targetAuthority);

        // An absolute target's host and port are kept as sent, for the server to check as it checks Host.
        const Outcome absolute = readAll("GET http://User@Example.test:81/a?b HTTP/1.1\r\n\r\n");
        QCOMPARE(absolute.requests.size(), 1);
        QCOMPARE(absolute.requests.first().path, QStringLiteral("/a"));
        // Neither put in lower case nor stripped of its user part, which leaves the decision about
        // such forms to the server's check.
        QCOMPARE(absolute.requests.first().targetAuthority, QByteArray("User@Example.test:81"));
    }

    void aHeadRefusedBeforeItsBody()
    {
        // The body's allowance may refuse the head itself: the stream ends there, no byte of the body is read.
        HttpRequestParser parser({}, [](const HttpRequest &head) {
            // The same callback gives either a size or a refusal with its own status and text,
            // which the parser then reports as its own error.
            return head.path == QLatin1String("/no") ? BodyAllowance::refused(400, QStringLiteral("Not here."))
                                                     : BodyAllowance(1000);
        });
        QCOMPARE(parser.feed("POST /no HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n"),
                 HttpRequestParser::Step::failed);
        QCOMPARE(parser.errorStatus(), 400);
        QCOMPARE(parser.errorMessage(), QStringLiteral("Not here."));
        // A refusal is final: even a correct request fed later fails, because the parser can no
        // longer know where a request starts.
        QCOMPARE(parser.feed("GET / HTTP/1.1\r\n\r\n"), HttpRequestParser::Step::failed);
    }

    // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep
    // it.
    void keepAliveFollowsVersionAndConnection_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("keepAlive");
        QTest::newRow("1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true;
        QTest::newRow("1.1 close") << QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n") << false;
        QTest::newRow("1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false;
        // Sent with capitals to show that the value is compared without regard to case.
        QTest::newRow("1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << true;
    }

    void keepAliveFollowsVersionAndConnection()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, keepAlive);
        HttpRequestParser parser;
        QCOMPARE(parser.feed(head), HttpRequestParser::Step::requestReady);
        // The answer must still hold after the request has been taken, as it concerns the
        // connection and not the request alone.
        parser.takeRequest();
        QCOMPARE(parser.keepAlive(), keepAlive);
    }

    // A client that sends Expect holds its body back, so the parser must make this known as soon
    // as the head is complete and before any body byte comes.
    void expectContinueIsAnnounced()
    {
        HttpRequestParser parser;
        QCOMPARE(parser.feed("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"),
                 HttpRequestParser::Step::needMore);
        QVERIFY(parser.expectsContinue());
        QCOMPARE(parser.feed("abc"), HttpRequestParser::Step::requestReady);
        QCOMPARE(parser.takeRequest().body, QByteArray("abc"));
    }

    // The threshold is 100 bytes. Rows lie exactly on it, one byte past it, past it only when
    // chunks are added up, and past it on a route that may not use a file.
    void bodiesPastTheThresholdGoToAFile_data()
    {
        QTest::addColumn<QByteArray>("framedBody"); // what follows the head's line of Content-Length or chunked
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("spoolable");
        QTest::addColumn<bool>("spooled");
        const QByteArray at(100, 'a');
        const QByteArray past(101, 'b');
        QTest::newRow("at the threshold") << "Content-Length: 100\r\n\r\n" + at << at << true << false;
        QTest::newRow("past the threshold") << "Content-Length: 101\r\n\r\n" + past << past << true << true;
        // 3c is 60 in hexadecimal. The first chunk fits in memory and the second brings the total
        // to 120, so the bytes already held have to move to the file first.
        QTest::newRow("chunks crossing the threshold")
            << "Transfer-Encoding: chunked\r\n\r\n3c\r\n" + QByteArray(60, 'x') + "\r\n3c\r\n" + QByteArray(60, 'y')
                   + "\r\n0\r\n\r\n"
            << QByteArray(60, 'x') + QByteArray(60, 'y') << true << true;
        QTest::newRow("a route that takes no large body") << "Content-Length: 101\r\n\r\n" + past << past << false
                                                          << false;
    }

    // Checks that a body reads the same from memory or from a file, and that the next request is
    // still found behind it.
    void bodiesPastTheThresholdGoToAFile()
    {
        QFETCH(QByteArray, framedBody);
        QFETCH(QByteArray, body);
        QFETCH(bool, spoolable);
        QFETCH(bool, spooled);
        // Declared before the parser and the requests and so destroyed after them: files are let
        // go before their directory is removed.
        QTemporaryDir spool;
        HttpRequestParser parser({}, [spoolable](const HttpRequest &) { return BodyAllowance(1000, spoolable); },
                                 BodySpool{spool.path(), 100});
        // In small pieces, with a request pipelined behind: the framing holds across the move to a file.
        const QByteArray input = "POST /p HTTP/1.1\r\n" + framedBody + "GET /next HTTP/1.1\r\n\r\n";
        QList<HttpRequest> requests;
        for (qsizetype at = 0; at < input.size(); at += 7) {
            auto step = parser.feed(QByteArrayView(input).sliced(at, qMin<qsizetype>(7, input.size() - at)));
            // The same take and continue loop as in readAll(), needed because one piece can finish
            // the first request and already hold part of the second.
            for (; step == HttpRequestParser::Step::requestReady; step = parser.feed({})) {
                requests << parser.takeRequest();
            }
            QCOMPARE_NE(step, HttpRequestParser::Step::failed);
        }
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].path, QStringLiteral("/next"));
        const HttpRequest &first = requests[0];
        QCOMPARE(bool(first.bodyFile), spooled);
        // The size is the same wherever the body is kept, so callers need not look for the file
        // first.
        QCOMPARE(first.bodySize(), body.size());
        if (spooled) {
            QVERIFY(first.body.isEmpty());
            // After writing, the position need not be at the start, so it is set before reading.
            QVERIFY(first.bodyFile->seek(0));
            QCOMPARE(first.bodyFile->readAll(), body);
            const QFileDevice::Permissions userBits =
                QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser; // this process's view, not the mode
            // What remains is read and write for the owner. Any right for the group or for others
            // would fail the comparison.
            QCOMPARE(first.bodyFile->permissions() & ~userBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            QCOMPARE(first.body, body);
        }
    }
};

// No GUI is needed; a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestHttpRequestParser)
#include "test_http_request_parser.moc"

// ApiClient against scripted replies: how statuses and bodies become results or ApiException, the headers that go
// out, cancellation and unreachable servers.

#include "quorvel/client/net/api_client.h"
#include "tests/service/expect_failure.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

using namespace quorvel;
using quorvel::test::expectFailure;
using quorvel::test::runTask;
using quorvel::test::ScriptedHttpServer;

namespace {

// The refused connection and the receive time-out must both give this message. It is compared
// whole, so new wording in the client has to be repeated here.
const QString kOffline = QStringLiteral("Quorvel could not reach the server. Showing what is stored on this device.");

// Puts the "/api" prefix after the scripted server's address. The tests pass paths without it, so
// "/mail/messages" goes out as "/api/mail/messages".
QUrl apiUrl(const ScriptedHttpServer &server)
{
    return QUrl(server.url().toString() + QStringLiteral("/api"));
}

} // namespace

// Each test function builds its own server and client, so recorded requests, tokens and replies do
// not carry over and the functions can run in any order.
class TestApiClient : public QObject {
    Q_OBJECT

private slots:
    void repliesDecode_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");        // 0: the call succeeds
        QTest::addColumn<QString>("message");   // the failure's message
        QTest::addColumn<QByteArray>("result"); // the object returned on success, as compact JSON

        // reply is a static function, so its address is a plain function pointer: the rows can
        // build finished reply bytes before a server exists.
        const auto reply = &ScriptedHttpServer::reply;
        QTest::newRow("204 with an empty body") << reply(204, {}, {}) << 0 << QString() << QByteArray("{}");
        QTest::newRow("200 object") << reply(200, "application/json", R"({"a":1})") << 0 << QString()
                                    << QByteArray(R"({"a":1})");
        // The content type plays no part in decoding: the same kind of body gives the same object
        // when it is labelled as text.
        QTest::newRow("200 object sent as text") << reply(200, "text/plain", R"({"a":"b"})") << 0 << QString()
                                                 << QByteArray(R"({"a":"b"})");
        // The calls return a QJsonObject, which cannot hold an array, so a valid array body reads
        // as an empty object and is not raised as a failure.
        QTest::newRow("200 array is an empty object") << reply(200, "application/json", "[1,2]") << 0 << QString()
                                                      << QByteArray("{}");
        QTest::newRow("200 html is an empty object") << reply(200, "text/html", "<html>hi</html>") << 0 << QString()
                                                     << QByteArray("{}");
        // The "error" string is looked for in a failed reply whatever its content type says.
        QTest::newRow("500 json error as plain text")
            << reply(500, "text/plain", R"({"error":"Mailbox is being moved"})") << 500
            << QStringLiteral("Mailbox is being moved") << QByteArray();
        QTest::newRow("500 html page") << reply(500, "text/html", "<html><body>Bad gateway</body></html>") << 500
                                       << QStringLiteral("Request failed (500)") << QByteArray();
        // A number under "error" is not converted to text; the message falls back to the one made
        // from the status.
        QTest::newRow("422 error that is not a string") << reply(422, "application/json", R"({"error":5})") << 422
                                                        << QStringLiteral("Request failed (422)") << QByteArray();
        QTest::newRow("400 code is not the message")
            << reply(400, "application/json", R"({"code":"alias_taken"})") << 400
            << QStringLiteral("Request failed (400)") << QByteArray();
        // A redirect ends the call as a failure with its own status instead of a second request to
        // another address.
        QTest::newRow("302 without following") << reply(302, "text/plain", "") << 302
                                              << QStringLiteral("Request failed (302)") << QByteArray();
    }

    // The status column picks the branch. Zero runs a POST and compares the returned object;
    // another value runs a GET that must raise, and there the result column is not read.
    void repliesDecode()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QByteArray, result);

        ScriptedHttpServer server;
        server.setReply(reply);
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        if (status == 0) {
            const QJsonObject object = runTask(client.post(QStringLiteral("/mail/drafts"), QJsonObject{}));
            // Compact output has no spaces or line breaks, so the object can be compared byte for
            // byte with the row, as in {"a":1}.
            QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact), result);
        } else {
            const ApiException error = expectFailure(client.get(QStringLiteral("/mail/folders")));
            QCOMPARE(error.statusCode(), status);
            QCOMPARE(error.message(), message);
        }
    }

    // The count is not reset between the two calls, so it must read 1 after the JSON request and 2
    // after the raw one: one callback per 401 reply, and the exception is still raised each time.
    // The server gives both calls the same body, yet only the JSON call takes its message from it.
    void unauthorizedCallsBackOnceThenRaises()
    {
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(401, "application/json", R"({"error":"Sign in again."})"));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        int calls = 0;
        client.setOnUnauthorized([&calls] { ++calls; });

        const ApiException json = expectFailure(client.get(QStringLiteral("/auth/me")));
        QCOMPARE(calls, 1);
        QCOMPARE(json.statusCode(), 401);
        QCOMPARE(json.message(), QStringLiteral("Sign in again."));

        const ApiException raw = expectFailure(client.bytes(QStringLiteral("/mail/messages/x/body")));
        QCOMPARE(calls, 2);
        QCOMPARE(raw.message(), QStringLiteral("Request failed (401)"));
    }

    // One client stays alive through three requests while its token changes from none to "tok-1"
    // and back to none. A client that fixed its headers when it was built would fail on the second
    // or third request.
    void bearerTokenIsReadAtEachRequest()
    {
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/json", "{}"));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));

        runTask(client.get(QStringLiteral("/auth/me")));
        client.setToken(QStringLiteral("tok-1"));
        runTask(client.patch(QStringLiteral("/mail/messages/m1/flags"), QJsonObject{{"seen", true}}));
        client.setToken(std::nullopt);
        runTask(client.del(QStringLiteral("/mail/aliases/a1")));

        const auto &requests = server.requests();
        // The size is checked first because a failed QCOMPARE leaves the function, which keeps the
        // indexes 0 to 2 below within the list.
        QCOMPARE(requests.size(), 3);
        QVERIFY(!requests[0].headers.contains("authorization"));
        QCOMPARE(requests[1].headers.value("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(requests[1].method, QByteArray("PATCH"));
        QCOMPARE(requests[1].body, QByteArray(R"({"seen":true})"));
        QVERIFY(!requests[2].headers.contains("authorization"));
        QCOMPARE(requests[2].method, QByteArray("DELETE"));
        // The version goes out with GET, PATCH and DELETE alike, with or without a token.
        for (const auto &request : requests) {
            QCOMPARE(request.headers.value("x-app-version"), QByteArray("1.1.2"));
        }
    }

    void queryAndPathAreEncoded()
    {
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/json", "{}"));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        runTask(client.get(QStringLiteral("/mail/messages"),
                           {{QStringLiteral("folder"), QStringLiteral("a b&c=d+e")}, {QStringLiteral("limit"), "100"}}));
        // Unescaped, "a b&c=d+e" would split at the ampersand into a folder "a b" and a second
        // parameter "c". Escaped, it stays one value: the space becomes %20 and the plus %2B,
        // since many servers read a bare plus in a query as a space.
        QCOMPARE(server.requests().value(0).target, QByteArray("/api/mail/messages?folder=a%20b%26c%3Dd%2Be&limit=100"));
    }

    void uploadHeaders_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("sentType");
        QTest::addColumn<QByteArray>("sentName");
        // An empty type is replaced by the general binary type. In the name the spaces are
        // escaped, while parentheses may stay as they are.
        QTest::newRow("empty type, spaces in the name")
            << QString() << QStringLiteral("Quarterly report (final).pdf") << QByteArray("application/octet-stream")
            << QByteArray("Quarterly%20report%20(final).pdf");
        // The name is escaped as UTF-8 bytes, so the one letter "Ü" becomes the two escapes
        // %C3%9C, and "#" becomes %23.
        QTest::newRow("given type, non-ASCII name")
            << QStringLiteral("video/webm") << QStringLiteral("Überfahrt #2.webm") << QByteArray("video/webm")
            << QByteArray("%C3%9Cberfahrt%20%232.webm");
    }

    void uploadHeaders()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, sentType);
        QFETCH(QByteArray, sentName);

        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/json", R"({"token":"t"})"));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        client.setToken(QStringLiteral("tok"));
        const QByteArray data(70000, 'x');
        QList<std::pair<qint64, qint64>> progress;
        // The null argument is the place of the cancel token: this upload runs without one. The
        // progress callback appends to a local list, which outlives the call because runTask
        // returns only when the upload has ended.
        const QJsonObject reply = runTask(client.postBytes(data, nullptr, contentType, fileName,
                                                           [&](qint64 sent, qint64 total) { progress.append({sent, total}); }));
        QCOMPARE(reply.value("token").toString(), QStringLiteral("t"));

        const auto request = server.requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/mail/large-attachments"));
        // The type travels twice, in the standard header and in x-content-type, and the two must
        // agree, also when the default was filled in.
        QCOMPARE(request.headers.value("content-type"), sentType);
        QCOMPARE(request.headers.value("x-content-type"), sentType);
        QCOMPARE(request.headers.value("x-filename"), sentName);
        QCOMPARE(request.headers.value("content-length"), QByteArray("70000"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(request.body, data);
        // Checked before last(), which must not be called on an empty list.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), (std::pair<qint64, qint64>(70000, 70000)));
        // A caller that divides sent by total to show a fraction needs a positive total in each
        // report, not just in the final one.
        for (const auto &[sent, total] : progress) {
            QVERIFY(total > 0);
        }
    }

    void cancelledUploadRaisesRequestCancelled()
    {
        ScriptedHttpServer server; // never replies
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        CancelToken cancel;
        // The cancel is tied to the server's signal, so it comes while the upload is under way and
        // not before it starts. With no reply set, no answer can end the call first.
        connect(&server, &ScriptedHttpServer::received, &cancel, &CancelToken::cancel);

        const ApiException error =
            expectFailure(client.postBytes(QByteArray(1000, 'x'), &cancel, {}, QStringLiteral("a.bin")));
        // Status 0 means that no HTTP status came back. Being offline gives 0 too, so the message
        // is what tells a cancelled request from an unreachable server.
        QCOMPARE(error.statusCode(), 0);
        QCOMPARE(error.message(), QStringLiteral("Request cancelled"));
    }

    void uploadCancelledBeforeItStartsSendsNothing()
    {
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/json", "{}"));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        CancelToken cancel;
        // The token is cancelled before the client sees it, so its signal has already passed: the
        // client has to look at the token's state when the upload begins. The server has a good
        // reply ready, so an upload that went out anyway would succeed and expectFailure would
        // throw.
        cancel.cancel();
        const ApiException error = expectFailure(client.postBytes(QByteArray(10, 'x'), &cancel, {}, QStringLiteral("a")));
        QCOMPARE(error.message(), QStringLiteral("Request cancelled"));
        QVERIFY(server.requests().isEmpty());
    }

    void unreachableServerIsOffline()
    {
        // Listening on port 0 lets the system pick a free port. Once the server is closed the
        // number is known but nothing listens there, so the connection is refused quickly.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        ApiClient client(QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(port)), QStringLiteral("1.1.2"));
        int unauthorized = 0;
        client.setOnUnauthorized([&] { ++unauthorized; });

        const ApiException error = expectFailure(client.post(QStringLiteral("/auth/salt"), QJsonObject{}));
        QCOMPARE(error.statusCode(), 0);
        QCOMPARE(error.message(), kOffline);
        // Being offline must not run the callback meant for a 401, which would treat a lost
        // connection as a lost sign-in.
        QCOMPARE(unauthorized, 0);
    }

    void silentServerTimesOutAsOffline()
    {
        ScriptedHttpServer server; // accepts the request and never answers
        ApiTimeouts timeouts;
        // Only the receive limit is shortened. The connection itself succeeds, so it is the wait
        // for an answer that has to end the call after about 300 ms.
        timeouts.receive = std::chrono::milliseconds(300);
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"), timeouts);

        const ApiException error = expectFailure(client.get(QStringLiteral("/mail/folders")));
        QCOMPARE(error.statusCode(), 0);
        QCOMPARE(error.message(), kOffline);
    }

    // A client dropped with a request in flight takes its replies with it; the request's watchdog must not reach
    // for its reply afterwards (it did, once its time-out came, under AddressSanitizer a use after free).
    void droppedClientLeavesNoTimerOnItsReply()
    {
        ScriptedHttpServer server; // accepts the request and never answers
        ApiTimeouts timeouts;
        timeouts.connect = std::chrono::milliseconds(50);
        timeouts.receive = std::chrono::milliseconds(50);
        auto client = std::make_unique<ApiClient>(apiUrl(server), QStringLiteral("1.1.2"), timeouts);
        // A QCoro task starts running when it is called, so the request goes out without being
        // awaited. The variable keeps the unfinished task until the function ends.
        QCoro::Task<QJsonObject> pending = client->get(QStringLiteral("/mail/folders"));
        // The client may be dropped only after the server has seen the request; earlier there
        // might be no reply in flight to test.
        QVERIFY(quorvel::test::waitUntil([&] { return !server.requests().isEmpty(); }, std::chrono::seconds(10)));
        client.reset();
        // Waits 300 ms, well past both 50 ms limits, so that a timer left behind would fire within
        // this function. There is no result to compare: the test passes by getting through the
        // wait.
        QElapsedTimer past;
        past.start();
        QVERIFY(quorvel::test::waitUntil([&] { return past.elapsed() > 300; }, std::chrono::seconds(10)));
    }

    void bytesReturnsTheRawBody()
    {
        ScriptedHttpServer server;
        // The length is given because the data begins with a zero byte, at which a constructor
        // that measures the string would stop: 3 raw bytes and the 8 of "not json" make 11.
        const QByteArray blob("\x00\x01\xffnot json", 11);
        server.setReply(ScriptedHttpServer::reply(200, "application/octet-stream", blob));
        ApiClient client(apiUrl(server), QStringLiteral("1.1.2"));
        QCOMPARE(runTask(client.bytes(QStringLiteral("/mail/messages/m/body"))), blob);

        // A large body arrives in many pieces and is taken a piece per turn of the event loop: every byte lands,
        // in order, whether the pieces are taken as they come or after the reply has finished.
        QByteArray large(9 * 1024 * 1024 + 17, Qt::Uninitialized);
        // Fills the whole uninitialized array with a pattern that can be computed again: as
        // unsigned bytes it starts 0, 187, 119. Neighbouring stretches differ, so a lost, repeated
        // or swapped piece shows up in the comparison. The 64-bit product does not wrap at this
        // size.
        for (qsizetype i = 0; i < large.size(); ++i) {
            large[i] = char((quint64(i) * 2654435761u) >> 13);
        }
        server.setReply(ScriptedHttpServer::reply(200, "application/octet-stream", large));
        QCOMPARE(runTask(client.bytes(QStringLiteral("/mail/messages/m/body"))), large);

        // No content is a success with an empty array, not a failure.
        server.setReply(ScriptedHttpServer::reply(204, {}, {}));
        QVERIFY(runTask(client.bytes(QStringLiteral("/mail/messages/m/body"))).isEmpty());

        // bytes() does not read the error text out of a failed body, so even a JSON "error" gives
        // the message made from the status, unlike get() and post().
        server.setReply(ScriptedHttpServer::reply(404, "application/json", R"({"error":"There is no such message."})"));
        const ApiException error = expectFailure(client.bytes(QStringLiteral("/mail/messages/m/body")));
        QCOMPARE(error.statusCode(), 404);
        QCOMPARE(error.message(), QStringLiteral("Request failed (404)"));
    }
};

// Starts a core application without a GUI, which gives the network code its event loop and needs
// no display.
QTEST_GUILESS_MAIN(TestApiClient)
#include "test_api_client.moc"

// The server's HTTP side under clients that misbehave on purpose, over real sockets: bodies refused by their
// declared length, slow and idle connections closed, requests that drip cut at their deadline, header limits (blank
// lines included), smuggling shapes answered once and closed, requests naming another host (DNS rebinding)
// refused, failures inside a handler or the store answered 500 while the server goes on, connection caps that keep
// others served and evict the connection doing least, and a download the client stops reading, or reads at a
// trickle, cut at the idle time-out.

#include "tests/devserver/raw_http.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;
using test::RawHttp;
using test::rawRequest;

namespace {

// Drives a real server through raw sockets and checks both the reply and what becomes of the
// connection afterwards. One server is built once and shared; the two cases that need handlers or
// a listening address of their own start a separate HttpFront. A case sets the limits it needs,
// opens clients, writes bytes by hand and reads replies one at a time, and the limits go back to
// the defaults before the next case. A refusal is usually followed by a check that the server
// ended the connection, and several cases finish by asking for a normal reply on a fresh one.
const QByteArray kSaltBody = R"({"address":"alice@quorvel.test"})";
const QList<std::pair<QByteArray, QByteArray>> kJson{{"Content-Type", "application/json"}};
// The client gets this one text whatever went wrong. The cause itself goes to the log, where the
// failure cases look for it.
const QString kFailed = QStringLiteral("The server could not complete the request.");

} // namespace

// The cases share the server, its database and its count of open connections, so a case that
// changes the store must put it back, and one that counts connections must allow for those still
// closing from the case before.
class TestHttpFront : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    // Left untouched as the baseline: cases copy it and change the fields they are about, so every
    // other limit keeps its usual value.
    devserver::HttpServerLimits _defaults;
    // Empty until sessionToken() first runs, then kept for the rest of the run.
    QString _token;

    // Asked of the running server each time. Data functions may use it too, because initTestCase()
    // has built the fixture before any of them runs.
    quint16 port() { return _fixture->server().port(); }
    QByteArray host() { return test::hostLine(port()); }
    // The cheapest request that should succeed: it needs no session, so a reply other than 200
    // points at the connection handling and not at the account.
    QByteArray saltRequest() { return rawRequest(port(), "POST", "/api/auth/salt", kSaltBody, kJson); }

    /// A session of an account made once, for the cases that need one.
    QString sessionToken()
    {
        // The account is added on the first call alone. A second addAccount() with the same
        // address would ask for an account that is already there.
        if (_token.isEmpty()) {
            _token = _fixture->sessionToken(_fixture->addAccount(QStringLiteral("front@quorvel.test")));
        }
        return _token;
    }

    /// A normal request on a fresh connection is answered.
    bool othersAreServed()
    {
        // The connection lives for this call alone, so the probe adds one short-lived connection
        // to the server's count. Cases that compare that count have to leave room for it.
        RawHttp other(port());
        other.send(saltRequest());
        const auto reply = other.next();
        // No reply at all counts as not served, and is tested before the status is read.
        return reply && reply->status == 200;
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<test::DevServerFixture>();
    }

    // Qt Test runs this before each case and before each data row, so limits shortened by one row
    // never carry over to the next.
    void init() { _fixture->server().setHttpLimits(_defaults); }

    // Checks that one connection can carry several requests in both framings, and that replies
    // come back in the order asked.
    void keepAlivePipeliningAndChunkedBodies()
    {
        RawHttp client(port());
        // The JSON is split inside a word to show that the chunks are joined before parsing. The
        // body is 32 bytes: the first chunk carries the 5 bytes {"add and the second the other 27,
        // announced as 1b because chunk sizes are hexadecimal.
        const QByteArray chunked = "POST /api/auth/salt HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"add\r\n"
                                   + QByteArray::number(kSaltBody.size() - 5, 16) + "\r\n" + kSaltBody.mid(5)
                                   + "\r\n0\r\n\r\n";
        // One write holds all three requests, with the chunked one in the middle. If its end were
        // misjudged by a byte, the third request would not parse.
        client.send(saltRequest() + chunked + saltRequest());
        for (int i = 0; i < 3; ++i) {
            const auto reply = client.next();
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
            QVERIFY(reply->json().contains("passphraseSalt"));
            QCOMPARE(reply->header("x-content-type-options"), QByteArray("nosniff"));
        }
        // Three requests answered must leave the connection open, since the next step goes on
        // using it.
        QVERIFY(client.connected());

        // A client that asks before sending its body is told to go on.
        client.send("POST /api/auth/salt HTTP/1.1\r\n" + host()
                    + "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + QByteArray::number(kSaltBody.size()) + "\r\n\r\n");
        const auto goOn = client.next();
        QVERIFY(goOn);
        // The 100 is an interim reply: the same request still gets its final status once the body
        // has arrived, on the same connection.
        QCOMPARE(goOn->status, 100);
        client.send(kSaltBody);
        QCOMPARE(client.next()->status, 200);
    }

    // Checks that the declared length alone decides, in the three forms below: one sender that
    // stops early, several that keep sending, and one without a session that sends no body at all.
    void oversizeBodyIsRefusedBeforeItIsRead()
    {
        QElapsedTimer timer;
        timer.start();
        // 300 MB declared, a few kB sent: the answer comes at once and the connection ends.
        RawHttp client(port());
        client.send("POST /api/auth/salt HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n"
                    "Content-Length: 300000000\r\n\r\n" + QByteArray(4096, 'a'));
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 413);
        QCOMPARE(reply->json().value("error").toString(), QStringLiteral("The request is too large."));
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.closedByServer());
        // The bound shows that the server did not wait for the missing 300 MB or for a time-out of
        // its own choosing before it answered.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        // Four at once, each sending 2 MB of its body anyway: each is refused, and the rest of what it sends is drained.
        std::vector<std::unique_ptr<RawHttp>> senders;
        // All four write before any reply is read, so the server has to handle the unwanted bytes
        // of several connections side by side.
        for (int i = 0; i < 4; ++i) {
            senders.push_back(std::make_unique<RawHttp>(port()));
            senders.back()->send("POST /api/auth/login HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n"
                                 "Content-Length: 300000000\r\n\r\n" + QByteArray(2 * 1024 * 1024, 'a'));
        }
        for (auto &sender : senders) {
            // The reply must survive the unread upload. Closing a socket that still holds unread
            // input can reset it and lose the 413 on its way to the client.
            const auto refused = sender->next();
            QVERIFY(refused);
            QCOMPARE(refused->status, 413);
            QVERIFY(sender->closedByServer());
        }
        // A session-less request to a session route is kept small too, whatever route it names.
        RawHttp stranger(port());
        // No Authorization header and no body bytes follow, so the refusal can rest on the head
        // alone. The same route accepts 3 MB in the next case, where a session is given.
        stranger.send("POST /api/mail/large-attachments HTTP/1.1\r\n" + host() + "Content-Length: 1000000\r\n\r\n");
        QCOMPARE(stranger.next()->status, 413);
        QVERIFY(othersAreServed());
    }

    // The counterpart of the refusals above: with a valid token the upload route takes a body far
    // beyond what a stranger may send.
    void uploadsWithASessionMayBeLarge()
    {
        const auto account = _fixture->addAccount(QStringLiteral("uploader@quorvel.test"));
        const QString token = _fixture->sessionToken(account);
        RawHttp client(port());
        const QByteArray bytes(3 * 1024 * 1024, 'z');
        client.send(rawRequest(port(), "POST", "/api/mail/large-attachments", bytes,
                               {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Filename", "big.bin"}}));
        // Three megabytes are sent, received and stored within this wait, so it is longer than the
        // default one.
        const auto reply = client.next(30s);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        // The size the server reports must be the full 3145728 bytes, which shows that no part of
        // the body was lost on the way.
        QCOMPARE(reply->json().value("sizeBytes").toInteger(), bytes.size());
    }

    // Covers four ways of holding a connection without using it. Those that had begun a request
    // are told 408 before the close; the one that went quiet after its reply is closed without
    // another word.
    void slowAndIdleConnectionsAreClosed()
    {
        devserver::HttpServerLimits limits = _defaults;
        // All three time-outs are 300 ms, so whichever one governs a connection ends it well
        // inside the 5 s waits below.
        limits.headerTimeoutMs = 300;
        limits.idleTimeoutMs = 300;
        limits.keepAliveTimeoutMs = 300;
        // Set before the clients connect, so their connections run under the short times from the
        // start.
        _fixture->server().setHttpLimits(limits);

        // A head that never ends.
        RawHttp slowHead(port());
        // The header line has no line end, so the server can neither finish the header nor the
        // head.
        slowHead.send("POST /api/auth/salt HTTP/1.1\r\n" + host() + "X-Slow: ");
        // A body that stalls.
        RawHttp slowBody(port());
        // 100 bytes are declared and 6 arrive, so the head is complete and the body is what the
        // server waits for.
        slowBody.send("POST /api/auth/salt HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{\"addr");
        // A connection that says nothing, and one that goes quiet after a reply.
        RawHttp silent(port());
        RawHttp idle(port());
        // Its first reply is read in full here, so anything found in its buffer later was sent at
        // the close.
        idle.send(saltRequest());
        QCOMPARE(idle.next()->status, 200);

        QVERIFY(othersAreServed());
        for (RawHttp *client : {&slowHead, &slowBody}) {
            const auto reply = client->next(5s);
            QVERIFY(reply);
            QCOMPARE(reply->status, 408);
            QVERIFY(client->closedByServer(5s));
        }
        QVERIFY(silent.closedByServer(5s));
        QVERIFY(idle.closedByServer(5s));
        // A 408 here could be taken by a client for the answer to the next request it was just
        // about to send, so an idle close has to be silent.
        QVERIFY(idle.pending().isEmpty());
        // Seeing the sockets closed from outside is not enough: the server must also have dropped
        // them from its own count, which the caps depend on.
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() == 0; }, 5s));
    }

    void stalledDownloadsAreCut_data()
    {
        QTest::addColumn<int>("readEveryMs"); // 0: takes a few bytes, then reads no more
        QTest::newRow("a reader that stops") << 0;
        // Each read is progress for the client, yet too little for the server's sending to go on within the idle
        // time: holding a download open by reading a trickle is no way around the time-out.
        QTest::newRow("a reader taking a trickle") << 20;
    }

    // Publishes a large file, begins to download it and then reads nothing or too little. The cut
    // is judged by the server's connection count.
    void stalledDownloadsAreCut()
    {
        QFETCH(int, readEveryMs);
        // More than loopback's socket buffers hold, so a client that does not read leaves the server waiting.
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("quorvel-linux-v9.9.9-x64.tar.gz"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 24 MB, so that the kernel's buffers on both sides fill long before the file is sent.
        QVERIFY(file.write(QByteArray(24 * 1024 * 1024, 'q')) > 0);
        file.close();
        // Puts the archive under /downloads/ by its file name, which is the path asked for below.
        _fixture->server().downloads().publish(archive, QStringLiteral("9.9.9"));
        devserver::HttpServerLimits limits = _defaults;
        limits.idleTimeoutMs = 300;
        _fixture->server().setHttpLimits(limits);

        QTcpSocket reader;
        // Without a cap QTcpSocket would keep reading into its own memory whenever events run, and
        // the server would never have to wait. With 4096 bytes it stops taking data from the
        // kernel once the buffer is full.
        reader.setReadBufferSize(4096);
        reader.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(reader.waitForConnected(5000));
        reader.write(rawRequest(port(), "GET", "/downloads/quorvel-linux-v9.9.9-x64.tar.gz"));
        // Waits until the download has begun, so that the time-out being tested is the one for
        // sending and not the one for a request.
        QVERIFY(test::waitUntil([&] { return reader.bytesAvailable() > 0; }, 5s));
        qint64 taken = 0;
        QTimer trickle;
        // At 1024 bytes every 20 ms a full download would take 24576 reads, or about eight
        // minutes. Within the 5 s wait the client can take some 250 kB, so the connection cannot
        // end by the file being finished.
        connect(&trickle, &QTimer::timeout, this, [&] { taken += reader.read(1024).size(); });
        if (readEveryMs > 0) {
            trickle.start(readEveryMs);
        }
        // Asked of the server because the client cannot be relied on to notice: with its buffer
        // full it has stopped reading, and so does not see the end of the stream.
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() == 0; }, 5s));
        // Makes sure the trickle row really read something. Without reads it would only repeat the
        // first row.
        QVERIFY(readEveryMs == 0 || taken > 0);
        QVERIFY(othersAreServed());
    }

    // Each row gives the request target and the complete Host lines with their line ends, so a row
    // can also hold no Host line or two of them.
    void requestsMustNameThisServer_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("hostLines");
        QTest::addColumn<bool>("answered");
        const QByteArray p = QByteArray::number(port());
        const QByteArray path = "/api/auth/salt";
        QTest::newRow("its address and port") << path << "Host: 127.0.0.1:" + p + "\r\n" << true;
        QTest::newRow("localhost") << path << "Host: localhost:" + p + "\r\n" << true;
        QTest::newRow("the name in capitals") << path << "Host: LocalHost:" + p + "\r\n" << true;
        // With an absolute target there are two places that name a host, and here both name this
        // server.
        QTest::newRow("an absolute target naming it")
            << "http://127.0.0.1:" + p + path << "Host: 127.0.0.1:" + p + "\r\n" << true;
        QTest::newRow("missing") << path << QByteArray() << false;
        QTest::newRow("empty") << path << QByteArray("Host: \r\n") << false;
        // Two equal values are refused as well: what counts is the number of lines, not whether
        // they agree.
        QTest::newRow("two Host headers") << path << "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n"
                                          << false;
        // A page on evil.example whose name was made to resolve to 127.0.0.1 (DNS rebinding).
        QTest::newRow("another name") << path << "Host: evil.example:" + p + "\r\n" << false;
        // The sum is an int, so port 65535 gives 65536 and does not wrap round to 0. The value
        // differs from the real port in every case.
        QTest::newRow("another port") << path << "Host: 127.0.0.1:" + QByteArray::number(port() + 1) + "\r\n" << false;
        // A Host without a port stands for HTTP's default port 80, which is not the port the
        // server was reached on.
        QTest::newRow("no port") << path << QByteArray("Host: 127.0.0.1\r\n") << false;
        QTest::newRow("IPv6 loopback, not listened on") << path << "Host: [::1]:" + p + "\r\n" << false;
        QTest::newRow("a path in it") << path << "Host: 127.0.0.1:" + p + "/api\r\n" << false;
        QTest::newRow("userinfo in it") << path << "Host: user@127.0.0.1:" + p + "\r\n" << false;
        // The Host line is right here, so the refusal shows that a correct Host does not make up
        // for a target that names someone else.
        QTest::newRow("an absolute target naming another") << "http://evil.example:" + p + path
                                                           << "Host: 127.0.0.1:" + p + "\r\n" << false;
    }

    // Accepted rows must leave the connection open; refused ones must get the 400 with its text
    // and then be closed.
    void requestsMustNameThisServer()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, hostLines);
        QFETCH(bool, answered);
        RawHttp client(port());
        // Written out by hand so that the row alone decides which Host lines are sent. The body is
        // valid in every row, so a 400 can only come from the host check.
        client.send("POST " + target + " HTTP/1.1\r\n" + hostLines + "Content-Type: application/json\r\n"
                    + "Content-Length: " + QByteArray::number(kSaltBody.size()) + "\r\n\r\n" + kSaltBody);
        const auto reply = client.next();
        QVERIFY(reply);
        if (answered) {
            QCOMPARE(reply->status, 200);
            QVERIFY(reply->json().contains("passphraseSalt"));
            QVERIFY(client.connected());
            return;
        }
        QCOMPARE(reply->status, 400);
        QCOMPARE(reply->json().value("error").toString(),
                 QStringLiteral("The request must name this server as its host."));
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.closedByServer());
    }

    void hostsFollowTheAddressListenedOn()
    {
        devserver::HttpHandlers handlers;
        // Replies 204 to whatever reaches it, so a 400 below must have been given before the
        // handler was called.
        handlers.dispatch = [](const devserver::HttpRequest &) { return devserver::HttpReply::noContent(); };
        devserver::HttpFront front(_defaults, handlers);
        // Port 0 lets the system pick a free one, which front.port() then reports. A machine
        // without IPv6 skips the case, since it could say nothing about the server there.
        if (!front.listen(QHostAddress::LocalHostIPv6, 0)) {
            QSKIP("no IPv6 loopback on this machine");
        }
        const QByteArray p = QByteArray::number(front.port());
        // localhost stays valid on either address family, while an address without its port is
        // refused as it is for IPv4.
        const QList<std::pair<QByteArray, int>> cases{
            {"[::1]:" + p, 204}, {"localhost:" + p, 204}, {"127.0.0.1:" + p, 400}, {"[::1]", 400}};
        for (const auto &[hostName, status] : cases) {
            // The last argument is the address to connect to; the front is not listening on
            // 127.0.0.1.
            RawHttp client(front.port(), QHostAddress::LocalHost, QHostAddress::LocalHostIPv6);
            QVERIFY(client.connected());
            client.send("GET / HTTP/1.1\r\nHost: " + hostName + "\r\n\r\n");
            const auto reply = client.next();
            // The loop has no data rows to name a failure, so the host name is the message that
            // tells which entry went wrong.
            QVERIFY2(reply && reply->status == status, hostName.constData());
        }
    }

    void failuresInsideARequestAnswer500_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("logged"); // the reason in the one log line
        QTest::newRow("a handler throws") << QByteArray("/throws") << QStringLiteral("the disk is on fire");
        QTest::newRow("a handler throws what is no exception") << QByteArray("/throws-other")
                                                                << QStringLiteral("an unknown error");
        QTest::newRow("the body limit throws") << QByteArray("/sizing-throws") << QStringLiteral("cannot size it");
    }

    // Runs a front whose handlers throw on chosen paths, and checks the reply, the log line, the
    // close and that the front still works.
    void failuresInsideARequestAnswer500()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, logged);
        devserver::HttpHandlers handlers;
        // Called with the head, before the body is read, so this failure happens earlier than
        // those in dispatch and needs catching at a different point.
        handlers.bodyLimit = [](const devserver::HttpRequest &head) {
            if (head.path == QLatin1String("/sizing-throws")) {
                throw std::runtime_error("cannot size it");
            }
            return devserver::BodyAllowance(1024);
        };
        handlers.dispatch = [](const devserver::HttpRequest &request) {
            if (request.path == QLatin1String("/throws")) {
                throw std::runtime_error("the disk is on fire");
            }
            if (request.path == QLatin1String("/throws-other")) {
                // An int does not derive from std::exception, so a handler for that type alone
                // would let it through. There is no message to log either, hence the fixed text in
                // the row.
                throw 7;
            }
            return devserver::HttpReply::json({{"fine", true}});
        };
        devserver::HttpFront front(_defaults, handlers);
        QVERIFY(front.listen(QHostAddress::LocalHost, 0));
        // Anchored at both ends, so the whole line must match and nothing may follow the reason.
        // The reason is escaped to be matched as plain text.
        const QRegularExpression line(QStringLiteral("^quorvel-devserver: a request from 127\\.0\\.0\\.1 failed: %1$")
                                          .arg(QRegularExpression::escape(logged)));
        // This takes the first matching line and fails the case if none comes. Any further match
        // is no longer ignored and reaches failOnWarning() on the next line.
        QTest::ignoreMessage(QtWarningMsg, line);
        QTest::failOnWarning(line); // logged once, not twice

        // A request pipelined behind the failing one is not read: the connection ends with the 500.
        RawHttp client(front.port());
        // Both requests go out in one write, so the second is already on its way to the server
        // when the first one fails.
        client.send(rawRequest(front.port(), "POST", path, "{}", kJson) + rawRequest(front.port(), "GET", "/fine"));
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 500);
        QCOMPARE(reply->json().value("error").toString(), kFailed);
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.closedByServer());
        // Even a correct reply to /fine would be wrong here, because the 500 announced the close.
        QVERIFY2(client.pending().isEmpty(), client.pending().constData());

        // The server goes on.
        RawHttp next(front.port());
        next.send(rawRequest(front.port(), "GET", "/fine"));
        const auto fine = next.next();
        QVERIFY(fine);
        QCOMPARE(fine->status, 200);
    }

    // Each row removes one table that its request needs at a different step, so that the store
    // fails at three different points of the request.
    void storeFailuresAnswer500_data()
    {
        QTest::addColumn<QString>("table"); // taken away while the request is read
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // The body's size is checked against the session and the space used before the body is read.
        QTest::newRow("the session, sizing a body") << QStringLiteral("tokens") << QByteArray("POST")
                                                    << QByteArray("/api/mail/drafts") << QByteArray("{}");
        QTest::newRow("the space used, sizing an upload") << QStringLiteral("large_attachments") << QByteArray("POST")
                                                          << QByteArray("/api/mail/large-attachments")
                                                          << QByteArray(2000, 'u');
        QTest::newRow("the accounts, in a handler") << QStringLiteral("accounts") << QByteArray("POST")
                                                    << QByteArray("/api/auth/salt") << kSaltBody;
    }

    // Renames a table behind the running server's back, sends one request, renames it back and
    // then checks what the server replied.
    void storeFailuresAnswer500()
    {
        QFETCH(QString, table);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        // Must come before the rename: making the account and its session needs the very tables
        // that are about to go.
        const QString token = sessionToken();
        // Returns whether both the open and the rename worked. It uses a connection of its own
        // under its own name, so the server's connection to the same file is not replaced.
        const auto alter = [this](const QString &from, const QString &to) {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("beside"));
            db.setDatabaseName(QDir(_fixture->server().dataDir()).filePath(QStringLiteral("devserver.db")));
            // Table names cannot be bound as SQL parameters, so they are put into the text; they
            // come from the fixed rows above. The query is a temporary and is gone before the
            // database is closed.
            bool done = db.open() && QSqlQuery(db).exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
            db.close();
            // Drops the last handle to the connection. QSqlDatabase warns that a connection is
            // still in use if it is removed while a handle exists.
            db = {};
            QSqlDatabase::removeDatabase(QStringLiteral("beside"));
            return done;
        };
        // Renaming keeps the rows, so the account and session are there again once the name is
        // restored.
        QVERIFY(alter(table, table + QStringLiteral("_away")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^quorvel-devserver: a request from 127\\.0\\.0\\.1 "
                                                               "failed: .*no such table: %1")
                                                    .arg(table)));
        RawHttp client(port());
        client.send(rawRequest(port(), method, path, body,
                               {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}}));
        const auto reply = client.next();
        // Done before any check of the reply. QVERIFY and QCOMPARE leave the function when they
        // fail, and the table would then stay missing for all later cases.
        QVERIFY(alter(table + QStringLiteral("_away"), table));
        QVERIFY(reply);
        QCOMPARE(reply->status, 500);
        QCOMPARE(reply->json().value("error").toString(), kFailed);
        QVERIFY(client.closedByServer());
        QVERIFY(othersAreServed());
    }

    // Each row sets one deadline to 500 ms and the other two to 60 s, so a 408 within the wait can
    // only come from the one that row is about.
    void requestsThatDripAreCutAtTheirDeadline_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("drip"); // one byte of it every few milliseconds, each well inside the idle time
        QTest::addColumn<int>("headerTimeoutMs");
        QTest::addColumn<int>("requestTimeoutMs");
        QTest::addColumn<int>("uploadTimeoutMs");
        const int shortMs = 500;
        const int longMs = 60000;
        const QByteArray salt = "POST /api/auth/salt HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n";
        // The drip spells a whole 11-byte header line over and over, so the head stays well formed
        // but never reaches its blank line.
        QTest::newRow("a head") << salt << QByteArray("X-Drip: 1\r\n") << shortMs << longMs << longMs;
        QTest::newRow("blank lines before a request")
            << QByteArray() << QByteArray("\r\n") << shortMs << longMs << longMs;
        // At one byte every 20 ms, 10000 bytes would take 200 s, so the body cannot complete
        // before the deadline.
        QTest::newRow("a body") << salt + "Content-Length: 10000\r\n\r\n" << QByteArray("{") << longMs << shortMs
                                << longMs;
        // Needs a session, since without one the route refuses a large body at once instead of
        // timing it.
        QTest::newRow("a large upload") << "POST /api/mail/large-attachments HTTP/1.1\r\n" + host()
                                               + "Authorization: Bearer " + sessionToken().toUtf8()
                                               + "\r\nContent-Length: 100000\r\n\r\n"
                                        << QByteArray("u") << longMs << longMs << shortMs;
    }

    // Sends the row's start, then single bytes at a steady pace, and checks that the total time is
    // what ends the request.
    void requestsThatDripAreCutAtTheirDeadline()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, drip);
        QFETCH(int, headerTimeoutMs);
        QFETCH(int, requestTimeoutMs);
        QFETCH(int, uploadTimeoutMs);
        devserver::HttpServerLimits limits = _defaults;
        // A byte comes every 20 ms and this allows 300 ms, so the idle time-out starts over again
        // and again and does not end the request.
        limits.idleTimeoutMs = 300;
        limits.keepAliveTimeoutMs = 300;
        limits.headerTimeoutMs = headerTimeoutMs;
        limits.requestTimeoutMs = requestTimeoutMs;
        limits.uploadTimeoutMs = uploadTimeoutMs;
        _fixture->server().setHttpLimits(limits);

        RawHttp client(port());
        client.send(start);
        qsizetype sent = 0;
        QTimer dripping;
        // Walks through the drip and starts again at its end: for 11 bytes the positions run 0 to
        // 10 and then 0 again.
        connect(&dripping, &QTimer::timeout, this, [&] { client.send(drip.mid(sent++ % drip.size(), 1)); });
        dripping.start(20);
        QElapsedTimer timer;
        timer.start();
        const auto reply = client.next(3s);
        // No more bytes may be written once the reply is here, as the server is closing the
        // connection.
        dripping.stop();
        QVERIFY(reply);
        QCOMPARE(reply->status, 408);
        QVERIFY(client.closedByServer());
        // The limit of 400 ms lies between the idle time of 300 and the deadline of 500. A cut by
        // the idle time-out would fall below it, while a deadline measured slightly early still
        // passes.
        QVERIFY2(timer.elapsed() >= 400, qPrintable(QString::number(timer.elapsed())));
    }

    void blankLinesBetweenRequestsCountAgainstTheHead_data()
    {
        QTest::addColumn<int>("blankLines");
        QTest::addColumn<int>("status");
        QTest::newRow("a few") << 3 << 200;
        // Each blank line is two bytes, so half the limit plus one just passes it: a limit of 300
        // would give 151 lines, or 302 bytes.
        QTest::newRow("past the head limit") << int(_defaults.request.maxHeaderBytes / 2 + 1) << 431;
    }

    // The blank lines come after a completed request, so the count must start at the end of one
    // request and not at the first byte of the next request line.
    void blankLinesBetweenRequestsCountAgainstTheHead()
    {
        QFETCH(int, blankLines);
        QFETCH(int, status);
        RawHttp client(port());
        client.send(saltRequest());
        QCOMPARE(client.next()->status, 200);
        client.send(QByteArray("\r\n").repeated(blankLines) + saltRequest());
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        if (status == 200) {
            client.send(saltRequest()); // still open
            QCOMPARE(client.next()->status, 200);
        } else {
            QVERIFY(client.closedByServer());
        }
    }

    // Three ways for a head to be too large: one long request line, answered 414, and one long
    // header or very many short ones, answered 431.
    void headerLimits_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("request line of 1 MB")
            << rawRequest(port(), "GET", "/api/auth/me?x=" + QByteArray(1024 * 1024, 'a')) << 414;
        QTest::newRow("one header of 100 kB")
            << rawRequest(port(), "GET", "/api/auth/me", {}, {{"X-Big", QByteArray(100 * 1024, 'a')}}) << 431;
        QList<std::pair<QByteArray, QByteArray>> many;
        // Each line is about ten bytes, some 11 kB in all, against 100 kB in the row before.
        for (int i = 0; i < 1000; ++i) {
            many.append({"X-H" + QByteArray::number(i), "v"});
        }
        QTest::newRow("a thousand headers") << rawRequest(port(), "GET", "/api/auth/me", {}, many) << 431;
    }

    void headerLimits()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        RawHttp client(port());
        client.send(request);
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        // The connection cannot be kept: part of the oversized head may still be on its way and
        // would be read as a new request.
        QVERIFY(client.closedByServer());
    }

    // Each row is a head whose body could be measured in more than one way, or a length written in
    // a form that readers treat differently.
    void smugglingShapesAreAnsweredOnceThenClosed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        const QByteArray start = "POST /api/auth/salt HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\n";
        // By the length the body is 4 bytes and leaves one line feed over; by the chunks it is
        // empty and everything is used up.
        QTest::newRow("length and chunked") << start + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 400;
        QTest::newRow("chunked and length") << start + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n" << 400;
        // With a length of 5 the body would swallow the first bytes, GET /, of the request sent
        // behind it; with 0 that request would stand on its own.
        QTest::newRow("two lengths") << start + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n" << 400;
        // A reader that stops at the first character that is no digit would take this as 4.
        QTest::newRow("bad chunk size") << start + "Transfer-Encoding: chunked\r\n\r\n4g\r\nabcd\r\n0\r\n\r\n" << 400;
        // The chunk is one byte long, so a line end must follow the a, and b stands in its place.
        QTest::newRow("chunk without its line end") << start + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n" << 400;
        // Answered 501 and not 400: the header is well formed but names a coding the server does
        // not know.
        QTest::newRow("obfuscated coding") << start + "Transfer-Encoding: xchunked\r\n\r\n" << 501;
        // The line begins with a space. One reader joins it to X-A, another takes it for a
        // Content-Length of its own.
        QTest::newRow("folded length") << start + "X-A: b\r\n Content-Length: 5\r\n\r\n" << 400;
        QTest::newRow("length with space before the colon") << start + "Content-Length : 5\r\n\r\n" << 400;
        // Past a large header block the rest is still the same request, never a new one.
        QTest::newRow("headers past the limit") << start + "X-Pad: " + QByteArray(200 * 1024, 'p') + "\r\n\r\n" << 431;
    }

    void smugglingShapesAreAnsweredOnceThenClosed()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        RawHttp client(port());
        // What follows would be a second request to a reader that framed the first one differently.
        client.send(head + "GET /api/auth/me HTTP/1.1\r\n" + host() + "\r\n");
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QVERIFY(client.closedByServer());
        // One reply has been taken already, so a further status line in the buffer would mean that
        // the trailing GET was answered.
        QVERIFY2(!client.pending().contains("HTTP/1.1"), client.pending().constData());
    }

    // Floods the server from one address and checks that neither a client at another address nor a
    // newcomer at the same one is shut out.
    void connectionCapsKeepOthersServed()
    {
        devserver::HttpServerLimits limits = _defaults;
        // The cap for one peer is below the total, so a single address cannot fill the server: 10
        // places stay free for others.
        limits.maxConnections = 40;
        limits.maxConnectionsPerPeer = 30;
        _fixture->server().setHttpLimits(limits);

        // Another peer (a second loopback address) holds one connection mid-request.
        RawHttp neighbour(port(), QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(neighbour.connected());
        // The head is left unfinished on purpose, which makes this connection look no busier than
        // those of the flood.
        neighbour.send("POST /api/auth/salt HTTP/1.1\r\n" + host());

        // One peer opens far more idle connections than it may hold.
        std::vector<std::unique_ptr<RawHttp>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<RawHttp>(port()));
            idle.back()->send("GET /api/auth/me HTTP/1.1\r\n");
        }
        // 30 from the flooding address and the neighbour's one make 31.
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() <= 31; }));
        // This probe comes from the flooding address itself, so reaching the cap must not mean
        // that its new connections are refused.
        QVERIFY(othersAreServed());
        // The other peer was not pushed out by the flood.
        neighbour.send("Content-Type: application/json\r\nContent-Length: " + QByteArray::number(kSaltBody.size())
                       + "\r\n\r\n" + kSaltBody);
        const auto reply = neighbour.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QVERIFY(_fixture->server().connectionCount() <= limits.maxConnections);
    }

    // Checks which connection has to go when the total is passed. The drippers are both older and
    // more recently active than the worker, so choosing by the last byte alone would pick the
    // worker.
    void evictionTakesTheConnectionDoingLeast()
    {
        devserver::HttpServerLimits limits = _defaults;
        limits.maxConnections = 6;
        _fixture->server().setHttpLimits(limits);
        // Connections left from the case before would take up some of the six places and bring the
        // eviction too early.
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() == 0; }));

        // Four clients that opened first and have sent a few bytes of a head...
        std::vector<std::unique_ptr<RawHttp>> drippers;
        for (int i = 0; i < 4; ++i) {
            drippers.push_back(std::make_unique<RawHttp>(port()));
            drippers.back()->send("GET /api/auth/me HTTP/1.1\r\n");
        }
        // ...one that asks and reads its answer, then waits quietly on its kept-alive connection...
        RawHttp worker(port());
        worker.send(saltRequest());
        QCOMPARE(worker.next()->status, 200);
        // ...and the first four each drip one more byte, so their last byte is the latest.
        for (auto &dripper : drippers) {
            dripper->send("X");
        }
        QCoreApplication::processEvents(); // the server, in this process, reads them
        // Four drippers and the worker: still one below the limit, so nothing may have been closed
        // yet.
        QCOMPARE(_fixture->server().connectionCount(), 5);

        // Two newcomers reach the limit and pass it: one of the drippers makes room, never the worker.
        RawHttp first(port());
        // The seventh connection for six places, so exactly one has to go.
        RawHttp second(port());
        const auto closed = [&] {
            return std::count_if(drippers.cbegin(), drippers.cend(), [](const auto &d) { return !d->connected(); });
        };
        QVERIFY(test::waitUntil([&] { return closed() == 1; }));
        QVERIFY(worker.connected());
        worker.send(saltRequest());
        const auto reply = worker.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        // Being let in is not enough; both newcomers must get an answer too.
        for (RawHttp *newcomer : {&first, &second}) {
            newcomer->send(saltRequest());
            QCOMPARE(newcomer->next()->status, 200);
        }
    }
};

// Creates a QCoreApplication, whose event loop the sockets and timers depend on, and needs no
// display.
QTEST_GUILESS_MAIN(TestHttpFront)
#include "test_http_front.moc"

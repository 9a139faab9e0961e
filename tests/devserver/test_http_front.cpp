// The server's HTTP side under clients that misbehave on purpose, over real sockets: bodies refused by their
// declared length, slow and idle connections closed, header limits, smuggling shapes answered once and closed,
// connection caps that keep others served, and a download the client stops reading cut at the idle time-out.

#include "tests/devserver/raw_http.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;
using test::RawHttp;
using test::rawRequest;

namespace {

const QByteArray kSaltBody = R"({"address":"alice@quorvel.test"})";
const QList<std::pair<QByteArray, QByteArray>> kJson{{"Content-Type", "application/json"}};

QByteArray saltRequest()
{
    return rawRequest("POST", "/api/auth/salt", kSaltBody, kJson);
}

} // namespace

class TestHttpFront : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    devserver::HttpServerLimits _defaults;

    quint16 port() { return _fixture->server().port(); }

    /// A normal request on a fresh connection is answered.
    bool othersAreServed()
    {
        RawHttp other(port());
        other.send(saltRequest());
        const auto reply = other.next();
        return reply && reply->status == 200;
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<test::DevServerFixture>();
    }

    void init() { _fixture->server().setHttpLimits(_defaults); }

    void keepAlivePipeliningAndChunkedBodies()
    {
        RawHttp client(port());
        const QByteArray chunked = "POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"add\r\n"
                                   + QByteArray::number(kSaltBody.size() - 5, 16) + "\r\n" + kSaltBody.mid(5)
                                   + "\r\n0\r\n\r\n";
        client.send(saltRequest() + chunked + saltRequest());
        for (int i = 0; i < 3; ++i) {
            const auto reply = client.next();
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
            QVERIFY(reply->json().contains("passphraseSalt"));
            QCOMPARE(reply->header("x-content-type-options"), QByteArray("nosniff"));
        }
        QVERIFY(client.connected());

        // A client that asks before sending its body is told to go on.
        client.send("POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + QByteArray::number(kSaltBody.size()) + "\r\n\r\n");
        const auto goOn = client.next();
        QVERIFY(goOn);
        QCOMPARE(goOn->status, 100);
        client.send(kSaltBody);
        QCOMPARE(client.next()->status, 200);
    }

    void oversizeBodyIsRefusedBeforeItIsRead()
    {
        QElapsedTimer timer;
        timer.start();
        // 300 MB declared, a few kB sent: the answer comes at once and the connection ends.
        RawHttp client(port());
        client.send("POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: 300000000\r\n\r\n" + QByteArray(4096, 'a'));
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 413);
        QCOMPARE(reply->json().value("error").toString(), QStringLiteral("The request is too large."));
        QCOMPARE(reply->header("connection"), QByteArray("close"));
        QVERIFY(client.closedByServer());
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        // Four at once, each sending 2 MB of its body anyway: each is refused, and the rest of what it sends is drained.
        std::vector<std::unique_ptr<RawHttp>> senders;
        for (int i = 0; i < 4; ++i) {
            senders.push_back(std::make_unique<RawHttp>(port()));
            senders.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 300000000\r\n\r\n" + QByteArray(2 * 1024 * 1024, 'a'));
        }
        for (auto &sender : senders) {
            const auto refused = sender->next();
            QVERIFY(refused);
            QCOMPARE(refused->status, 413);
            QVERIFY(sender->closedByServer());
        }
        // A session-less request to a session route is kept small too, whatever route it names.
        RawHttp stranger(port());
        stranger.send("POST /api/mail/large-attachments HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n");
        QCOMPARE(stranger.next()->status, 413);
        QVERIFY(othersAreServed());
    }

    void uploadsWithASessionMayBeLarge()
    {
        const auto account = _fixture->addAccount(QStringLiteral("uploader@quorvel.test"));
        const QString token = _fixture->sessionToken(account);
        RawHttp client(port());
        const QByteArray bytes(3 * 1024 * 1024, 'z');
        client.send(rawRequest("POST", "/api/mail/large-attachments", bytes,
                               {{"Authorization", "Bearer " + token.toUtf8()}, {"X-Filename", "big.bin"}}));
        const auto reply = client.next(30s);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json().value("sizeBytes").toInteger(), bytes.size());
    }

    void slowAndIdleConnectionsAreClosed()
    {
        devserver::HttpServerLimits limits = _defaults;
        limits.headerTimeoutMs = 300;
        limits.idleTimeoutMs = 300;
        limits.keepAliveTimeoutMs = 300;
        _fixture->server().setHttpLimits(limits);

        // A head that never ends.
        RawHttp slowHead(port());
        slowHead.send("POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nX-Slow: ");
        // A body that stalls.
        RawHttp slowBody(port());
        slowBody.send("POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"addr");
        // A connection that says nothing, and one that goes quiet after a reply.
        RawHttp silent(port());
        RawHttp idle(port());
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
        QVERIFY(idle.pending().isEmpty());
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() == 0; }, 5s));
    }

    void stalledDownloadsAreCut()
    {
        // More than loopback's socket buffers hold, so a client that stops reading leaves the server waiting.
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("quorvel-linux-v9.9.9-x64.tar.gz"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(24 * 1024 * 1024, 'q')) > 0);
        file.close();
        _fixture->server().downloads().publish(archive, QStringLiteral("9.9.9"));
        devserver::HttpServerLimits limits = _defaults;
        limits.idleTimeoutMs = 300;
        _fixture->server().setHttpLimits(limits);

        QTcpSocket reader;
        reader.setReadBufferSize(4096); // takes a few bytes, then reads no more
        reader.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(reader.waitForConnected(5000));
        reader.write(rawRequest("GET", "/downloads/quorvel-linux-v9.9.9-x64.tar.gz"));
        QVERIFY(test::waitUntil([&] { return reader.bytesAvailable() > 0; }, 5s));
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() == 0; }, 5s));
        QVERIFY(othersAreServed());
    }

    void headerLimits_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("request line of 1 MB") << rawRequest("GET", "/api/auth/me?x=" + QByteArray(1024 * 1024, 'a')) << 414;
        QTest::newRow("one header of 100 kB") << rawRequest("GET", "/api/auth/me", {}, {{"X-Big", QByteArray(100 * 1024, 'a')}})
                                              << 431;
        QList<std::pair<QByteArray, QByteArray>> many;
        for (int i = 0; i < 1000; ++i) {
            many.append({"X-H" + QByteArray::number(i), "v"});
        }
        QTest::newRow("a thousand headers") << rawRequest("GET", "/api/auth/me", {}, many) << 431;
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
        QVERIFY(client.closedByServer());
    }

    void smugglingShapesAreAnsweredOnceThenClosed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        const QByteArray start = "POST /api/auth/salt HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
        QTest::newRow("length and chunked") << start + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 400;
        QTest::newRow("chunked and length") << start + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n" << 400;
        QTest::newRow("two lengths") << start + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n" << 400;
        QTest::newRow("bad chunk size") << start + "Transfer-Encoding: chunked\r\n\r\n4g\r\nabcd\r\n0\r\n\r\n" << 400;
        QTest::newRow("chunk without its line end") << start + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n" << 400;
        QTest::newRow("obfuscated coding") << start + "Transfer-Encoding: xchunked\r\n\r\n" << 501;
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
        client.send(head + "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto reply = client.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        QVERIFY(client.closedByServer());
        QVERIFY2(!client.pending().contains("HTTP/1.1"), client.pending().constData());
    }

    void connectionCapsKeepOthersServed()
    {
        devserver::HttpServerLimits limits = _defaults;
        limits.maxConnections = 40;
        limits.maxConnectionsPerPeer = 30;
        _fixture->server().setHttpLimits(limits);

        // Another peer (a second loopback address) holds one connection mid-request.
        RawHttp neighbour(port(), QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(neighbour.connected());
        neighbour.send("POST /api/auth/salt HTTP/1.1\r\nHost: x\r\n");

        // One peer opens far more idle connections than it may hold.
        std::vector<std::unique_ptr<RawHttp>> idle;
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<RawHttp>(port()));
            idle.back()->send("GET /api/auth/me HTTP/1.1\r\n");
        }
        QVERIFY(test::waitUntil([this] { return _fixture->server().connectionCount() <= 31; }));
        QVERIFY(othersAreServed());
        // The other peer was not pushed out by the flood.
        neighbour.send("Content-Type: application/json\r\nContent-Length: " + QByteArray::number(kSaltBody.size())
                       + "\r\n\r\n" + kSaltBody);
        const auto reply = neighbour.next();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QVERIFY(_fixture->server().connectionCount() <= limits.maxConnections);
    }
};

QTEST_GUILESS_MAIN(TestHttpFront)
#include "test_http_front.moc"

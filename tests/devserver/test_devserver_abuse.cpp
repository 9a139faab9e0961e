// What a stranger, or a signed-in user, could try against the routes: guessing second-factor codes and passphrases,
// filling the disk with sign-in channels, resubmitting, malformed fields, a full mailbox, and the file modes.

#include "devserver/totp.h"
#include "quorvel_crypto/src/bytes.h"
#include "tests/devserver/raw_http.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace quorvel;
using devserver::CreatedAccount;
using test::RawHttp;
using test::RawResponse;

namespace {

// From initTestCase() on, the server's clock starts at this fixed value, so waits and expiry do
// not depend on real time.
constexpr qint64 kBaseSeconds = 1741000000;
// A mask for permissions: any bit left after `&` means that someone besides the owner has access.
const QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                         | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one server, its two
// accounts and one clock. Limits and stored mail therefore carry over from test to test, so a test
// that runs into a wait must move the clock past it before the next one signs in.
class TestDevServerAbuse : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    CreatedAccount _alice;
    CreatedAccount _bob; // two-factor
    // Milliseconds, while totpCode() takes seconds, hence the divisions by 1000 below. The server
    // reads this through the lambda set in initTestCase(), so a change counts from the next
    // request.
    qint64 _nowMs = kBaseSeconds * 1000;

    devserver::DevServer &server() { return _fixture->server(); }

    // Sends one request on a connection of its own and waits for the reply. Content-Type goes out
    // only when there is a body and the type is not empty, which is how a test leaves the header
    // off. A missing reply throws, because the Qt Test macros return without a value and cannot be
    // used in a function that returns one.
    RawResponse call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                     const QString &token = {}, const QByteArray &contentType = "application/json",
                     const QList<std::pair<QByteArray, QByteArray>> &extra = {})
    {
        QList<std::pair<QByteArray, QByteArray>> headers = extra;
        if (!token.isEmpty()) {
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        }
        if (!body.isEmpty() && !contentType.isEmpty()) {
            headers.append({"Content-Type", contentType});
        }
        RawHttp client(server().port());
        client.send(test::rawRequest(server().port(), method, path, body, headers));
        const auto reply = client.next();
        if (!reply) {
            throw std::runtime_error("no reply from the development server");
        }
        return *reply;
    }

    RawResponse post(const QByteArray &path, const QJsonObject &body, const QString &token = {})
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }

    /// The pending token of a passphrase step for Bob.
    QString passphraseStep()
    {
        // Uses Bob's right key, so it adds no wrong passphrase. The token it returns is what
        // /api/auth/login/totp takes as its bearer token.
        const RawResponse login = post("/api/auth/login", {{"address", "bob@quorvel.test"}, {"authKey", _bob.authKey}});
        if (login.status != 200) {
            throw std::runtime_error("the passphrase step failed");
        }
        return login.json().value("token").toString();
    }

    // Moves the server's time without sleeping. Steps are chosen a little over the wait they must
    // outlast, such as 31000 for 30 seconds.
    void advance(qint64 ms) { _nowMs += ms; }

private slots:
    void initTestCase()
    {
        // Created under the loosest umask: the server's files must still be its own.
        const mode_t previous = ::umask(0);
        _fixture = std::make_unique<test::DevServerFixture>();
        // Alice is added while the umask is still 0, so what the server writes for her is covered
        // by the permission test too.
        _alice = _fixture->addAccount(QStringLiteral("alice@quorvel.test"));
        ::umask(previous);
        _bob = _fixture->addAccount(QStringLiteral("bob@quorvel.test"), true);
        server().setClock([this] { return _nowMs; });
    }

    void dataFolderIsOwnerOnly()
    {
        const QDir data(server().dataDir());
        QCOMPARE(QFileInfo(data.path()).permissions() & kOthers, QFileDevice::Permissions());
        const QStringList files = data.entryList(QStringList{QStringLiteral("devserver.db*")}, QDir::Files);
        // Without this check an empty listing would let the loop below pass with nothing examined.
        QVERIFY(files.size() >= 2); // the database and its write-ahead log at least
        for (const QString &name : files) {
            QVERIFY2(!(QFileInfo(data.filePath(name)).permissions() & kOthers), qPrintable(name));
        }
    }

    void wrongCodesAreLimitedAcrossSteps()
    {
        // Picks a code that is wrong for sure at the starting time: should the real one happen to
        // be "000000", "111111" is sent instead.
        const QString wrong = "000000" == devserver::totpCode(_bob.totpSecret, _nowMs / 1000) ? "111111" : "000000";
        // Three wrong codes in one step, two in the next: five in all, each an ordinary refusal.
        for (const int perStep : {3, 2}) {
            const QString step = passphraseStep();
            for (int i = 0; i < perStep; ++i) {
                QCOMPARE(post("/api/auth/login/totp", {{"code", wrong}}, step).status, 401);
            }
        }
        // A fresh step does not start over: even the right code waits now.
        const QString step = passphraseStep();
        // The right code is sent on purpose. A 429 shows that the wait holds whatever the code is,
        // so a guesser learns nothing from answers given during it.
        const RawResponse held = post("/api/auth/login/totp", {{"code", devserver::totpCode(_bob.totpSecret, _nowMs / 1000)}}, step);
        QCOMPARE(held.status, 429);
        QCOMPARE(held.header("retry-after"), QByteArray("30"));
        QCOMPARE(held.json().value("error").toString(), QStringLiteral("Too many wrong codes. Try again in 30 seconds."));

        // After the wait one more wrong code doubles it.
        advance(31000);
        // 31 seconds have passed, one more than the wait, so this code is judged again and gets
        // 401. That refusal starts the 60-second wait, which the same code meets at once in the
        // next line.
        QCOMPARE(post("/api/auth/login/totp", {{"code", wrong}}, step).status, 401);
        QCOMPARE(post("/api/auth/login/totp", {{"code", wrong}}, step).header("retry-after"), QByteArray("60"));

        // The right code once the wait is over signs in, and clears the count.
        advance(61000);
        // The code is computed anew because it depends on the time, and the clock has moved 31 +
        // 61 = 92 seconds since the first one. The step's token is still the one from before both
        // waits.
        const RawResponse done =
            post("/api/auth/login/totp", {{"code", devserver::totpCode(_bob.totpSecret, _nowMs / 1000)}}, step);
        QCOMPARE(done.status, 200);
        advance(60000);
        QCOMPARE(post("/api/auth/login/totp", {{"code", wrong}}, passphraseStep()).status, 401);
    }

    void wrongPassphrasesAreLimitedPerAccountAndPerPeer()
    {
        // Well-formed Base64 of 32 bytes, so it is refused as a wrong key with 401 and not as a
        // malformed field with 400.
        const QString wrongKey = crypto::toBase64(crypto::randomBytes(32));
        // Passphrases allow ten wrong tries, against five for codes. The eleventh try is held even
        // though it carries the right key.
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(post("/api/auth/login", {{"address", "alice@quorvel.test"}, {"authKey", wrongKey}}).status, 401);
        }
        const RawResponse held = post("/api/auth/login", {{"address", "alice@quorvel.test"}, {"authKey", _alice.authKey}});
        QCOMPARE(held.status, 429);
        QCOMPARE(held.header("retry-after"), QByteArray("30"));
        // Another account from the same peer is not held by Alice's count...
        QCOMPARE(post("/api/auth/login", {{"address", "bob@quorvel.test"}, {"authKey", _bob.authKey}}).status, 200);
        advance(31000);
        QCOMPARE(post("/api/auth/login", {{"address", "alice@quorvel.test"}, {"authKey", _alice.authKey}}).status, 200);

        // ...but a peer that tries many addresses is held whatever the address.
        for (int i = 0; i < 40; ++i) {
            // Each guess names a different address, so no single account gathers a count and only
            // the one kept for the peer can cause the 429 below. Alice's right key is used there
            // because her own wait is already over, as the 200 above shows.
            const QString address = QStringLiteral("guess%1@quorvel.test").arg(i);
            QCOMPARE(post("/api/auth/login", {{"address", address}, {"authKey", wrongKey}}).status, 401);
        }
        const RawResponse peerHeld = post("/api/auth/login", {{"address", "alice@quorvel.test"}, {"authKey", _alice.authKey}});
        QCOMPARE(peerHeld.status, 429);
        // Only the presence of a wait is checked, not its length; the 20 minutes that follow must
        // be longer than it.
        QVERIFY(peerHeld.header("retry-after").toInt() >= 1);
        advance(20 * 60000);
        QCOMPARE(post("/api/auth/login", {{"address", "alice@quorvel.test"}, {"authKey", _alice.authKey}}).status, 200);
    }

    void signInChannelsAreBoundedAndExpire()
    {
        const QJsonObject body{{"browserPublicKey", crypto::toBase64(crypto::randomBytes(32))}};
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        // The origin is 8 + 5000 + 5 = 5013 characters, far over the limit of 256, and is refused
        // outright instead of being cut like the user agent below.
        const RawResponse longOrigin = call("POST", "/api/auth/scan/channel", json, {}, "application/json",
                                            {{"Origin", "https://" + QByteArray(5000, 'o') + ".test"}});
        QCOMPARE(longOrigin.status, 400);
        QCOMPARE(longOrigin.json().value("error").toString(),
                 QStringLiteral("The origin is too long (at most 256 characters)."));

        // A long user agent is kept cut, not whole.
        const RawResponse opened = call("POST", "/api/auth/scan/channel", json, {}, "application/json",
                                        {{"User-Agent", QByteArray(20000, 'u')}});
        QCOMPARE(opened.status, 200);
        const QString id = opened.json().value("channelId").toString();
        // Read from the store because what matters is the stored length: 512 of the 20000
        // characters sent.
        QCOMPARE(server().store().scanChannels().byId(id)->userAgent.size(), 512);

        // Expired channels are deleted once they are well past their end.
        advance(5 * 60000);
        // Five minutes after opening, the channel still exists and reports its end, so a waiting
        // browser gets "expired" and not an unknown channel. Ten minutes later, 15 in all, it is
        // gone and the same request gives 404.
        QCOMPARE(call("GET", "/api/auth/scan/channel/" + id.toLatin1()).json().value("state").toString(),
                 QStringLiteral("expired"));
        advance(10 * 60000);
        QCOMPARE(call("POST", "/api/auth/scan/channel", json).status, 200);
        QVERIFY(!server().store().scanChannels().byId(id));
        QCOMPARE(call("GET", "/api/auth/scan/channel/" + id.toLatin1()).status, 404);

        // Opening channels in a burst is held after a few dozen.
        int opened30 = 0;
        RawResponse last;
        // The assignment inside the condition keeps the latest reply, and the loop stops at the
        // first one that is not 200. If the 31st request were refused, `opened30` would end at 30
        // and `last` would hold that 429.
        for (int i = 0; i < 40 && (last = call("POST", "/api/auth/scan/channel", json)).status == 200; ++i) {
            ++opened30;
        }
        QCOMPARE(last.status, 429);
        QVERIFY(!last.header("retry-after").isEmpty());
        QVERIFY(opened30 < 40);
        // Bounds what a burst can leave in the store, whatever number of requests was let through.
        QVERIFY(server().store().scanChannels().count() <= 32);
        advance(10 * 60000);
        QCOMPARE(call("POST", "/api/auth/scan/channel", json).status, 200);
    }

    void submissionRetriesGetTheFirstAnswer()
    {
        const QString token = _fixture->sessionToken(_alice);
        // Builds the same message under the fixed id "retry-1"; only the sealed body and the
        // sender vary. Filler bytes will do for the sealed parts, since the server takes them
        // without opening them.
        const auto submission = [&](const QByteArray &bodyBlob, const QString &from = QStringLiteral("alice@quorvel.test")) {
            const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: bob@quorvel.test\r\nSubject: once\r\n\r\nOnce.\r\n";
            return QJsonObject{{"raw", crypto::toBase64(raw)},
                               {"from", from},
                               {"to", QJsonArray{"bob@quorvel.test"}},
                               {"sentCopy", QJsonObject{{"id", "retry-1"},
                                                        {"sealedKey", crypto::toBase64(QByteArray(92, 'k'))},
                                                        {"headerBlob", crypto::toBase64(QByteArray(40, 'h'))},
                                                        {"bodyBlob", crypto::toBase64(bodyBlob)}}}};
        };
        const RawResponse first = post("/api/submit", submission("body"), token);
        QCOMPARE(first.status, 200);
        const RawResponse again = post("/api/submit", submission("body"), token);
        QCOMPARE(again.status, 200);
        // Compares the whole body, so a retry must get the first answer byte for byte and not
        // merely another success.
        QCOMPARE(again.body, first.body);
        // Delivered once, not twice.
        const auto bobInbox = server().store().mail().listMessages(_bob.id, QStringLiteral("inbox"), 10, std::nullopt);
        // Counts everything in Bob's inbox, so a test placed earlier that delivers mail to him
        // would break this. The limit of 10 leaves room for a duplicate to show up.
        QCOMPARE(bobInbox.size(), 1);

        // Same id and sender but another sealed body, so this is not a retry. Answering it with
        // the first result would hide that the new content was not kept.
        const RawResponse changed = post("/api/submit", submission("other body"), token);
        QCOMPARE(changed.status, 409);
        QCOMPARE(changed.json().value("error").toString(), QStringLiteral("A message with this id already exists."));
        // Another account under the same id is a conflict too, never the first account's answer.
        QCOMPARE(post("/api/submit", submission("body", QStringLiteral("bob@quorvel.test")), _fixture->sessionToken(_bob)).status,
                 409);
    }

    // Each row is one request with the status and exact error text it must get. The rows cover
    // refusals for the field's format, the content type and an unknown channel.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // The JSON is put together by hand and the key is not escaped, so a row must not use
        // quotes or backslashes in it.
        const auto login = [](const QByteArray &authKey) {
            return "{\"address\":\"alice@quorvel.test\",\"authKey\":\"" + authKey + "\"}";
        };
        const QString notBase64 = QStringLiteral("The field \"authKey\" must be Base64 text.");
        // One Base64 character carries 6 bits, less than a single byte.
        QTest::newRow("base64 of one character") << QByteArray("POST") << QByteArray("/api/auth/login") << login("Y")
                                                 << QByteArray("application/json") << 400 << notBase64;
        // "YQ==" is the letter "a"; without the two padding characters the length is no longer a
        // multiple of four.
        QTest::newRow("base64 without padding") << QByteArray("POST") << QByteArray("/api/auth/login") << login("YQ")
                                                << QByteArray("application/json") << 400 << notBase64;
        // "R" is 17, binary 010001, but only its top two bits belong to the byte. The other four
        // must be zero, as in "YQ==", or several texts would stand for the same bytes.
        QTest::newRow("base64 with stray bits") << QByteArray("POST") << QByteArray("/api/auth/login") << login("YR==")
                                                << QByteArray("application/json") << 400 << notBase64;
        // Without the space this would be the valid "YWJj", which is "abc". A decoder that skips
        // unknown characters would accept it.
        QTest::newRow("base64 with a space") << QByteArray("POST") << QByteArray("/api/auth/login") << login("YW Jj")
                                             << QByteArray("application/json") << 400 << notBase64;
        // "-" and "_" replace "+" and "/" in the URL alphabet, which this field does not take.
        QTest::newRow("base64url alphabet") << QByteArray("POST") << QByteArray("/api/auth/login") << login("-_-_")
                                            << QByteArray("application/json") << 400 << notBase64;
        // C++ turns \t into a real tab byte here, and JSON allows a tab inside a string only in
        // escaped form.
        QTest::newRow("raw control character in a string")
            << QByteArray("POST") << QByteArray("/api/auth/salt") << QByteArray("{\"address\":\"a\tb@quorvel.test\"}")
            << QByteArray("application/json") << 400
            << QStringLiteral("Text in the request must not hold raw control characters.");
        // The body itself is valid JSON, so the content type alone causes the 415.
        QTest::newRow("plain text body") << QByteArray("POST") << QByteArray("/api/auth/salt")
                                         << QByteArray("{\"address\":\"alice@quorvel.test\"}") << QByteArray("text/plain")
                                         << 415 << QStringLiteral("The request body must be JSON, sent as application/json.");
        QTest::newRow("no content type") << QByteArray("POST") << QByteArray("/api/auth/salt")
                                         << QByteArray("{\"address\":\"alice@quorvel.test\"}") << QByteArray() << 415
                                         << QStringLiteral("The request body must be JSON, sent as application/json.");
        // The path names no channel that exists. With an empty body, call() sends no Content-Type
        // either, so the 404 comes from the lookup and not from a body check.
        QTest::newRow("rejecting an unknown channel")
            << QByteArray("POST") << QByteArray("/api/auth/scan/channel/garbage/reject") << QByteArray() << QByteArray()
            << 404 << QStringLiteral("This sign-in request is not known.");
    }

    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Runs once for every row, so the nine rows move the clock nine hours. The session token
        // is fetched after the jump and is therefore fresh for each row.
        advance(3600000); // clear of any wait the sign-in tests left
        const RawResponse reply = call(method, path, body, _fixture->sessionToken(_alice), contentType);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json().value("error").toString(), error);
    }

    void quotaIsEnforced()
    {
        devserver::NewAccount small;
        small.address = QStringLiteral("small@quorvel.test");
        small.passphrase = QStringLiteral("small box");
        // 1 MiB is 1048576 bytes. One draft body of 600 * 1024 = 614400 bytes fits, but two make
        // 1228800 and do not. The drafts have different ids so that the second cannot count as
        // replacing the first.
        small.quotaBytes = 1024 * 1024;
        const CreatedAccount account = server().addAccount(small);
        const QString token = _fixture->sessionToken(account);
        const auto draft = [&](const QString &id) {
            return QJsonObject{{"id", id},
                               {"sealedKey", crypto::toBase64(QByteArray(92, 'k'))},
                               {"headerBlob", crypto::toBase64(QByteArray(40, 'h'))},
                               {"bodyBlob", crypto::toBase64(QByteArray(600 * 1024, 'b'))}};
        };
        QCOMPARE(post("/api/mail/drafts", draft("d1"), token).status, 200);
        const RawResponse full = post("/api/mail/drafts", draft("d2"), token);
        QCOMPARE(full.status, 413);
        QCOMPARE(full.json().value("error").toString(), QStringLiteral("Your storage is full. Delete some mail to make room."));
        // An upload that cannot fit is refused from its declared length.
        const RawResponse upload = call("POST", "/api/mail/large-attachments", QByteArray(700 * 1024, 'u'), token,
                                        "application/octet-stream");
        QCOMPARE(upload.status, 413);
        // Checked after both refusals: neither may have pushed the account over its quota.
        QVERIFY(server().store().mail().usedBytes(account.id) <= small.quotaBytes);
    }

    void downloadsAreNotSniffed()
    {
        const QString token = _fixture->sessionToken(_alice);
        // HTML sent as plain text under a .txt name is the case where a browser that guesses types
        // from content could run the script. The nosniff header makes it keep to the declared
        // type.
        const RawResponse upload = call("POST", "/api/mail/large-attachments", "<html><script>x</script>", token,
                                        "text/plain", {{"X-Filename", "note.txt"}});
        QCOMPARE(upload.status, 200);
        const QUrl link(upload.json().value("downloadUrl").toString());
        // Only the path of the link is used, since call() already connects to the server. No token
        // is passed: the link works without signing in.
        const RawResponse download = call("GET", link.path().toLatin1());
        QCOMPARE(download.status, 200);
        QCOMPARE(download.header("x-content-type-options"), QByteArray("nosniff"));
    }
};

// Runs with a QCoreApplication and no window system, which is enough for the sockets and the event
// loop.
QTEST_GUILESS_MAIN(TestDevServerAbuse)
#include "test_devserver_abuse.moc"

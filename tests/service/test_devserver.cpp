// The development server through the client: sign-in with and without a code, sessions, the mailbox, drafts,
// large attachments, aliases and the refusals of bad input.

#include "devserver/totp.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"
#include "tests/service/expect_failure.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

using namespace quorvel;
using devserver::CreatedAccount;
using quorvel::test::expectFailure;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

// Rebuilds the account's keys from its seed, opens the envelope's sealed content key with the
// private mail key, then decrypts the header with that content key. The message id goes into both
// steps, so it must come from the same envelope as the key and the header.
QJsonObject openHeader(const QJsonObject &envelope, const CreatedAccount &account)
{
    crypto::Identity identity = crypto::blocking::deriveIdentity(account.seed);
    const QString id = envelope.value("id").toString();
    const crypto::SecretBytes key = crypto::blocking::openContentKey(
        crypto::fromBase64(envelope.value("sealedKey").toString()), identity.mailKeys.privateKey, id);
    // The private key has done its work once the content key is open; the header needs only that
    // key and the id.
    identity.dispose();
    return crypto::blocking::decryptHeader(crypto::fromBase64(envelope.value("headerBlob").toString()), key, id);
}

// What a test can check about a plain HTTP exchange. A body that is not a JSON object leaves json
// empty while body still holds the bytes, and a reply without an HTTP status leaves status at 0.
struct RawReply {
    int status = 0;
    QJsonObject json;
    QByteArray body;
    QByteArray contentDisposition;
    QByteArray contentType;
};

// Requests the client cannot make (malformed JSON, odd methods) or must not make (a public link without credentials).
RawReply rawRequest(const QUrl &url, const QByteArray &method, const QByteArray &body = {}, const QString &token = {})
{
    // The manager is the reply's parent, so a reply left behind by the throw below goes with it
    // when the function exits.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    // Null and empty differ here: the default argument and QByteArray() are null and send no
    // content type, while an empty but non-null body would still be labelled as JSON.
    if (!body.isNull()) {
        request.setRawHeader("Content-Type", "application/json");
    }
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    // Replies arrive through the event loop, so the function has to wait before it can read the
    // status or the body.
    if (!waitUntil([reply] { return reply->isFinished(); })) {
        throw std::runtime_error("no reply from the development server");
    }
    RawReply out;
    // HTTP errors are read like any other reply, which lets the bad-input rows compare a 400 or
    // 413 together with its body.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // readAll() drains the reply, so the bytes are kept first and the JSON is parsed from the
    // copy.
    out.body = reply->readAll();
    out.json = QJsonDocument::fromJson(out.body).object();
    out.contentDisposition = reply->rawHeader("Content-Disposition");
    out.contentType = reply->rawHeader("Content-Type");
    delete reply;
    return out;
}

// In seconds, while the server clock takes milliseconds, hence the factor of 1000 wherever it is
// set. With 30-second code steps this is 10 seconds into step 58,033,333, so moving by 30 always
// moves exactly one step.
constexpr qint64 kBaseSeconds = 1'741'000'000; // a fixed time for the code tests

} // namespace

// Qt Test runs the private slots in the order they are declared, against one server whose state
// carries over from test to test. Tests that count messages or aliases, or change a passphrase,
// add accounts of their own. The two-factor tests share one account and must keep moving its time
// forward, so their order matters.
class TestDevServer : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    // Later tests also store mail and upload under this account, so nothing may rely on its inbox
    // being empty.
    CreatedAccount _alice; // plain account, shared by the read-only sign-in tests
    // The server refuses a code whose step is not later than the last one accepted for the
    // account, so each test using this account must pick a later time than the one before.
    CreatedAccount _bob;   // two-factor account

    // Valid only once initTestCase() has built the fixture.
    devserver::DevServer &server() { return _fixture->server(); }
    // Each call makes a separate client with its own token, so one test can act as several parties
    // at once. Without a token the client is signed out.
    std::unique_ptr<ApiClient> client(const QString &token = {})
    {
        auto api = std::make_unique<ApiClient>(_fixture->apiBaseUrl(), QStringLiteral("1.1.2"));
        if (!token.isEmpty()) {
            api->setToken(token);
        }
        return api;
    }
    // Joins the strings instead of resolving a relative URL, because a path with a leading slash
    // would then replace the path of the base. A query such as "?folder=Inbox" in the path is
    // parsed along with the rest.
    QUrl apiUrl(const QString &path) const { return QUrl(_fixture->apiBaseUrl().toString() + path); }

    // Puts a message straight into the server's store, past the HTTP interface, and returns the id
    // under which the interface then lists it. The same time goes into the record, which the
    // listing reports, and into the sealed header.
    QString storeInbox(const CreatedAccount &account, const QString &subject, qint64 receivedAtMs, bool seen)
    {
        devserver::MessageRecord flags;
        flags.receivedAtMs = receivedAtMs;
        flags.seen = seen;
        // The account is looked up by id and used unchecked, so it must already have been added
        // through the fixture.
        const auto record = *server().store().accounts().byId(account.id);
        const QJsonObject header{{"from", "someone@example.org"}, {"subject", subject}, {"date", receivedAtMs}};
        return server().storeSealed(record, QStringLiteral("inbox"), "body of " + subject.toUtf8(), header, {}, flags);
    }

    // Fetches one page of a folder. An empty cursor is left out of the query, which asks for the
    // first page; when nextCursor is given it receives the raw JSON value, so the caller can tell
    // a null from a string.
    QJsonArray list(ApiClient &api, const QString &folder, const QString &cursor = {}, int limit = 100,
                    QJsonValue *nextCursor = nullptr)
    {
        QMap<QString, QString> query{{"folder", folder}, {"limit", QString::number(limit)}};
        if (!cursor.isEmpty()) {
            query.insert("cursor", cursor);
        }
        const QJsonObject reply = runTask(api.get(QStringLiteral("/mail/messages"), query));
        if (nextCursor) {
            *nextCursor = reply.value("nextCursor");
        }
        return reply.value("messages").toArray();
    }

private slots:
    void initTestCase()
    {
        devserver::DevServerOptions options;
        // 1 MiB lies between the two large bodies in this class: the 300 KiB upload must pass and
        // the 2 MiB address must be refused.
        options.maxRequestBytes = 1024 * 1024; // small enough for one test to pass it
        _fixture = std::make_unique<test::DevServerFixture>(options);
        _alice = _fixture->addAccount(QStringLiteral("alice@quorvel.test"));
        _bob = _fixture->addAccount(QStringLiteral("bob@quorvel.test"), true);
    }

    // Walks through the whole sign-in as a client does: fetch the salt, derive both keys from the
    // passphrase, send only the authentication key, and open the returned seed with the key that
    // was never sent.
    void signInWithPassphrase()
    {
        auto api = client();
        // The address is matched without regard to case or surrounding space.
        const QJsonObject salt =
            runTask(api->post("/auth/salt", QJsonObject{{"address", QStringLiteral(" Alice@Quorvel.test ")}}));
        const QByteArray saltBytes = crypto::fromBase64(salt.value("passphraseSalt").toString());
        // The size is checked after decoding; as Base64 text, 16 bytes take 24 characters.
        QCOMPARE(saltBytes.size(), 16);

        // One derivation gives two keys: authKey goes to the server as proof, wrapKey stays here
        // to open the seed.
        crypto::PassphraseKeys keys = crypto::blocking::deriveFromPassphrase(test::DevServerFixture::kPassphrase, saltBytes);
        const QJsonObject login = runTask(api->post(
            "/auth/login", QJsonObject{{"address", "alice@quorvel.test"}, {"authKey", crypto::toBase64(keys.authKey)}}));
        // Compared as a JSON value because toBool() would also turn a missing field into false; a
        // missing field is undefined and fails here.
        QCOMPARE(login.value("needsTotp"), QJsonValue(false));
        QVERIFY(!login.value("token").toString().isEmpty());
        QCOMPARE(login.value("passphraseSalt").toString(), salt.value("passphraseSalt").toString());
        const QJsonObject user = login.value("user").toObject();
        QCOMPARE(user.value("primaryAddress").toString(), QStringLiteral("alice@quorvel.test"));
        QCOMPARE(user.value("totpEnrolled"), QJsonValue(false));
        // JSON numbers are held as doubles, so both sides are compared in that type.
        QCOMPARE(user.value("quotaBytes").toDouble(), double(devserver::kDefaultQuotaBytes));

        // The wrapped seed opens with the key derived on this side, and is the account's seed.
        const crypto::SecretBytes seed = crypto::blocking::aeadDecryptSecret(
            crypto::fromBase64(login.value("wrappedSeed").toString()), keys.wrapKey);
        QVERIFY(seed == _alice.seed);

        // The token is tried on a request that names no account, so the id in the answer shows
        // whose session it is.
        api->setToken(login.value("token").toString());
        const QJsonObject me = runTask(api->get("/auth/me"));
        QCOMPARE(me.value("user").toObject().value("id").toString(), _alice.id);
    }

    // The rows cover a wrong key, an address without an account, and a key that is valid but
    // belongs to someone else. The last shows that the key is checked against the address given,
    // not just against known keys.
    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("authKey");
        QTest::newRow("wrong passphrase") << "alice@quorvel.test" << crypto::toBase64(crypto::randomBytes(32));
        QTest::newRow("unknown address") << "nobody@quorvel.test" << crypto::toBase64(crypto::randomBytes(32));
        QTest::newRow("another account's key") << "bob@quorvel.test" << _alice.authKey;
    }

    // All rows must get the same status and the same text, so the answer does not tell whether the
    // address exists.
    void wrongCredentialsAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, authKey);
        auto api = client();
        const ApiException error =
            expectFailure(api->post("/auth/login", QJsonObject{{"address", address}, {"authKey", authKey}}));
        QCOMPARE(error.statusCode(), 401);
        QCOMPARE(error.message(), QStringLiteral("The address or passphrase is not correct."));
    }

    // An address without an account still gets a salt, and it has to behave like a real one: 16
    // bytes, the same on every request, not affected by case, and different for another address. A
    // salt that changed between calls or was shared by all would show that the account does not
    // exist.
    void unknownAddressesGetAStableSalt()
    {
        auto api = client();
        const auto saltOf = [&](const QString &address) {
            return runTask(api->post("/auth/salt", QJsonObject{{"address", address}})).value("passphraseSalt").toString();
        };
        const QString first = saltOf("ghost@quorvel.test");
        QCOMPARE(crypto::fromBase64(first).size(), 16);
        QCOMPARE(saltOf("GHOST@quorvel.test"), first);
        QVERIFY(saltOf("phantom@quorvel.test") != first);
    }

    // Sign-in with a code takes two tokens: the passphrase step gives a pending one that is good
    // only for the code step, and a correct code exchanges it for a session token.
    void twoFactorSignIn()
    {
        // With the clock held still, the code computed below and the server's check fall into the
        // same step, however slowly the test runs.
        server().setClock([] { return kBaseSeconds * 1000; });
        auto api = client();
        const QJsonObject login =
            runTask(api->post("/auth/login", QJsonObject{{"address", "bob@quorvel.test"}, {"authKey", _bob.authKey}}));
        QCOMPARE(login.value("needsTotp"), QJsonValue(true));
        // The passphrase alone does not yet release the wrapped seed; it arrives with the reply to
        // the code.
        QVERIFY(!login.contains("wrappedSeed"));
        api->setToken(login.value("token").toString());

        // The pending token opens nothing but the code step.
        QCOMPARE(expectFailure(api->get("/auth/me")).statusCode(), 401);
        // Seven characters with a letter cannot equal a numeric code by chance, as a six-digit
        // guess could. The attempt survives this one failure, since the right code is accepted
        // next on the same token.
        const ApiException wrong = expectFailure(api->post("/auth/login/totp", QJsonObject{{"code", "000000x"}}));
        QCOMPARE(wrong.statusCode(), 401);

        const QString code = devserver::totpCode(_bob.totpSecret, kBaseSeconds);
        const QJsonObject done = runTask(api->post("/auth/login/totp", QJsonObject{{"code", code}}));
        QVERIFY(!done.value("token").toString().isEmpty());
        QCOMPARE(done.value("user").toObject().value("totpEnrolled"), QJsonValue(true));
        QVERIFY(!done.value("wrappedSeed").toString().isEmpty());
        QVERIFY(!done.value("passphraseSalt").toString().isEmpty());

        api->setToken(done.value("token").toString());
        QCOMPARE(runTask(api->get("/auth/me")).value("user").toObject().value("id").toString(), _bob.id);
        // The pending token is spent.
        api->setToken(login.value("token").toString());
        // The client has to go back to the first token for this; with the session token it would
        // not be testing the pending one.
        QCOMPARE(expectFailure(api->post("/auth/login/totp", QJsonObject{{"code", code}})).statusCode(), 401);
    }

    // A code is accepted from one step before to one step after the server's time, and only if its
    // step is later than the last one accepted. The rows depend on one another: each accepted code
    // sets the mark that the following rows are measured against.
    void codeTiming_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("codeTime");
        QTest::addColumn<bool>("accepted");
        // Rows run in order and each is later than the last, as real sign-ins are.
        const qint64 t = kBaseSeconds + 3600;
        // The time t falls in step 58,033,453 and the code is from 58,033,452, one behind and
        // still later than the step used in twoFactorSignIn().
        QTest::newRow("one step early is allowed drift") << t << t - 30 << true;
        // Neither the clock nor the code has changed since the row before, so only the earlier use
        // can cause the refusal.
        QTest::newRow("replayed code") << t << t - 30 << false;
        // The step of t + 540 is later than any accepted so far, so this is refused for its age of
        // 60 seconds and not as a replay.
        QTest::newRow("two steps old") << t + 600 << t + 540 << false;
        // Accepting a code from the future moves the mark to the step of t + 1230, ahead of the
        // server's own clock.
        QTest::newRow("one step ahead") << t + 1200 << t + 1230 << true;
        // This code is the current one for the clock, but its step lies before the t + 1230 just
        // accepted.
        QTest::newRow("an older step after a newer one") << t + 1200 << t + 1200 << false;
        // One step past the mark of t + 1230, so codes work again as soon as time has overtaken
        // it.
        QTest::newRow("the next step") << t + 1260 << t + 1260 << true;
    }

    // Each row signs in afresh, so a refusal comes from the code's age or the account's earlier
    // codes, never from a spent pending token.
    void codeTiming()
    {
        QFETCH(qint64, now);
        QFETCH(qint64, codeTime);
        QFETCH(bool, accepted);
        // Captured by value because the server may still call the clock after this function has
        // returned.
        server().setClock([now] { return now * 1000; });
        auto api = client();
        const QJsonObject login =
            runTask(api->post("/auth/login", QJsonObject{{"address", "bob@quorvel.test"}, {"authKey", _bob.authKey}}));
        api->setToken(login.value("token").toString());
        // The request is handed over by move to whichever branch runs, so it is used exactly once.
        auto step = api->post("/auth/login/totp", QJsonObject{{"code", devserver::totpCode(_bob.totpSecret, codeTime)}});
        if (accepted) {
            QVERIFY(runTask(std::move(step)).contains("token"));
        } else {
            QCOMPARE(expectFailure(std::move(step)).statusCode(), 401);
        }
    }

    // Five wrong codes use up the pending sign-in. The sixth try sends the right code, so its
    // failure can come only from the attempt having ended.
    void tooManyWrongCodesEndTheAttempt()
    {
        // Later than the last code accepted in codeTiming(), at kBaseSeconds + 4860; otherwise the
        // right code below could be refused as a replay.
        const qint64 now = kBaseSeconds + 7200;
        server().setClock([now] { return now * 1000; });
        auto api = client();
        const QJsonObject login =
            runTask(api->post("/auth/login", QJsonObject{{"address", "bob@quorvel.test"}, {"authKey", _bob.authKey}}));
        api->setToken(login.value("token").toString());
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(expectFailure(api->post("/auth/login/totp", QJsonObject{{"code", "999999"}})).statusCode(), 401);
        }
        const QString right = devserver::totpCode(_bob.totpSecret, now);
        // The text is compared because it sets an ended attempt apart from one more wrong code.
        QCOMPARE(expectFailure(api->post("/auth/login/totp", QJsonObject{{"code", right}})).message(),
                 QStringLiteral("The sign-in has expired. Start again."));
    }

    // After logout the token must stop working, and the client must report that through its
    // unauthorized callback.
    void logoutRevokesTheToken()
    {
        auto api = client(_fixture->sessionToken(_alice));
        int unauthorized = 0;
        api->setOnUnauthorized([&] { ++unauthorized; });
        QVERIFY(runTask(api->post("/auth/logout")).isEmpty());
        const ApiException error = expectFailure(api->get("/auth/me"));
        QCOMPARE(error.statusCode(), 401);
        QVERIFY(!error.message().isEmpty());
        // Exactly one call: the logout itself does not count, only the request after it. The check
        // stands before the next refused request, which could raise the number.
        QCOMPARE(unauthorized, 1);
        // Now no token is sent at all, a different case from a token that has been revoked.
        api->setToken(std::nullopt);
        QCOMPARE(expectFailure(api->get("/mail/folders")).statusCode(), 401);
    }

    // Changing the passphrase replaces salt, wrapped seed and authentication key together, ends
    // the old session and returns a token for a new one.
    void passphraseChange()
    {
        const CreatedAccount dave = _fixture->addAccount(QStringLiteral("dave@quorvel.test"));
        const QString oldToken = _fixture->sessionToken(dave);
        auto api = client(oldToken);
        // Random bytes serve as the new keys, since the server never derives anything from the
        // passphrase; it only has to store these values and give them back unchanged.
        const QString newAuthKey = crypto::toBase64(crypto::randomBytes(32));
        const QString newSalt = crypto::toBase64(crypto::generateSalt());
        const QString newWrapped = crypto::toBase64(crypto::blocking::aeadEncrypt(dave.seed, crypto::randomBytes(32)));
        QJsonObject change{{"passphraseSalt", newSalt},
                           {"wrappedSeed", newWrapped},
                           {"authKey", newAuthKey},
                           {"currentAuthKey", crypto::toBase64(crypto::randomBytes(32))}};

        // A wrong current passphrase is refused without ending the session.
        const ApiException wrong = expectFailure(api->post("/auth/password", change));
        // 403 and not 401, because the session itself is still good, as the next request confirms.
        QCOMPARE(wrong.statusCode(), 403);
        runTask(api->get("/auth/me"));
        // The request lacks the other fields and its salt is too short, so it is refused as
        // malformed.
        QCOMPARE(expectFailure(api->post("/auth/password", QJsonObject{{"passphraseSalt", "AAAA"}})).statusCode(), 400);

        // insert() overwrites the wrong key, leaving the rest of the request as it was in the
        // refused attempt.
        change.insert("currentAuthKey", dave.authKey);
        const QString newToken = runTask(api->post("/auth/password", change)).value("token").toString();
        QVERIFY(!newToken.isEmpty());
        // This client still holds the old token, which the change has revoked.
        QCOMPARE(expectFailure(api->get("/auth/me")).statusCode(), 401);

        auto fresh = client();
        // Signs in on a separate client without a token, so the result depends on the key alone.
        const auto loginWith = [&](const QString &key) {
            return fresh->post("/auth/login", QJsonObject{{"address", "dave@quorvel.test"}, {"authKey", key}});
        };
        QCOMPARE(expectFailure(loginWith(dave.authKey)).statusCode(), 401);
        const QJsonObject login = runTask(loginWith(newAuthKey));
        QCOMPARE(login.value("passphraseSalt").toString(), newSalt);
        // The same text comes back as was sent, so a device that knows the new passphrase can open
        // the seed.
        QCOMPARE(login.value("wrappedSeed").toString(), newWrapped);
    }

    // Checks the folder counts, then walks the inbox page by page and compares the order with that
    // of storing.
    void listingPagesNewestFirst()
    {
        const CreatedAccount erin = _fixture->addAccount(QStringLiteral("erin@quorvel.test"));
        QStringList ids; // oldest first
        for (int i = 0; i < 5; ++i) {
            // The messages are one minute apart, and the odd ones are marked as seen: 1 and 3 are
            // read, leaving 0, 2 and 4 as the three unread counted below.
            ids << storeInbox(erin, QStringLiteral("Message %1").arg(i), 1'700'000'000'000 + i * 60'000, i % 2 == 1);
        }
        auto api = client(_fixture->sessionToken(erin));

        const QJsonObject folders = runTask(api->get("/mail/folders"));
        const QJsonArray counts = folders.value("folders").toArray();
        QCOMPARE(counts.size(), 6);
        QCOMPARE(counts[0].toObject().value("name").toString(), QStringLiteral("inbox"));
        QCOMPARE(counts[0].toObject().value("total").toInt(), 5);
        QCOMPARE(counts[0].toObject().value("unread").toInt(), 3);
        QVERIFY(folders.value("quota").toObject().value("usedBytes").toDouble() > 0);

        QStringList seen;
        QJsonValue next;
        QString cursor;
        int pages = 0;
        do {
            // Five messages at two a page give pages of 2, 2 and 1, and the third returns a null
            // cursor.
            const QJsonArray page = list(*api, QStringLiteral("inbox"), cursor, 2, &next);
            for (const QJsonValue &envelope : page) {
                seen << envelope.toObject().value("id").toString();
            }
            cursor = next.toString();
            // The limit of 10 in the loop condition ends a listing whose cursor never becomes
            // null; the page count then fails the test instead of hanging it.
            ++pages;
        } while (!next.isNull() && pages < 10);
        QCOMPARE(pages, 3);
        std::reverse(ids.begin(), ids.end());
        // Comparing the full lists also catches a message repeated or skipped where two pages
        // meet.
        QCOMPARE(seen, ids);

        const QJsonObject newest = list(*api, "inbox").first().toObject();
        QCOMPARE(newest.value("folder").toString(), QStringLiteral("inbox"));
        // Message 4 was stored at the start time plus 4 × 60,000 ms, which gives the 240,000 at
        // the end.
        QCOMPARE(QDateTime::fromString(newest.value("receivedAt").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 1'700'000'240'000);
        QCOMPARE(newest.value("flags").toObject().value("seen"), QJsonValue(false));
        // Ties the visible envelope to its sealed content: the newest entry must also open as the
        // last message stored.
        QCOMPARE(openHeader(newest, erin).value("subject").toString(), QStringLiteral("Message 4"));
    }

    // Follows two messages through flagging, moving, trash and final deletion, then tries to reach
    // one of them from another account.
    void flagsMovesAndDeletions()
    {
        const CreatedAccount frank = _fixture->addAccount(QStringLiteral("frank@quorvel.test"));
        const QString a = storeInbox(frank, "A", 1'700'000'000'000, false);
        const QString b = storeInbox(frank, "B", 1'700'000'060'000, false);
        auto api = client(_fixture->sessionToken(frank));

        const QJsonObject flags =
            runTask(api->patch("/mail/messages/" + a + "/flags", QJsonObject{{"flagged", true}})).value("flags").toObject();
        QCOMPARE(flags.value("flagged"), QJsonValue(true));
        // The request names only one flag, and the others must keep their value.
        QCOMPARE(flags.value("seen"), QJsonValue(false));

        // One unknown id refuses the whole move.
        QCOMPARE(expectFailure(api->post("/mail/messages/move", QJsonObject{{"ids", QJsonArray{a, "nope"}},
                                                                           {"folder", "archive"}}))
                     .statusCode(),
                 404);
        // The valid id stood first in the refused list, so a server that moved messages one by one
        // would already have taken it out of the inbox.
        QCOMPARE(list(*api, "inbox").size(), 2);

        runTask(api->post("/mail/messages/move", QJsonObject{{"ids", QJsonArray{a}}, {"folder", "archive"}}));
        // The flag set while the message was in the inbox must survive the move.
        QCOMPARE(list(*api, "archive").first().toObject().value("flags").toObject().value("flagged"), QJsonValue(true));

        // Without "permanent" the message goes to the trash and stays readable there; the second
        // call, with it, removes the message and its body.
        runTask(api->post("/mail/messages/delete", QJsonObject{{"ids", QJsonArray{b}}, {"permanent", false}}));
        QCOMPARE(list(*api, "trash").size(), 1);
        runTask(api->post("/mail/messages/delete", QJsonObject{{"ids", QJsonArray{b}}, {"permanent", true}}));
        QCOMPARE(list(*api, "trash").size(), 0);
        QCOMPARE(expectFailure(api->bytes("/mail/messages/" + b + "/body")).statusCode(), 404);

        // Another account sees none of it.
        auto other = client(_fixture->sessionToken(_alice));
        // Message a still exists in the archive, so this 404 is about ownership. It reads the same
        // as for an id that was never used.
        QCOMPARE(expectFailure(other->bytes("/mail/messages/" + a + "/body")).statusCode(), 404);
        QCOMPARE(expectFailure(other->patch("/mail/messages/" + a + "/flags", QJsonObject{{"seen", true}})).statusCode(),
                 404);
    }

    // Attachments stored apart from the body are fetched one at a time and decrypted with the same
    // content key as the body.
    void attachmentsApartOpenWithTheContentKey()
    {
        const auto record = *server().store().accounts().byId(_alice.id);
        const QString id = server().storeSealed(record, "inbox", "the body", QJsonObject{{"subject", "Files"}},
                                                {"first file", "second file"}, devserver::MessageRecord{});
        auto api = client(_fixture->sessionToken(_alice));
        // Alice's inbox may hold other messages, so the envelope is picked by id. If it is
        // missing, the empty object gives a count of 0 and the next check fails.
        const QJsonObject envelope = [&] {
            for (const QJsonValue &e : list(*api, "inbox")) {
                if (e.toObject().value("id").toString() == id) {
                    return e.toObject();
                }
            }
            return QJsonObject();
        }();
        QCOMPARE(envelope.value("attachmentCount").toInt(), 2);

        crypto::Identity identity = crypto::blocking::deriveIdentity(_alice.seed);
        const crypto::SecretBytes key = crypto::blocking::openContentKey(
            crypto::fromBase64(envelope.value("sealedKey").toString()), identity.mailKeys.privateKey, id);
        identity.dispose();
        QCOMPARE(crypto::blocking::decryptBody(runTask(api->bytes("/mail/messages/" + id + "/body")), key, id),
                 QByteArray("the body"));
        // Attachments are numbered from 0, so 1 is the second of the two and 2 is the first number
        // past the end.
        const QByteArray second = runTask(api->bytes("/mail/messages/" + id + "/attachments/1"));
        // The context passed to the decryption is the message id, a colon and the attachment's
        // index. It must match what was used for sealing, so an attachment served under another
        // index or message would not open.
        QCOMPARE(crypto::blocking::aeadDecrypt(second, key, QString(id + ":1").toUtf8()), QByteArray("second file"));
        QCOMPARE(expectFailure(api->bytes("/mail/messages/" + id + "/attachments/2")).statusCode(), 404);
    }

    // Each row is one request and the status it must get. Several use ids that do not exist yet
    // expect 400, which fixes the order of checks: the shape of the request comes before the
    // lookup.
    void badInputGetsAnError_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("malformed JSON") << QByteArray("POST") << "/auth/login" << QByteArray("{\"address\":") << 400;
        // This parses as JSON, unlike the row before, but fields can be read only from an object.
        QTest::newRow("JSON that is not an object") << QByteArray("POST") << "/auth/salt" << QByteArray("[]") << 400;
        QTest::newRow("address of the wrong type") << QByteArray("POST") << "/auth/salt" << QByteArray(R"({"address":7})")
                                                   << 400;
        // No account has this address, so a 400 instead of a 401 shows that the key's encoding is
        // checked before the credentials.
        QTest::newRow("auth key that is not Base64")
            << QByteArray("POST") << "/auth/login" << QByteArray(R"({"address":"a@b.c","authKey":"%%%"})") << 400;
        QTest::newRow("missing field") << QByteArray("POST") << "/mail/aliases" << QByteArray("{}") << 400;
        // Folder names are matched exactly; "inbox" would be accepted.
        QTest::newRow("unknown folder") << QByteArray("GET") << "/mail/messages?folder=Inbox" << QByteArray() << 400;
        QTest::newRow("limit that is not a number") << QByteArray("GET") << "/mail/messages?limit=ten" << QByteArray()
                                                    << 400;
        // The string "true" is not taken for the boolean, and message x is never looked up.
        QTest::newRow("flag of the wrong type") << QByteArray("PATCH") << "/mail/messages/x/flags"
                                                << QByteArray(R"({"seen":"true"})") << 400;
        QTest::newRow("ids that are not a list") << QByteArray("POST") << "/mail/messages/move"
                                                 << QByteArray(R"({"ids":"a","folder":"trash"})") << 400;
        QTest::newRow("draft without a sealed key")
            << QByteArray("POST") << "/mail/drafts" << QByteArray(R"({"id":"abc","headerBlob":"AA==","bodyBlob":"AA=="})")
            << 400;
        QTest::newRow("unknown message") << QByteArray("GET") << "/mail/messages/nope/body" << QByteArray() << 404;
        QTest::newRow("unknown path") << QByteArray("GET") << "/mail/nothing-here" << QByteArray() << 404;
        // The path exists for GET, so the answer is 405 and not the 404 of an unknown path.
        QTest::newRow("wrong method") << QByteArray("DELETE") << "/mail/folders" << QByteArray() << 405;
        // The JSON is well formed and the address is a string, so only the size, twice the limit,
        // is at fault.
        QTest::newRow("oversized body") << QByteArray("POST") << "/auth/salt"
                                        << QByteArray(R"({"address":")") + QByteArray(2 * 1024 * 1024, 'a') + "\"}"
                                        << 413;
    }

    // Every request carries a valid session, so no row can fail merely for being signed out.
    void badInputGetsAnError()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const RawReply reply = rawRequest(apiUrl(path), method, body, _fixture->sessionToken(_alice));
        QCOMPARE(reply.status, status);
        // Every refusal must explain itself in "error"; if it does not, the raw body is printed
        // with the failure.
        QVERIFY2(!reply.json.value("error").toString().isEmpty(), reply.body.constData());
    }

    // Each save of a draft is a new message with a new id that names the one it replaces, so
    // repeated saving must leave a single draft.
    void draftsReplaceEachOther()
    {
        const CreatedAccount hana = _fixture->addAccount(QStringLiteral("hana@quorvel.test"));
        auto api = client(_fixture->sessionToken(hana));
        // The client chooses the id. The contents are never opened in this test, which is only
        // about storing and replacing.
        const auto draft = [](const QString &id) {
            return QJsonObject{{"id", id}, {"sealedKey", "AAEC"}, {"headerBlob", "AwQF"}, {"bodyBlob", "BgcI"}};
        };
        QCOMPARE(runTask(api->post("/mail/drafts", draft("d1"))).value("id").toString(), QStringLiteral("d1"));
        QJsonObject second = draft("d2");
        second.insert("replaces", "d1");
        runTask(api->post("/mail/drafts", second));
        const QJsonArray drafts = list(*api, "drafts");
        QCOMPARE(drafts.size(), 1);
        const QJsonObject stored = drafts.first().toObject();
        QCOMPARE(stored.value("id").toString(), QStringLiteral("d2"));
        QCOMPARE(stored.value("sealedKey").toString(), QStringLiteral("AAEC"));
        QCOMPARE(stored.value("flags").toObject().value("draft"), QJsonValue(true));

        // An id in use is refused; "replaces" never removes mail outside the drafts.
        const QString received = storeInbox(hana, "Keep me", 1'700'000'000'000, false);
        QJsonObject clash = draft(received);
        // The id belongs to a message in the inbox, so ids are unique across the account's folders
        // and not just among drafts.
        QCOMPARE(expectFailure(api->post("/mail/drafts", clash)).statusCode(), 409);
        QJsonObject third = draft("d3");
        third.insert("replaces", received);
        // The save itself succeeds and the unsuitable "replaces" has no effect: the inbox keeps
        // its message and the drafts are now d2 and d3.
        runTask(api->post("/mail/drafts", third));
        QCOMPARE(list(*api, "inbox").size(), 1);
        QCOMPARE(list(*api, "drafts").size(), 2);
    }

    // Uploading needs a session, but whoever holds the returned link can download, so the token in
    // the link is the whole permission.
    void largeAttachmentsDownloadWithoutCredentials()
    {
        auto api = client(_fixture->sessionToken(_alice));
        const QByteArray data = crypto::randomBytes(300 * 1024);
        // The name has spaces, parentheses and a non-ASCII letter, each of which needs encoding in
        // the download header.
        const QJsonObject reply =
            runTask(api->postBytes(data, nullptr, {}, QStringLiteral("Site plan (v2) ünd.pdf")));
        QCOMPARE(reply.value("filename").toString(), QStringLiteral("Site plan (v2) ünd.pdf"));
        QCOMPARE(reply.value("sizeBytes").toInt(), data.size());
        QCOMPARE(reply.value("contentType").toString(), QStringLiteral("application/octet-stream"));
        const QString url = reply.value("downloadUrl").toString();
        // The link hangs off the server's base URL and not the API's, and ends with the token.
        QVERIFY2(url.startsWith(server().baseUrl().toString() + "/d/"), qPrintable(url));
        QVERIFY(url.endsWith(reply.value("token").toString()));

        const RawReply download = rawRequest(QUrl(url), "GET");
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, data);
        // The extended header form carries the name as percent-encoded UTF-8: a space becomes %20,
        // the parentheses %28 and %29, and ü its two bytes %C3%BC.
        QVERIFY(download.contentDisposition.contains("filename*=UTF-8''Site%20plan%20%28v2%29%20%C3%BCnd.pdf"));
        // One extra character makes a token that was never issued.
        QCOMPARE(rawRequest(QUrl(url + "x"), "GET").status, 404);

        auto anonymous = client();
        QCOMPARE(expectFailure(anonymous->postBytes("x", nullptr, {}, "a")).statusCode(), 401);
    }

    // Covers creating aliases up to the limit, the refusals on the way, and how a team alias
    // differs from the account's own.
    void aliasesAndIdentities()
    {
        const CreatedAccount ivan = _fixture->addAccount(QStringLiteral("ivan@quorvel.test"));
        // Added on the server side; it is listed apart from the user's own aliases and does not
        // use up the limit.
        server().addAlias(QStringLiteral("ivan@quorvel.test"), QStringLiteral("team"), true);
        auto api = client(_fixture->sessionToken(ivan));

        const QJsonObject created = runTask(api->post("/mail/aliases", QJsonObject{{"localPart", "shop"}}));
        const QJsonObject alias = created.value("alias").toObject();
        QCOMPARE(alias.value("address").toString(), QStringLiteral("shop@quorvel.test"));
        QCOMPARE(alias.value("localPart").toString(), QStringLiteral("shop"));
        QCOMPARE(alias.value("domain").toString(), QStringLiteral("quorvel.test"));

        const ApiException taken = expectFailure(api->post("/mail/aliases", QJsonObject{{"localPart", "shop"}}));
        QCOMPARE(taken.statusCode(), 409);
        QVERIFY(!taken.message().isEmpty());
        // The name is taken by another account's primary address, so aliases and primary addresses
        // share one set of names.
        QCOMPARE(expectFailure(api->post("/mail/aliases", QJsonObject{{"localPart", "alice"}})).statusCode(), 409);
        // In turn: a capital letter, a hyphen, nothing at all, and 25 letters, which is too long.
        for (const QString bad : {"Shop", "a-b", "", "abcdefghijklmnopqrstuvwxy"}) {
            QCOMPARE(expectFailure(api->post("/mail/aliases", QJsonObject{{"localPart", bad}})).statusCode(), 400);
        }

        // Starts at 1 because "shop" already fills one place: 24 more, ivan1 to ivan24, make 25.
        for (int i = 1; i < devserver::kAliasLimit; ++i) {
            runTask(api->post("/mail/aliases", QJsonObject{{"localPart", QStringLiteral("ivan%1").arg(i)}}));
        }
        QCOMPARE(expectFailure(api->post("/mail/aliases", QJsonObject{{"localPart", "onemore"}})).statusCode(), 403);
        QJsonObject book = runTask(api->get("/mail/aliases"));
        QCOMPARE(book.value("limit").toInt(), 25);
        QCOMPARE(book.value("remaining").toInt(), 0);
        QCOMPARE(book.value("aliases").toArray().size(), 25);
        QCOMPARE(book.value("primary").toObject().value("address").toString(), QStringLiteral("ivan@quorvel.test"));
        const QJsonArray team = book.value("teamAliases").toArray();
        QCOMPARE(team.size(), 1);

        runTask(api->del("/mail/aliases/" + alias.value("id").toString()));
        // Deleting "shop" gives its place back.
        QCOMPARE(runTask(api->get("/mail/aliases")).value("remaining").toInt(), 1);
        // The user may send from the team alias but not delete it, hence 403 and not 404.
        QCOMPARE(expectFailure(api->del("/mail/aliases/" + team[0].toObject().value("id").toString())).statusCode(), 403);

        const QJsonArray identities = runTask(api->get("/mail/identities")).value("identities").toArray();
        // The primary address, the 24 aliases left after the deletion and the one team alias make
        // 26.
        QCOMPARE(identities.size(), 26);
        QCOMPARE(identities[0].toObject().value("isPrimary"), QJsonValue(true));
        // Only the primary address has a fixed place in the list, so the team entry is searched
        // for.
        const auto teamIdentity = std::find_if(identities.begin(), identities.end(), [](const QJsonValue &v) {
            return v.toObject().value("isTeam").toBool();
        });
        QVERIFY(teamIdentity != identities.end());
        QCOMPARE(teamIdentity->toObject().value("address").toString(), QStringLiteral("team@quorvel.test"));

        // Someone else's alias cannot be removed.
        auto other = client(_fixture->sessionToken(_alice));
        const QString ivan1 = book.value("aliases").toArray().last().toObject().value("id").toString();
        QCOMPARE(expectFailure(other->del("/mail/aliases/" + ivan1)).statusCode(), 404);
    }

    // Plays both sides of a sign-in by scanning: a signed-in device approves a channel, and the
    // browser, which has no session, polls it for the account's seed and a token.
    void browserSignInByScanning()
    {
        auto device = client(_fixture->sessionToken(_alice));
        crypto::RawKeyPair browser = crypto::blocking::generateEphemeralKeyPair();
        devserver::NewSignInChannel request;
        request.browserPublicKey = browser.publicKey;
        request.origin = QStringLiteral("https://mail.quorvel.test");
        crypto::Identity identity = crypto::blocking::deriveIdentity(_alice.seed);
        // Builds the device's approval. The signed bytes are the channel id decoded from hex, the
        // browser's public key and the origin, in that order, which ties the signature to this
        // channel and site. With signRight false, one extra byte is signed so that the signature
        // does not fit.
        const auto approval = [&](const devserver::ScanChannel &channel, const QString &code, bool signRight) {
            const QByteArray challenge =
                QByteArray::fromHex(channel.id.toLatin1()) + channel.browserPublicKey + channel.origin.toUtf8();
            const QByteArray signature = crypto::blocking::sign(
                signRight ? challenge : challenge + "x", identity.signingKeys.privateKey);
            return QJsonObject{{"sealedSeed", crypto::toBase64(crypto::blocking::seal(_alice.seed, browser.publicKey))},
                               {"signature", crypto::toBase64(signature)},
                               {"matchCode", code}};
        };
        const auto path = [](const devserver::ScanChannel &channel, const char *action) {
            return QStringLiteral("/auth/scan/channel/%1/%2").arg(channel.id, QLatin1String(action));
        };

        // A wrong match code rejects the channel for good.
        const devserver::ScanChannel first = server().openSignInChannel(request);
        // Picks a code that is sure to differ: "01" if the real one is "00", and "00" otherwise.
        const QString wrongCode = first.matchCode == "00" ? "01" : "00";
        // The signature is correct here, so the refusal is due to the match code alone.
        QCOMPARE(expectFailure(device->post(path(first, "approve"), approval(first, wrongCode, true))).statusCode(), 409);
        QCOMPARE(expectFailure(device->get(path(first, "context"))).statusCode(), 409);

        // The first channel is finished, so the rest needs a new one.
        const devserver::ScanChannel channel = server().openSignInChannel(request);
        const QJsonObject context = runTask(device->get(path(channel, "context")));
        QCOMPARE(context.value("origin").toString(), request.origin);
        QCOMPARE(context.value("matchCode").toString(), channel.matchCode);
        QCOMPARE(crypto::fromBase64(context.value("browserPublicKey").toString()), browser.publicKey);
        // Unlike a wrong match code, a bad signature leaves the channel open: the next approval
        // succeeds on the same one.
        QCOMPARE(expectFailure(device->post(path(channel, "approve"), approval(channel, channel.matchCode, false)))
                     .statusCode(),
                 403);
        runTask(device->post(path(channel, "approve"), approval(channel, channel.matchCode, true)));

        // The browser collects the seed once, sealed to its own key, with a session of its own.
        const QUrl poll = apiUrl("/auth/scan/channel/" + channel.id);
        // Sent without a token, since the browser gets its first one from this very reply.
        const RawReply approved = rawRequest(poll, "GET");
        QCOMPARE(approved.json.value("state").toString(), QStringLiteral("approved"));
        // Only the browser's private key opens the seed, so the server passes on something it
        // cannot read with that key absent.
        const crypto::SecretBytes seed = crypto::blocking::openSealed(
            crypto::fromBase64(approved.json.value("sealedSeed").toString()), browser.privateKey);
        QVERIFY(seed == _alice.seed);
        auto browserClient = client(approved.json.value("token").toString());
        QCOMPARE(runTask(browserClient->get("/auth/me")).value("user").toObject().value("id").toString(), _alice.id);
        const RawReply again = rawRequest(poll, "GET");
        QCOMPARE(again.json.value("state").toString(), QStringLiteral("completed"));
        // The first poll used up the approval, so asking again yields the state without the seed.
        QVERIFY(!again.json.contains("sealedSeed"));
        // Kept until here because the approval lambda signs with this identity by reference.
        identity.dispose();
    }
};

QTEST_GUILESS_MAIN(TestDevServer)
#include "test_devserver.moc"

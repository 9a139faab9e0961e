// Approving a browser's sign-in: from the picture of its circle to the approval the development server relays,
// checked the way a browser checks it (OpenSSL for the signature, the browser's own key for the sealed seed);
// the context answers a device must read as they come and those it must refuse before anything is sealed or sent.

#include "quorvel/client/services/sign_in_approval.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/seal.h"
#include "quorvel_crypto/src/visual_code.h"
#include "tests/pairing/pairing_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <openssl/evp.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Checks how a device approves a browser's sign-in, from reading the picture of a circle to what
// the server stores for the browser. Some tests run against a development server through Rig,
// which opens a real channel and signs a device in; they follow inspect or fetchContext, then
// approve or reject, and read the stored channel back. The others feed a made-up context answer to
// SignInRequest::fromContext or to a scripted HTTP server, so that one field can be spoiled at a
// time and the requests sent can be counted. Failures are compared by their exact message, so
// rewording a message in the program breaks these tests.
const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kOrigin = QStringLiteral("https://mail.quorvel.test");
// The shared start of the refusals for an unsound request. The tests of context answers add the
// reason and the closing sentence, while the test of altered requests compares this start alone.
const QString kUnusable = QStringLiteral("This sign-in request cannot be used: ");

/// Verifies an Ed25519 signature with OpenSSL alone, not with the program's own verify.
bool opensslVerifies(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    // OpenSSL returns null here when the key does not have the length Ed25519 needs, so a
    // malformed key ends as a failed verification rather than a crash.
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                size_t(publicKey.size()));
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // The checks short-circuit, so a null key or context never reaches the verify calls. The
    // digest argument stays null because Ed25519 does its own hashing and OpenSSL takes the
    // message in a single call. Comparing with 1 matters: a bad signature gives 0 and other errors
    // can give a negative number, which would count as true if used as a plain condition.
    const bool ok = key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        size_t(message.size())) == 1;
    // Both free functions accept null, so this clean-up serves the failed paths too and no early
    // return is needed.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

// Runs a call that is expected to fail and hands back its failure, so that a test can compare the
// message. Only SignInApprovalFailure is caught: any other exception passes through to the test,
// and a call that succeeds raises runtime_error, so neither can be mistaken for the expected
// refusal.
template <typename T>
SignInApprovalFailure approvalFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const SignInApprovalFailure &failure) {
        return failure;
    }
    throw std::runtime_error("the call succeeded where it should have failed");
}

// Builds a context answer that passes the checks when the key has 32 bytes; tests then replace or
// remove single fields. The expiry is counted from the moment of the call, 120 seconds ahead, so
// build the answer inside the test that uses it and not once for the whole run.
QJsonObject validContext(const QString &channel, const QByteArray &browserKey)
{
    return QJsonObject{
        {QStringLiteral("channelId"), channel},
        {QStringLiteral("browserPublicKey"), crypto::toBase64(browserKey)},
        {QStringLiteral("origin"), kOrigin},
        {QStringLiteral("userAgent"), QStringLiteral("Firefox 128 on Linux")},
        {QStringLiteral("ip"), QStringLiteral("192.0.2.7")},
        {QStringLiteral("approximateLocation"), QStringLiteral("Lisbon, PT")},
        {QStringLiteral("adminRequested"), false},
        {QStringLiteral("matchCode"), QStringLiteral("47")},
        {QStringLiteral("expiresAt"), QDateTime::currentDateTimeUtc().addSecs(120).toString(Qt::ISODateWithMs)},
    };
}

// 32 hex digits, which decode to 16 bytes. The tests pass it both as the channel asked for and as
// the channel in the answer, because a differing id is refused.
const QString kChannel = QStringLiteral("00112233445566778899aabbccddeeff");

/// A browser waiting on the development server, and a signed-in device that can approve it.
struct Rig {
    // The initialisers run in the order in which the members are declared, not the order written
    // here: the server has to exist before it can add the account or give the device its address.
    explicit Rig(const QString &folder, bool admin = false)
        : account(server.addAccount(kAlice)), browser(crypto::blocking::generateEphemeralKeyPair()),
          device(server.apiBaseUrl(), folder, std::make_shared<MemoryStoreState>()),
          approval(device.client, device.vault)
    {
        // The token signs the device in as the account, and the vault is unlocked with that same
        // account's seed. Both must belong together, since the tests verify the signature with the
        // signing key the server holds for the account and compare the unsealed seed with this
        // one.
        device.client.setToken(server.sessionToken(account));
        runTask(device.vault.unlock(account.seed, false));
        devserver::NewSignInChannel request;
        request.browserPublicKey = browser.publicKey;
        request.origin = kOrigin;
        request.userAgent = QStringLiteral("Firefox 128 on Linux");
        request.ip = QStringLiteral("192.0.2.7");
        request.adminRequested = admin;
        channel = server.server().openSignInChannel(request);
    }

    // Draws the circle for this channel with an expiry of the caller's choice, in seconds since
    // 1970. The id is turned from hex into raw bytes first, as the payload carries bytes.
    QByteArray picture(qint64 expiry) const
    {
        return blocking::renderVisualCode(signInPayload(QByteArray::fromHex(channel.id.toLatin1()), expiry));
    }
    // The channel keeps milliseconds and the payload seconds. Whole division rounds down, so
    // 1700000000999 becomes 1700000000 and the circle never claims to last longer than its
    // channel.
    QByteArray picture() const { return picture(channel.expiresAtMs / 1000); }
    // Reads the channel from the server's store at each call. The member `channel` is a copy from
    // the time of opening and does not show later changes of state. The channel must still be in
    // the store, as the result is dereferenced directly.
    devserver::ScanChannel stored() { return *server.server().store().scanChannels().byId(channel.id); }

    // Keep this order. Members are built from top to bottom and destroyed from bottom to top, so
    // the approval goes before the device whose client and vault it was given, and the device goes
    // before the server it talks to.
    DevServerFixture server;
    devserver::CreatedAccount account;
    crypto::RawKeyPair browser;
    Device device;
    SignInApproval approval;
    devserver::ScanChannel channel;
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot once per row when a slot of the same
// name ending in _data exists. The tests share nothing but the temporary folder, in which each
// names its own subfolder; rows of one test use the same name again.
class SignInApprovalTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folders;

private slots:
    void initTestCase() { isolateHome(); }

    // Follows an approval to the end: the request read from the picture must match the channel,
    // the signature must cover that channel, browser key and origin, and the sealed seed must open
    // with that browser's private key and with neither of the two others tried.
    void approvalReachesOnlyThatBrowser()
    {
        Rig rig(_folders.filePath(QStringLiteral("approve")));
        const SignInRequest request = runTask(rig.approval.inspect(rig.picture()));
        QCOMPARE(request.channelId, rig.channel.id);
        QCOMPARE(request.originHost(), QStringLiteral("mail.quorvel.test"));
        QCOMPARE(request.userAgent, QStringLiteral("Firefox 128 on Linux"));
        QCOMPARE(request.matchCode, rig.channel.matchCode);
        // The service sends no choices: device and page derive the same four from the code and the channel.
        QCOMPARE(request.matchChoices, crypto::blocking::buildMatchCodeChoices(
                                           rig.channel.matchCode, QByteArray::fromHex(rig.channel.id.toLatin1())));
        QVERIFY(request.matchChoices.contains(rig.channel.matchCode));

        runTask(rig.approval.approve(request, rig.channel.matchCode));
        const devserver::ScanChannel relayed = rig.stored();
        QCOMPARE(relayed.state, QStringLiteral("approved"));

        // The key comes from the server's account record and not from the device, so the check
        // also shows that the device signed with the key the account is known by.
        const QByteArray signingKey = rig.server.server().store().accounts().byAddress(kAlice)->signingPublicKey;
        // The signed message is the raw channel id, the raw browser key and the origin as UTF-8,
        // joined without separators. Order and encoding both count: signing the hex text of the
        // id, for example, would give a signature that fails here.
        const QByteArray challenge =
            QByteArray::fromHex(rig.channel.id.toLatin1()) + rig.browser.publicKey + kOrigin.toUtf8();
        QVERIFY(opensslVerifies(signingKey, relayed.signature, challenge));
        // Bound to the origin and to the browser's key: another website or another browser cannot reuse it.
        QVERIFY(!opensslVerifies(signingKey, relayed.signature,
                                 QByteArray::fromHex(rig.channel.id.toLatin1()) + rig.browser.publicKey
                                     + QByteArray("https://evil.example")));
        const crypto::RawKeyPair other = crypto::blocking::generateEphemeralKeyPair();
        QVERIFY(!opensslVerifies(signingKey, relayed.signature,
                                 QByteArray::fromHex(rig.channel.id.toLatin1()) + other.publicKey + kOrigin.toUtf8()));

        QVERIFY(crypto::blocking::openSealed(relayed.sealedSeed, rig.browser.privateKey) == rig.account.seed);
        QVERIFY_THROWS_EXCEPTION(FormatError, crypto::blocking::openSealed(relayed.sealedSeed, other.privateKey));
        QVERIFY_THROWS_EXCEPTION(FormatError, crypto::blocking::openSealed(
                                                  relayed.sealedSeed, rig.device.vault.identity().mailKeys.privateKey));
    }

    void refusalsReadAsTheServiceWroteThem()
    {
        Rig rig(_folders.filePath(QStringLiteral("refusals")));
        const SignInRequest request = runTask(rig.approval.inspect(rig.picture()));
        // Picks the choice after the right one, wrapping round at the end: with the right code at
        // index 3, (3 + 1) % 4 gives 0. It relies on there being four different choices.
        const QString wrong = request.matchChoices.at((request.matchChoices.indexOf(request.matchCode) + 1) % 4);
        QCOMPARE(approvalFailure(rig.approval.approve(request, wrong)).message(),
                 QStringLiteral("That match code is not the one the website shows."));
        // A single wrong code closes the channel; there is no second try with the right one.
        QCOMPARE(rig.stored().state, QStringLiteral("rejected"));
        // An answered channel cannot be read again; rejecting it again is quietly ignored.
        QCOMPARE(approvalFailure(rig.approval.fetchContext(rig.channel.id)).message(),
                 QStringLiteral("This sign-in request was already answered."));
        // runTask would let a failure escape and fail the test, so reaching the end is the check.
        runTask(rig.approval.reject(request));
    }

    void rejectClosesTheChannel()
    {
        Rig rig(_folders.filePath(QStringLiteral("reject")));
        // Asks with the id in capitals and expects it back as the server wrote it, so the case of
        // the hex digits must not make the answer look like one for another channel.
        const SignInRequest request = runTask(rig.approval.fetchContext(rig.channel.id.toUpper()));
        QCOMPARE(request.channelId, rig.channel.id);
        runTask(rig.approval.reject(request));
        QCOMPARE(rig.stored().state, QStringLiteral("rejected"));
    }

    // The first column is a keyword that inspectRefuses turns into a picture. A new keyword needs
    // its own branch there, or it falls into the last one and is tested as an unknown channel.
    void inspectRefuses_data()
    {
        QTest::addColumn<QString>("picture"); // which picture the device is given
        QTest::addColumn<QString>("message");
        QTest::newRow("expired circle") << QStringLiteral("expired")
                                        << QStringLiteral("That sign-in code has expired. Refresh the page and scan again.");
        QTest::newRow("key transfer code") << QStringLiteral("key transfer")
                                           << QStringLiteral("That is a key transfer code, not a sign-in code.");
        QTest::newRow("version 2") << QStringLiteral("version 2") << QStringLiteral("That is not a Quorvel code.");
        QTest::newRow("no code") << QStringLiteral("blank")
                                 << QStringLiteral("No code found. Fill the circle in the frame and hold steady.");
        QTest::newRow("unknown channel") << QStringLiteral("unknown channel")
                                         << QStringLiteral("This sign-in request is not known.");
    }

    void inspectRefuses()
    {
        QFETCH(QString, picture);
        QFETCH(QString, message);
        Rig rig(_folders.filePath(QStringLiteral("inspect")));
        QByteArray bytes;
        if (picture == QLatin1String("expired")) {
            // Only the circle is out of date, by one second; the channel on the server is still
            // open. The refusal therefore has to come from the expiry carried in the picture.
            bytes = rig.picture(QDateTime::currentSecsSinceEpoch() - 1);
        } else if (picture == QLatin1String("key transfer")) {
            bytes = blocking::renderVisualCode(
                crypto::blocking::encodeKeyTransfer(rig.account.seed, QStringLiteral("123456")));
        } else if (picture == QLatin1String("version 2")) {
            bytes = blocking::renderVisualCode(payloadWithHeader(0x22));
        } else if (picture == QLatin1String("blank")) {
            bytes = blankPicture();
        } else {
            // The payload is well formed and its expiry lies in 2033, so nothing in the picture
            // itself gives a reason to refuse. The device has to ask the service, whose answer
            // supplies the message.
            bytes = blocking::renderVisualCode(signInPayload(QByteArray(16, '\x07'), 2'000'000'000));
        }
        QCOMPARE(approvalFailure(rig.approval.inspect(bytes)).message(), message);
        // Refusing a picture must not use up the rig's own channel, which could still be approved
        // afterwards.
        QCOMPARE(rig.stored().state, QStringLiteral("pending"));
    }

    void contextAnswersAreReadAsTheyCome()
    {
        const QByteArray key(32, '\x09');
        QJsonObject answer = validContext(kChannel, key);
        // Of these four entries only "12" survives: "x" is no number, "345" has three digits, and
        // the last 12 is a JSON number and not a text. With the match code removed as well, the
        // code reads as "--" and the remaining choice is kept as sent.
        answer.insert(QStringLiteral("matchChoices"), QJsonArray{QStringLiteral("12"), QStringLiteral("x"),
                                                                 QStringLiteral("345"), 12});
        answer.remove(QStringLiteral("matchCode"));
        SignInRequest request = SignInRequest::fromContext(answer, kChannel);
        QCOMPARE(request.matchCode, QStringLiteral("--"));
        QCOMPARE(request.matchChoices, QStringList{QStringLiteral("12")});

        // With a usable code, the choices are derived from code and channel and the list in the
        // answer gives way. Otherwise the user would be shown "12" alone, without the right code
        // 47.
        answer.insert(QStringLiteral("matchCode"), QStringLiteral("47"));
        request = SignInRequest::fromContext(answer, kChannel);
        QCOMPARE(request.matchChoices,
                 crypto::blocking::buildMatchCodeChoices(QStringLiteral("47"), QByteArray::fromHex(kChannel.toLatin1())));
        QVERIFY(request.matchChoices.contains(QStringLiteral("47")));
        QCOMPARE(request.originHost(), QStringLiteral("mail.quorvel.test"));
        QVERIFY(!request.adminRequested);
        QVERIFY(!request.isExpired());

        // Three lenient readings at once: an origin that is no web address is shown whole instead
        // of as an empty host, the text "true" does not count as an admin request since only a
        // JSON true does, and a missing channel id is filled in with the one asked for.
        answer.insert(QStringLiteral("origin"), QStringLiteral("not a web address"));
        answer.insert(QStringLiteral("adminRequested"), QStringLiteral("true"));
        answer.remove(QStringLiteral("channelId"));
        request = SignInRequest::fromContext(answer, kChannel);
        QCOMPARE(request.originHost(), QStringLiteral("not a web address"));
        QCOMPARE(request.channelId, kChannel);
        QVERIFY(!request.adminRequested);
        answer.insert(QStringLiteral("adminRequested"), true);
        QVERIFY(SignInRequest::fromContext(answer, kChannel).adminRequested);

        // Without an expiry the request lapses at once.
        answer.remove(QStringLiteral("expiresAt"));
        request = SignInRequest::fromContext(answer, kChannel);
        QVERIFY(waitUntil([&] { return request.isExpired(); }, std::chrono::milliseconds(1000)));
        // This vault is never unlocked and no server is set up at the address. Getting the expiry
        // message all the same shows that approve looks at the expiry before it needs the vault or
        // the network.
        Device device(QUrl(QStringLiteral("http://127.0.0.1:9/api")), _folders.filePath(QStringLiteral("expired")),
                      std::make_shared<MemoryStoreState>());
        SignInApproval approval(device.client, device.vault);
        QCOMPARE(approvalFailure(approval.approve(request, QStringLiteral("47"))).message(),
                 QStringLiteral("That sign-in request has expired. Refresh the page and scan again."));
    }

    // Each row spoils one field and names the reason expected in the message. The key lengths in
    // the reasons count decoded bytes, not Base64 characters.
    void tamperedContextIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("reason");
        const QByteArray key(32, '\x09');
        QTest::newRow("browser key of 31 bytes") << QStringLiteral("browserPublicKey")
                                                 << QJsonValue(crypto::toBase64(key.left(31)))
                                                 << QStringLiteral("the browser key is 31 bytes instead of 32");
        QTest::newRow("browser key of 33 bytes") << QStringLiteral("browserPublicKey")
                                                 << QJsonValue(crypto::toBase64(key + "x"))
                                                 << QStringLiteral("the browser key is 33 bytes instead of 32");
        QTest::newRow("browser key not Base64") << QStringLiteral("browserPublicKey") << QJsonValue(QStringLiteral("%%%not base64%%%"))
                                                << QStringLiteral("the browser key is not valid Base64");
        // A null is read like an empty text and so ends as a key of 0 bytes, whereas an object, a
        // list or a number is refused earlier as not being a text.
        QTest::newRow("browser key missing") << QStringLiteral("browserPublicKey") << QJsonValue(QJsonValue::Null)
                                             << QStringLiteral("the browser key is 0 bytes instead of 32");
        // 32 letters "a" form a well-shaped id, so only the comparison with the channel asked for
        // can refuse this row.
        QTest::newRow("another channel") << QStringLiteral("channelId") << QJsonValue(QString(32, u'a'))
                                         << QStringLiteral("the service answered for another channel");
        QTest::newRow("channel not hex") << QStringLiteral("channelId") << QJsonValue(QStringLiteral("../../admin"))
                                         << QStringLiteral("the service answered for another channel");
        QTest::newRow("huge user agent") << QStringLiteral("userAgent") << QJsonValue(QString(1'000'000, u'A'))
                                         << QStringLiteral("a text in it is 1000000 characters long");
        QTest::newRow("huge origin") << QStringLiteral("origin") << QJsonValue(QString(5000, u'o'))
                                     << QStringLiteral("a text in it is 5000 characters long");
        QTest::newRow("origin a number") << QStringLiteral("origin") << QJsonValue(42)
                                         << QStringLiteral("\"origin\" is not a text");
        QTest::newRow("browser key an object") << QStringLiteral("browserPublicKey") << QJsonValue(QJsonObject{})
                                               << QStringLiteral("\"browserPublicKey\" is not a text");
        QTest::newRow("match code a list") << QStringLiteral("matchCode") << QJsonValue(QJsonArray{4, 7})
                                           << QStringLiteral("\"matchCode\" is not a text");
        QTest::newRow("expiry a number") << QStringLiteral("expiresAt") << QJsonValue(1e12)
                                         << QStringLiteral("\"expiresAt\" is not a text");
    }

    void tamperedContextIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, reason);
        // Inserting under an existing name replaces the value, so the answer differs from a valid
        // one in this field alone and the refusal can be put down to it.
        QJsonObject answer = validContext(kChannel, QByteArray(32, '\x09'));
        answer.insert(field, value);

        ScriptedHttpServer service;
        service.setReply(ScriptedHttpServer::reply(200, "application/json", QJsonDocument(answer).toJson()));
        Device device(QUrl(service.url().toString() + QStringLiteral("/api")), _folders.filePath(QStringLiteral("tampered")),
                      std::make_shared<MemoryStoreState>());
        runTask(device.vault.unlock(crypto::randomSecret(32), false));
        SignInApproval approval(device.client, device.vault);
        QCOMPARE(approvalFailure(approval.fetchContext(kChannel)).message(),
                 kUnusable + reason + QStringLiteral(". Scan a new circle."));
        // Exactly one GET: after refusing the answer the device neither asks again nor sends a
        // reject or an approval on its own.
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().first().method, QByteArray("GET"));
    }

    // The fields of a request can be changed after it was read, so approve and reject have to
    // check them again rather than rely on fromContext. These rows change one field of a sound
    // request.
    void tamperedRequestIsNeitherSealedNorSent_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Dots and slashes in an id would change the path of the address it is placed in. The next
        // row is valid hex but only 2 bytes long, so checking the digits without the length would
        // not be enough.
        QTest::newRow("channel not hex") << QStringLiteral("channelId") << QStringLiteral("../../auth/logout/xxxxxxxxxxxx");
        QTest::newRow("channel too short") << QStringLiteral("channelId") << QStringLiteral("0011");
        QTest::newRow("browser key of 16 bytes") << QStringLiteral("browserPublicKey") << crypto::toBase64(QByteArray(16, 'k'));
        QTest::newRow("browser key not Base64") << QStringLiteral("browserPublicKey") << QStringLiteral("@@@@");
        QTest::newRow("huge origin") << QStringLiteral("origin") << QString(100'000, u'h');
    }

    void tamperedRequestIsNeitherSealedNorSent()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        SignInRequest request = SignInRequest::fromContext(validContext(kChannel, QByteArray(32, '\x09')), kChannel);
        if (field == QLatin1String("channelId")) {
            request.channelId = value;
        } else if (field == QLatin1String("browserPublicKey")) {
            request.browserPublicKey = value;
        } else {
            request.origin = value;
        }
        ScriptedHttpServer service;
        // Whatever is sent gets a success answer, so a request that slips out shows up in the
        // count below and not as a network failure.
        service.setReply(ScriptedHttpServer::reply(204, "application/json", QByteArray()));
        Device device(QUrl(service.url().toString() + QStringLiteral("/api")), _folders.filePath(QStringLiteral("unsent")),
                      std::make_shared<MemoryStoreState>());
        runTask(device.vault.unlock(crypto::randomSecret(32), false));
        SignInApproval approval(device.client, device.vault);
        QVERIFY(approvalFailure(approval.approve(request, QStringLiteral("47"))).message().startsWith(kUnusable));
        runTask(approval.reject(request)); // a reject of such a request goes nowhere either, unless its channel is sound
        // approve must add nothing to the count in either case. With a bad channel id reject stays
        // silent too, giving 0; with a bad key or origin the channel is still sound, so its reject
        // is sent, giving 1. The loop below then confirms that this one request is the reject.
        const int expected = field == QLatin1String("channelId") ? 0 : 1;
        QCOMPARE(service.requests().size(), expected);
        for (const ReceivedRequest &sent : service.requests()) {
            QVERIFY(sent.target.endsWith("/reject"));
        }
    }

    // The request is sound and unexpired, which leaves the locked vault as the only reason to
    // stop. No reply is scripted, because no request may arrive.
    void lockedVaultApprovesNothing()
    {
        ScriptedHttpServer service;
        Device device(QUrl(service.url().toString() + QStringLiteral("/api")), _folders.filePath(QStringLiteral("locked")),
                      std::make_shared<MemoryStoreState>());
        SignInApproval approval(device.client, device.vault);
        const SignInRequest request =
            SignInRequest::fromContext(validContext(kChannel, QByteArray(32, '\x09')), kChannel);
        // Written out by hand because approvalFailure catches only SignInApprovalFailure, while a
        // locked vault raises StateError. QFAIL records the failure and returns from the test, so
        // it does not pass through the catch.
        try {
            runTask(approval.approve(request, QStringLiteral("47")));
            QFAIL("a locked vault approved");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("The vault is locked. Unlock it before reading mail."));
        }
        QVERIFY(service.requests().isEmpty());
    }
};

// Supplies main, which runs the slots. The include after it is needed because a class with
// Q_OBJECT is defined in a .cpp file: without the generated code the program would not link.
QTEST_MAIN(SignInApprovalTest)
#include "test_sign_in_approval.moc"

// Mail between accounts of the development server: "/submit" as the client sends it, what the recipient receives
// and can open, attachments kept apart, the sender checks, and the demo mailbox.

#include "devserver/demo.h"
#include "devserver/demo_media.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"
#include "quorvel_crypto/src/message.h"
#include "tests/service/expect_failure.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

using namespace quorvel;
using devserver::CreatedAccount;
using quorvel::test::expectFailure;
using quorvel::test::runTask;

namespace {

// What a client does with a received message: open the content key, the header and the body.
struct Opened {
    QJsonObject header;
    ParsedMessage body;
    // Files the server stored apart from the body, decrypted, in index order. Files still inside
    // the message are in body.attachments instead.
    QList<QByteArray> attachments;
};

// The content key comes first, because the header, the body and the files kept apart are all
// decrypted with it. The envelope carries the sealed key and the header; the body and the files
// are fetched by id. The id also goes into each decryption, so it must be the one the message was
// encrypted under.
Opened openMessage(ApiClient &api, const QJsonObject &envelope, QByteArrayView mailPrivateKey)
{
    const QString id = envelope.value("id").toString();
    const crypto::SecretBytes key =
        crypto::blocking::openContentKey(crypto::fromBase64(envelope.value("sealedKey").toString()), mailPrivateKey, id);
    Opened out;
    out.header = crypto::blocking::decryptHeader(crypto::fromBase64(envelope.value("headerBlob").toString()), key, id);
    out.body = parseMessage(
        crypto::blocking::decryptBody(runTask(api.bytes("/mail/messages/" + id + "/body")), key, id));
    // attachmentCount covers only the files kept apart. With 0 the loop does nothing, and any
    // files are found in the parsed body.
    for (int i = 0; i < envelope.value("attachmentCount").toInt(); ++i) {
        const QByteArray blob = runTask(api.bytes(QStringLiteral("/mail/messages/%1/attachments/%2").arg(id).arg(i)));
        // The associated data names the message and the position: file 1 of a message "m7" needs
        // "m7:1". A blob served under another index or message therefore fails to decrypt.
        out.attachments << crypto::blocking::aeadDecrypt(blob, key, QStringLiteral("%1:%2").arg(id).arg(i).toUtf8());
    }
    return out;
}

// Asks for up to 100 messages, so the sizes the tests compare stand for the whole folder only
// while it holds no more than that. A reply without "messages" gives an empty array.
QJsonArray listFolder(ApiClient &api, const QString &folder)
{
    return runTask(api.get("/mail/messages", {{"folder", folder}, {"limit", "100"}})).value("messages").toArray();
}

} // namespace

// The test functions share one server and two accounts, and the mail they send stays there. Qt
// Test runs them in the order they are declared, and some depend on it: the first expects Carol's
// inbox to hold a single message, and a refused row later reuses the id "copy1" that the first one
// stored.
class TestDelivery : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    CreatedAccount _alice;
    CreatedAccount _carol;
    // Derived once from Carol's seed. Its private mail key opens what the server sealed for her.
    crypto::Identity _carolIdentity;

    // Gives a new client that is already signed in: the fixture supplies the session token, so the
    // login request is not part of these tests. The caller owns the client.
    std::unique_ptr<ApiClient> client(const CreatedAccount &account)
    {
        auto api = std::make_unique<ApiClient>(_fixture->apiBaseUrl(), QStringLiteral("1.1.2"));
        api->setToken(_fixture->sessionToken(account));
        return api;
    }

    // The submission body as the client's repository builds it, with a sealed copy for the sender.
    QJsonObject submission(const OutgoingMessage &message, const QString &from, const QString &copyId)
    {
        // The message is built once and these bytes are used twice, sent as they are for delivery
        // and encrypted for the sent folder, so both hold the same message.
        const QByteArray raw = buildMessage(message);
        // The copy is sealed to Alice's public key whatever "from" says, since she is the one who
        // submits in these tests. The copy's id goes into the encryption and must match the "id"
        // sent beside it.
        const crypto::EncryptedMessage copy = crypto::blocking::encryptMessage(
            raw, QJsonObject{{"subject", message.subject}}, _alice.mailPublicKey, copyId);
        // "from" is passed in separately from the message, so that a test can make it disagree
        // with the From line. The list under "to" comes from the message's recipients.
        return QJsonObject{{"raw", crypto::toBase64(raw)},
                           {"from", from},
                           {"to", QJsonArray::fromStringList(message.recipients())},
                           {"sentCopy", QJsonObject{{"id", copyId},
                                                    {"sealedKey", crypto::toBase64(copy.sealedKey)},
                                                    {"headerBlob", crypto::toBase64(copy.header)},
                                                    {"bodyBlob", crypto::toBase64(copy.body)}}}};
    }

    // The base message from Alice to Carol, which tests adjust before sending. Its blank lines
    // matter: the preview check expects them to be folded into single spaces.
    OutgoingMessage letter(const QString &subject)
    {
        OutgoingMessage message;
        message.from = {QStringLiteral("Alice Example"), QStringLiteral("alice@quorvel.test")};
        message.to = {{QStringLiteral("Carol"), QStringLiteral("carol@quorvel.test")}};
        message.subject = subject;
        message.body = QStringLiteral("Hello Carol,\n\nthe plans are attached.\n\nAlice");
        return message;
    }

private slots:
    // Runs once before the test functions. The options must be set before the fixture is built,
    // because they are handed to its constructor.
    void initTestCase()
    {
        devserver::DevServerOptions options;
        options.attachmentApartBytes = 2048; // small, so that a test file is kept apart
        _fixture = std::make_unique<test::DevServerFixture>(options);
        _alice = _fixture->addAccount(QStringLiteral("alice@quorvel.test"));
        _carol = _fixture->addAccount(QStringLiteral("carol@quorvel.test"));
        _carolIdentity = crypto::blocking::deriveIdentity(_carol.seed);
        _fixture->server().addAlias(QStringLiteral("alice@quorvel.test"), QStringLiteral("plans"), false);
    }

    // The keys are given up only here, because more than one test opens Carol's mail with them.
    void cleanupTestCase() { _carolIdentity.dispose(); }

    void recipientOpensWhatItReceives()
    {
        OutgoingMessage message = letter(QStringLiteral("Plans for the garden"));
        message.cc = {{QString(), QStringLiteral("someone@elsewhere.example")}};
        // The address differs from the one in To only by its capitals, so matching has to ignore
        // case to see that both are Carol.
        message.bcc = {{QString(), QStringLiteral("CAROL@quorvel.test")}}; // a second road to the same inbox
        message.inReplyTo = QStringLiteral("earlier@quorvel.test");
        message.references = {QStringLiteral("first@quorvel.test"), QStringLiteral("earlier@quorvel.test")};
        message.attachments = {{QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "small notes"}};
        // Taken as a starting value, so the check below measures only what this submission adds.
        const int relayedBefore = _fixture->server().store().mail().relayedCount();

        auto alice = client(_alice);
        const QJsonObject reply = runTask(alice->post("/submit", submission(message, "alice@quorvel.test", "copy1")));
        // Three recipients are named, but Carol appears twice: one delivery here, and one relayed
        // message for the outside address in Cc.
        QCOMPARE(reply.value("delivered").toInt(), 1);
        QCOMPARE(_fixture->server().store().mail().relayedCount(), relayedBefore + 1);
        // The sent copy is stored under the id the client chose. The refused row for a used id
        // counts on it being there.
        QCOMPARE(listFolder(*alice, "sent").first().toObject().value("id").toString(), QStringLiteral("copy1"));

        auto carol = client(_carol);
        const QJsonArray inbox = listFolder(*carol, "inbox");
        QCOMPARE(inbox.size(), 1);
        const QJsonObject envelope = inbox.first().toObject();
        QCOMPARE(envelope.value("authResults").toObject().value("dmarc").toString(), QStringLiteral("pass"));
        // The 11-byte file is far below the limit of 2048, so it stays inside the body and nothing
        // is counted as kept apart, although the header still lists it.
        QCOMPARE(envelope.value("attachmentCount").toInt(), 0);

        const Opened opened = openMessage(*carol, envelope, _carolIdentity.mailKeys.privateKey);
        const QJsonObject &header = opened.header;
        QCOMPARE(header.value("from").toString(), QStringLiteral("alice@quorvel.test"));
        QCOMPARE(header.value("fromName").toString(), QStringLiteral("Alice Example"));
        QCOMPARE(header.value("to").toArray(), QJsonArray{"carol@quorvel.test"});
        QCOMPARE(header.value("cc").toArray(), QJsonArray{"someone@elsewhere.example"});
        QCOMPARE(header.value("subject").toString(), QStringLiteral("Plans for the garden"));
        // The line breaks and blank lines of the text have become single spaces.
        QCOMPARE(header.value("preview").toString(), QStringLiteral("Hello Carol, the plans are attached. Alice"));
        QCOMPARE(header.value("inReplyTo").toString(), QStringLiteral("earlier@quorvel.test"));
        QVERIFY(header.value("references").toArray().contains("first@quorvel.test"));
        QVERIFY(!header.value("messageId").toString().isEmpty());
        QVERIFY(header.value("date").toDouble() > 0);
        const QJsonObject attachment = header.value("attachments").toArray().first().toObject();
        QCOMPARE(attachment.value("name").toString(), QStringLiteral("notes.txt"));
        // The size of the decoded file, the 11 bytes of "small notes", and not of its encoded form
        // in the message.
        QCOMPARE(attachment.value("sizeBytes").toInt(), 11);
        QVERIFY(opened.body.text.contains(QStringLiteral("the plans are attached")));
        QCOMPARE(opened.body.attachments.value(0).data, QByteArray("small notes"));
    }

    void largeAttachmentsAreKeptApart()
    {
        OutgoingMessage message = letter(QStringLiteral("Drawings"));
        // 8000 bytes is above the limit of 2048 set in initTestCase, so this file must be kept
        // apart.
        const QByteArray drawing = crypto::randomBytes(8000);
        message.from.address = QStringLiteral("plans@quorvel.test"); // an alias of the sender
        message.attachments = {{QStringLiteral("drawing.png"), QStringLiteral("image/png"), drawing},
                               {QStringLiteral("list.txt"), QStringLiteral("text/plain"), "a short list"}};
        auto alice = client(_alice);
        runTask(alice->post("/submit", submission(message, "plans@quorvel.test", "copy2")));

        auto carol = client(_carol);
        QJsonObject envelope;
        // The inbox still holds the message of the test before, whose count is 0, so the new one
        // is found by its files and not by its place. If there is none, the envelope stays empty
        // and the next check compares 0 with 2.
        for (const QJsonValue &value : listFolder(*carol, "inbox")) {
            if (value.toObject().value("attachmentCount").toInt() > 0) {
                envelope = value.toObject();
            }
        }
        // The text file has only 12 bytes, yet it is kept apart together with the drawing, so the
        // count is 2 and not 1.
        QCOMPARE(envelope.value("attachmentCount").toInt(), 2);
        const Opened opened = openMessage(*carol, envelope, _carolIdentity.mailKeys.privateKey);
        // The body keeps its text and loses the files; the header lists them in the stored order.
        QVERIFY(opened.body.text.contains(QStringLiteral("the plans are attached")));
        QVERIFY(opened.body.attachments.isEmpty());
        QCOMPARE(opened.attachments, (QList<QByteArray>{drawing, "a short list"}));
        const QJsonArray listed = opened.header.value("attachments").toArray();
        QCOMPARE(listed[0].toObject().value("name").toString(), QStringLiteral("drawing.png"));
        QCOMPARE(listed[1].toObject().value("name").toString(), QStringLiteral("list.txt"));
        // The recipient sees the alias that was written, not the main address of the account
        // behind it.
        QCOMPARE(opened.header.value("from").toString(), QStringLiteral("plans@quorvel.test"));
    }

    void refusedSubmissions_data()
    {
        QTest::addColumn<QString>("from");        // the submission's sender
        QTest::addColumn<QString>("written");     // the From line of the message
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("copyId");
        QTest::addColumn<int>("status");
        // Alice is the one signed in for each row, so Carol's address is not hers to send from.
        QTest::newRow("someone else's address") << "carol@quorvel.test" << "carol@quorvel.test" << "carol@quorvel.test"
                                                << "r1" << 403;
        // Here the submission's sender is Alice's own address and only the From line inside the
        // message is not, so checking one of the two would let it through.
        QTest::newRow("From line differs from the sender")
            << "alice@quorvel.test" << "ceo@quorvel.test" << "carol@quorvel.test" << "r2" << 403;
        QTest::newRow("recipient that is not an address")
            << "alice@quorvel.test" << "alice@quorvel.test" << "carol at home" << "r3" << 400;
        // The id was used by recipientOpensWhatItReceives. Run on its own, this row finds no such
        // copy and does not get the 409.
        QTest::newRow("sent copy id already used") << "alice@quorvel.test" << "alice@quorvel.test"
                                                   << "carol@quorvel.test" << "copy1" << 409;
        // Ids become part of paths such as "/mail/messages/<id>/body", where a slash would change
        // which path is meant.
        QTest::newRow("sent copy id with a slash") << "alice@quorvel.test" << "alice@quorvel.test"
                                                   << "carol@quorvel.test" << "../x" << 400;
    }

    void refusedSubmissions()
    {
        QFETCH(QString, from);
        QFETCH(QString, written);
        QFETCH(QString, recipient);
        QFETCH(QString, copyId);
        QFETCH(int, status);
        OutgoingMessage message = letter(QStringLiteral("Refused"));
        message.from.address = written;
        message.to = {{QString(), recipient}};
        auto alice = client(_alice);
        // The inbox is not empty by now, so the sizes before and after are compared: a refused
        // submission must not leave a delivered message behind.
        const int before = listFolder(*client(_carol), "inbox").size();
        const ApiException error = expectFailure(alice->post("/submit", submission(message, from, copyId)));
        QCOMPARE(error.statusCode(), status);
        QVERIFY(!error.message().isEmpty());
        QCOMPARE(listFolder(*client(_carol), "inbox").size(), before);
    }

    void demoMailboxOpensAndIsSeededOnce()
    {
        // A server of its own, with default options, so that the seeded accounts and mail do not
        // mix with those of the other tests.
        test::DevServerFixture demoServer;
        const QString passphrase = QStringLiteral("demo passphrase for tests");
        const QString printed = devserver::seedDemo(demoServer.server(), passphrase);
        QVERIFY(printed.contains(QStringLiteral("demo@quorvel.test")));
        QVERIFY(printed.contains(passphrase));
        const auto sam = demoServer.server().store().accounts().byAddress(QStringLiteral("sam@quorvel.test"));
        // The lookup can come back empty, so it is tested before the secret is read.
        QVERIFY(sam && !sam->totpSecret.isEmpty());

        // Sign in as the demo account the way the client does, and open every message it holds.
        const auto demo = *demoServer.server().store().accounts().byAddress(QStringLiteral("demo@quorvel.test"));
        // The passphrase and the stored salt give two keys with separate uses: authKey is sent to
        // sign in, and wrapKey stays here to open the wrapped seed, from which the identity with
        // the mail key is derived.
        crypto::PassphraseKeys keys = crypto::blocking::deriveFromPassphrase(passphrase, demo.passphraseSalt);
        crypto::Identity identity =
            crypto::blocking::deriveIdentity(crypto::blocking::aeadDecryptSecret(demo.wrappedSeed, keys.wrapKey));
        ApiClient api(demoServer.apiBaseUrl(), QStringLiteral("1.1.2"));
        // The token has to be set before the folders are listed, since those requests are made as
        // the signed-in account.
        api.setToken(runTask(api.post("/auth/login", QJsonObject{{"address", demo.address},
                                                                 {"authKey", crypto::toBase64(keys.authKey)}}))
                         .value("token")
                         .toString());

        QMap<QString, int> counts;
        int apart = 0;
        for (const QString folder : {"inbox", "sent", "drafts", "spam"}) {
            for (const QJsonValue &value : listFolder(api, folder)) {
                const Opened opened = openMessage(api, value.toObject(), identity.mailKeys.privateKey);
                QVERIFY2(!opened.header.value("subject").toString().isEmpty(), qPrintable(folder));
                // Added up over the four folders: at least one demo message must have files that
                // are stored apart, and openMessage has already decrypted them.
                apart += int(opened.attachments.size());
                ++counts[folder];
            }
        }
        // The inbox has only a lower limit, so demo messages can be added there freely; the other
        // three folders are checked for exact numbers.
        QVERIFY(counts["inbox"] >= 6);
        QCOMPARE(counts["drafts"], 2);
        QCOMPARE(counts["sent"], 2);
        QCOMPARE(counts["spam"], 1);
        QVERIFY(apart > 0);
        // The demo's video is a real WebM file (an EBML header), carried in the mailbox like the photos.
        QVERIFY(devserver::demoWebm().startsWith(QByteArray("\x1A\x45\xDF\xA3", 4)));
        const QJsonObject spam = listFolder(api, "spam").first().toObject();
        QCOMPARE(spam.value("authResults").toObject().value("spf").toString(), QStringLiteral("fail"));
        QCOMPARE(runTask(api.get("/mail/aliases")).value("teamAliases").toArray().size(), 1);

        // Seeding again with the same passphrase must add nothing. With 6 messages in the inbox
        // the total would be 6 + 2 + 2 + 1 = 11 both times.
        devserver::seedDemo(demoServer.server(), passphrase);
        int again = 0;
        for (const QString folder : {"inbox", "sent", "drafts", "spam"}) {
            again += int(listFolder(api, folder).size());
        }
        QCOMPARE(again, counts["inbox"] + counts["sent"] + counts["drafts"] + counts["spam"]);
        identity.dispose();
    }
};

QTEST_GUILESS_MAIN(TestDelivery)
#include "test_delivery.moc"

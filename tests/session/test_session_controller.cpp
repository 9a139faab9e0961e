// The session controller against the in-process development server, real SQLite and real crypto.
// The platform secure store is the one piece replaced: an in-memory store, as a machine without a keyring has none.

#include "devserver/totp.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/kdf.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_device.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;

namespace {

using test::Device;

// The code is computed from the account's secret and this machine's clock at the moment of the
// call. It holds only for a short time step, so call this right before submitting instead of
// keeping the result.
QString currentCode(const devserver::CreatedAccount &account)
{
    return devserver::totpCode(account.totpSecret, QDateTime::currentSecsSinceEpoch());
}

/// Puts a plain message with `subject` into the account's inbox, sealed as the service seals it.
void deliver(test::DevServerFixture &server, const devserver::CreatedAccount &to, const QString &subject)
{
    // `date` is the same instant as `receivedAtMs` below, in milliseconds. It is written as a
    // double, which holds a whole number of this size exactly. `subject` is what the tests later
    // read back through subjectsOf().
    const QJsonObject header{{"from", "ada@example.org"}, {"fromName", "Ada"}, {"to", QJsonArray{to.address}},
                             {"subject", subject}, {"date", 1741081260000.0}, {"preview", subject}};
    const QByteArray body = QStringLiteral("From: ada@example.org\r\nSubject: %1\r\n\r\nHello\r\n").arg(subject).toUtf8();
    devserver::MessageRecord flags;
    flags.receivedAtMs = 1741081260000;
    // The account is looked up by address in this server's own store and dereferenced directly, so
    // `to` must have been added to the same `server` before.
    server.server().storeSealed(*server.server().store().accounts().byAddress(to.address), QStringLiteral("inbox"),
                                body, header, {}, flags);
}

// Keeps the order and the duplicates of `entries`, so comparing the result with a list also fails
// on a message too many, a message twice or a wrong order.
QStringList subjectsOf(const QList<MailEntry> &entries)
{
    QStringList out;
    for (const MailEntry &entry : entries) {
        out.append(entry.header.subject);
    }
    return out;
}

QByteArray jsonReply(int status, const QJsonObject &body)
{
    return test::ScriptedHttpServer::reply(status, "application/json", QJsonDocument(body).toJson());
}

} // namespace

// Each test builds its devices from one folder and one in-memory keyring. Two devices made one
// after the other in a test therefore stand for one machine that was restarted, and a new test
// starts on an empty machine.
class SessionControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;
    // Held here and not by a Device, so that what was stored outlives the Device that stored it.
    std::shared_ptr<test::MemoryStoreState> _keyring;

    // Opens a device on the folder and keyring of the running test. Only the server address may
    // differ between two calls, which lets a test restart the same device against another server.
    std::unique_ptr<Device> device(const QUrl &api)
    {
        return std::make_unique<Device>(api, _folder.path(), _keyring);
    }

private slots:
    void initTestCase() { test::isolateHome(); }
    void init()
    {
        // A new store for each test, matching the folder that cleanup() empties. The two belong
        // together: with only one of them reset, a test would begin with a database without its
        // keys, or with keys and no database.
        _keyring = std::make_shared<test::MemoryStoreState>();
        QVERIFY(_folder.isValid());
    }
    // Qt Test runs this after a failed test too. The folder is made again at the same path,
    // because `_folder` lives as long as the test object and device() hands out that path each
    // time.
    void cleanup() { QDir(_folder.path()).removeRecursively(); QDir().mkpath(_folder.path()); }

    // Takes one account through first start, sign-in, restart, sign-out and a second sign-in. Each
    // step works on what the step before left in the folder and the keyring, so the order cannot
    // be changed.
    void signInRestoreAndSignOut()
    {
        test::DevServerFixture server;
        const auto created = server.addAccount(QStringLiteral("ada@quorvel.test"));
        auto first = device(server.apiBaseUrl());
        // A first start (no database file) is signed out before anything is read or made: the sign-in screen
        // can be the first frame.
        first->session.signOutAtOnceOnFirstStart();
        QCOMPARE(first->session.state().status, SessionStatus::signedOut);
        // Checked before restore() runs, so a local key found here could only have been made by
        // the call above.
        QVERIFY(!first->stored(kVaultKeyKey));
        runTask(first->session.restore());
        QCOMPARE(first->session.state().status, SessionStatus::signedOut);

        // Attached after the restore, so that the count further down covers the sign-in alone.
        QSignalSpy changes(&first->session, &SessionController::changed);
        // The account was added without the spaces and the line break, so this sign-in succeeds
        // only if the address is trimmed first. The passphrase is not treated that way, as the
        // next test shows.
        runTask(first->session.signIn(QStringLiteral("  ada@quorvel.test \n"), test::DevServerFixture::kPassphrase));
        const SessionState &state = first->session.state();
        QCOMPARE(state.status, SessionStatus::signedIn);
        QVERIFY(!state.busy);
        QVERIFY(!state.error);
        QCOMPARE(state.account->primaryAddress, QStringLiteral("ada@quorvel.test"));
        QVERIFY(changes.count() >= 2); // busy, then signed in
        QCOMPARE(first->vault.seed(), created.seed);
        QVERIFY(first->stored(kSessionTokenKey).has_value());
        QVERIFY(first->stored(kPassphraseSaltKey).has_value());
        // Copied out now, because `first` is gone by the time the key is compared at the end.
        const QString localKey = *first->stored(kVaultKeyKey);

        // A restart opens the mailbox from what is stored, without waiting on the network.
        first.reset();
        auto second = device(server.apiBaseUrl());
        second->session.signOutAtOnceOnFirstStart(); // not a first start: the restore decides
        QCOMPARE(second->session.state().status, SessionStatus::starting);
        runTask(second->session.restore());
        QCOMPARE(second->session.state().status, SessionStatus::signedIn);
        QCOMPARE(second->session.state().account->primaryAddress, QStringLiteral("ada@quorvel.test"));
        // `second` was never given a passphrase, so the seed has to come from what `first` stored.
        QCOMPARE(second->vault.seed(), created.seed);

        // Signing out erases everything; signing in again in the same run makes a new local key.
        runTask(second->session.signOut());
        // Both sides are checked: the vault in memory is locked, and the account, the token and
        // the identity seed are gone from storage.
        QCOMPARE(second->session.state().status, SessionStatus::signedOut);
        QVERIFY(!second->vault.isUnlocked());
        QVERIFY(!second->stored(kAccountKey));
        QVERIFY(!second->stored(kSessionTokenKey));
        QVERIFY(!second->stored(kIdentitySeedKey));
        runTask(second->session.signIn(QStringLiteral("ada@quorvel.test"), test::DevServerFixture::kPassphrase));
        QCOMPARE(second->session.state().status, SessionStatus::signedIn);
        QVERIFY(second->stored(kVaultKeyKey) != localKey);
    }

    // Three refusals in a row on the same device. Each must leave it signed out and not busy,
    // ready for the next attempt.
    void refusedSignInsShowTheServersWords()
    {
        test::DevServerFixture server;
        server.addAccount(QStringLiteral("ada@quorvel.test"));
        auto phone = device(server.apiBaseUrl());
        runTask(phone->session.restore());

        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), QStringLiteral("not it")));
        QCOMPARE(phone->session.state().status, SessionStatus::signedOut);
        QVERIFY(phone->session.state().error.has_value());
        QVERIFY(!phone->session.state().busy);
        // A token kept after a refusal would go out with later requests although nobody is signed
        // in.
        QVERIFY(!phone->client.token());

        // A passphrase of the right text with spaces around it is another passphrase.
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"),
                                      QStringLiteral(" ") + test::DevServerFixture::kPassphrase));
        QCOMPARE(phone->session.state().status, SessionStatus::signedOut);

        // Here the whole text is compared, where the wrong passphrase above only has to give some
        // error. It must also replace the error left by the attempt before.
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), QString()));
        QCOMPARE(phone->session.state().error, QStringLiteral("Enter your passphrase."));
        QVERIFY(!phone->session.state().busy);
    }

    void twoFactorSignIn()
    {
        test::DevServerFixture server;
        // The second argument gives the account a second factor, so the right passphrase alone
        // stops at awaitingTotp below.
        const auto created = server.addAccount(QStringLiteral("bo@quorvel.test"), true);
        auto phone = device(server.apiBaseUrl());
        runTask(phone->session.restore());
        runTask(phone->session.signIn(QStringLiteral("bo@quorvel.test"), test::DevServerFixture::kPassphrase));
        QCOMPARE(phone->session.state().status, SessionStatus::awaitingTotp);
        QVERIFY(!phone->session.state().busy);

        // Sends a code that is sure to differ from the current one: 000000 in nearly every run,
        // and 111111 in the rare case that 000000 happens to be right.
        runTask(phone->session.submitTotp(QStringLiteral("000000") == currentCode(created) ? QStringLiteral("111111")
                                                                                         : QStringLiteral("000000")));
        // A wrong code does not throw the session back to the start: it keeps waiting, and the
        // next submitTotp() goes on without the passphrase being entered again.
        QCOMPARE(phone->session.state().status, SessionStatus::awaitingTotp);
        QVERIFY(phone->session.state().error.has_value());

        runTask(phone->session.submitTotp(currentCode(created)));
        QCOMPARE(phone->session.state().status, SessionStatus::signedIn);
        QVERIFY(!phone->session.state().error);
        // submitTotp() is given only the code, so whatever opens the seed must have been kept
        // since signIn().
        QCOMPARE(phone->vault.seed(), created.seed);
    }

    void unauthorisedReplies()
    {
        test::DevServerFixture server;
        server.addAccount(QStringLiteral("ada@quorvel.test"));
        auto phone = device(server.apiBaseUrl());
        runTask(phone->session.restore());

        // While signed out a 401 changes nothing.
        QVERIFY_THROWS_EXCEPTION(ApiException, runTask(phone->client.get(QStringLiteral("/auth/me"))));
        QCOMPARE(phone->session.state().status, SessionStatus::signedOut);

        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), test::DevServerFixture::kPassphrase));
        // The server never issued this token, so the next request is answered with 401 while the
        // session is signed in.
        phone->client.setToken(QStringLiteral("revoked"));
        QVERIFY_THROWS_EXCEPTION(ApiException, runTask(phone->client.get(QStringLiteral("/auth/me"))));
        QCOMPARE(phone->session.state().status, SessionStatus::signedIn); // mail stays readable offline
        QVERIFY(!phone->client.token());
        // The token leaves the client at once, but its removal from storage may finish after the
        // request has thrown, so this is polled and not checked once.
        QVERIFY(test::waitUntil([&] { return !phone->stored(kSessionTokenKey); }));
    }

    void storedEmptyTokenRestoresWithoutCallingTheServer()
    {
        {
            test::DevServerFixture real;
            real.addAccount(QStringLiteral("ada@quorvel.test"));
            auto phone = device(real.apiBaseUrl());
            runTask(phone->session.restore());
            runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), test::DevServerFixture::kPassphrase));
            // Replaces the token that the sign-in has just stored. The account and the seed stay,
            // which is why the restore below can still end signed in. The write must come after
            // the sign-in, or the real token would overwrite it.
            runTask(phone->storage.write(QString::fromLatin1(kSessionTokenKey), QString()));
        }
        test::ScriptedHttpServer server; // never answers: a request would show up here
        // Same folder and keyring as `phone`, but another address: the real server ended with the
        // block above.
        auto restarted = device(server.url());
        runTask(restarted->session.restore());
        QCOMPARE(restarted->session.state().status, SessionStatus::signedIn);
        QVERIFY(!restarted->client.token());
        // Lets a request that is already under way arrive. Without this, an empty list could just
        // mean that it had not been delivered yet.
        QCoreApplication::processEvents();
        QVERIFY(server.requests().isEmpty());
    }

    // Nobody has signed in on this device, so no salt was stored. The call must fail before it
    // sends anything, which the empty request list at the end confirms.
    void updatePassphraseNeedsTheStoredSalt()
    {
        test::ScriptedHttpServer server;
        auto phone = device(server.url());
        runTask(phone->session.restore());
        // Written as a try block because the message is compared as well as the type. QFAIL is
        // reached only when nothing was thrown.
        try {
            runTask(phone->session.updatePassphrase(QStringLiteral("a"), QStringLiteral("b")));
            QFAIL("no error");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("This device does not know the current salt."));
        }
        QVERIFY(server.requests().isEmpty());
    }

    void updatePassphraseRoundTrip()
    {
        test::DevServerFixture server;
        server.addAccount(QStringLiteral("ada@quorvel.test"));
        auto phone = device(server.apiBaseUrl());
        runTask(phone->session.restore());
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), test::DevServerFixture::kPassphrase));
        const QString oldSalt = *phone->stored(kPassphraseSaltKey);
        runTask(phone->session.updatePassphrase(test::DevServerFixture::kPassphrase, QStringLiteral("new words")));
        QVERIFY(*phone->stored(kPassphraseSaltKey) != oldSalt);
        // Signing out removes the local copies, so the sign-in that follows has to go by what the
        // server holds: it succeeds only if the new passphrase and its salt really arrived there.
        runTask(phone->session.signOut());
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), QStringLiteral("new words")));
        QCOMPARE(phone->session.state().status, SessionStatus::signedIn);
    }

    // Replies the real server never sends: incomplete ones, and a seed that only the code step hands out.
    void scriptedReplies()
    {
        test::ScriptedHttpServer server;
        auto phone = device(server.url());
        runTask(phone->session.restore());

        // A success status with none of the expected fields. It must end in a readable error with
        // `busy` cleared, not in a sign-in that never finishes.
        server.setReply(jsonReply(200, {{"unexpected", true}}));
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), QStringLiteral("pw")));
        QCOMPARE(phone->session.state().status, SessionStatus::signedOut);
        QVERIFY(!phone->session.state().busy);
        QCOMPARE(phone->session.state().error,
                 QStringLiteral("The server's reply could not be understood. Please try again later."));

        server.setReply(jsonReply(200, {{"passphraseSalt", "c2hvcnQ="}})); // 5 bytes, not 16
        runTask(phone->session.signIn(QStringLiteral("ada@quorvel.test"), QStringLiteral("pw")));
        QCOMPARE(phone->session.state().status, SessionStatus::signedOut);
        QVERIFY(!phone->session.state().busy);

        // A login that needs a code and carries no wrapped seed, then a code reply without one: activation message.
        const QString salt = crypto::toBase64(crypto::generateSalt());
        // One scripted reply serves the whole sign-in, so it carries both the salt and the fields
        // of the login answer.
        server.setReply(jsonReply(200, {{"passphraseSalt", salt}, {"token", "t"}, {"needsTotp", true}}));
        runTask(phone->session.signIn(QStringLiteral(" ada@quorvel.test "), QStringLiteral("pw")));
        QCOMPARE(phone->session.state().status, SessionStatus::awaitingTotp);
        // The login is the last request of the sign-in. Its body shows that the address is trimmed
        // before it is sent, not only when it is displayed.
        const QJsonObject sentLogin = QJsonDocument::fromJson(server.requests().last().body).object();
        QCOMPARE(sentLogin.value("address").toString(), QStringLiteral("ada@quorvel.test"));

        server.setReply(jsonReply(200, {{"token", "t2"}, {"user", QJsonObject{{"id", "u1"}}}}));
        runTask(phone->session.submitTotp(QStringLiteral("123456")));
        QCOMPARE(phone->session.state().status, SessionStatus::awaitingTotp);
        QCOMPARE(phone->session.state().error,
                 QStringLiteral("This account has not finished setting up its keys. Open the activation link that "
                                "was emailed to you."));

        // The code reply carries a wrapped seed that the passphrase does not open.
        server.setReply(jsonReply(200, {{"token", "t2"}, {"user", QJsonObject{{"id", "u1"}}},
                                        {"wrappedSeed", crypto::toBase64(QByteArray(60, 'x'))}}));
        // The sixty bytes are valid Base64, so decoding succeeds and only the opening fails. That
        // is why the message speaks of the passphrase and not of a reply that could not be
        // understood. The session was still waiting, so a code can be submitted again.
        runTask(phone->session.submitTotp(QStringLiteral("123456")));
        QCOMPARE(phone->session.state().status, SessionStatus::awaitingTotp);
        QCOMPARE(phone->session.state().error,
                 QStringLiteral("That passphrase did not open your mailbox key. If you changed it on another device, "
                                "sign in there first."));
    }

    void signOutWhileARefreshIsOnItsWay()
    {
        // The refresh's reply is held in a proxy until the next account has signed in on the same device: what it
        // brings must not reach that account's database or mailbox, and no timer of the old account may run.
        test::DevServerFixture server;
        const auto ada = server.addAccount(QStringLiteral("ada@quorvel.test"));
        const auto bo = server.addAccount(QStringLiteral("bo@quorvel.test"));
        deliver(server, ada, QStringLiteral("For Ada"));
        deliver(server, bo, QStringLiteral("For Bo"));
        test::HoldingProxy proxy(server.server().port());
        auto one = device(proxy.url(QStringLiteral("/api")));
        // Signs `who` in directly, with the seed and a token taken from the server object, so no
        // passphrase is needed. The database is initialised after each adoption, because the
        // mailbox and the reads at the end work on it.
        const auto adopt = [&](const devserver::CreatedAccount &who) {
            runTask(one->session.adoptSession(Account{.id = who.id, .primaryAddress = who.address}, who.seed,
                                              server.sessionToken(who)));
            runTask(one->database.init());
        };

        adopt(ada);
        runTask(one->mailbox.start());
        QCOMPARE(subjectsOf(one->mailbox.state().entries), QStringList{"For Ada"});
        QVERIFY(one->mailbox.isTimerRunning());

        // Arrives after the mailbox has started, so the refresh has something new to bring that
        // would show up if it reached Bo.
        deliver(server, ada, QStringLiteral("Second for Ada"));
        proxy.hold();
        QCoro::Task<void> refreshing = one->mailbox.refresh();
        // Holding starts before the refresh, and the test goes on only once bytes are held.
        // Otherwise the sign-out could come before the request had left, and no late reply would
        // be tested.
        QVERIFY(test::waitUntil([&] { return proxy.heldBytes() > 0; }));
        runTask(one->session.signOut(false));
        // The mailbox must be empty right after the sign-out, although the refresh has not ended
        // yet.
        QCOMPARE(one->mailbox.state(), MailboxState{});
        adopt(bo);
        proxy.release();
        // Bo is signed in before the release, so the late reply meets his session. The old refresh
        // must still finish, and without throwing.
        runTask(std::move(refreshing));

        // Bo's mailbox has not been started yet, so a timer, a state or an entry found here could
        // only come from Ada's refresh.
        QVERIFY(!one->mailbox.isTimerRunning());
        QCOMPARE(one->mailbox.state(), MailboxState{});
        QVERIFY(runTask(one->database.entriesIn(MailFolder::inbox)).isEmpty());
        // Now Bo's own mail must load as usual: exactly one message, in the mailbox state and in
        // the database alike.
        runTask(one->mailbox.start());
        QCOMPARE(subjectsOf(one->mailbox.state().entries), QStringList{"For Bo"});
        QCOMPARE(subjectsOf(runTask(one->database.entriesIn(MailFolder::inbox))), QStringList{"For Bo"});
    }

    void accountRefreshOfAnEarlierSessionChangesNothing()
    {
        // Ada's account refresh is on its way when she signs out and Bo signs in on the same device: its reply
        // must not make Ada the stored account of Bo's session.
        test::DevServerFixture server;
        const auto ada = server.addAccount(QStringLiteral("ada@quorvel.test"));
        const auto bo = server.addAccount(QStringLiteral("bo@quorvel.test"));
        test::HoldingProxy proxy(server.server().port());
        auto one = device(proxy.url(QStringLiteral("/api")));
        // No database is initialised here, since this test looks only at the account and the
        // token.
        const auto adopt = [&](const devserver::CreatedAccount &who) {
            runTask(one->session.adoptSession(Account{.id = who.id, .primaryAddress = who.address}, who.seed,
                                              server.sessionToken(who)));
        };
        adopt(ada);
        proxy.hold();
        QCoro::Task<void> refreshing = one->session.refreshAccount();
        QVERIFY(test::waitUntil([&] { return proxy.heldBytes() > 0; }));
        runTask(one->session.signOut(false));
        adopt(bo);
        // Taken after Bo has signed in and before the release, so any difference at the end was
        // made by Ada's late reply.
        const std::optional<QString> bosAccount = one->stored(kAccountKey);
        const std::optional<QString> bosToken = one->stored(kSessionTokenKey);
        proxy.release();
        runTask(std::move(refreshing));
        QCOMPARE(one->session.state().account->primaryAddress, QStringLiteral("bo@quorvel.test"));
        QCOMPARE(one->stored(kAccountKey), bosAccount);
        QCOMPARE(one->stored(kSessionTokenKey), bosToken);
    }

    void accountJson()
    {
        // Fields of the wrong kind do not all fail. The text "true" is not a boolean and gives
        // false, and a null display name is accepted. Fractions are cut towards zero: 10.9 gives
        // 10, and -2.5 gives -2, where rounding down would give -3.
        const Account account = Account::fromJson(QJsonObject{{"id", "a"}, {"isAdmin", "true"}, {"quotaBytes", 10.9},
                                                              {"usedBytes", -2.5}, {"totpEnrolled", true},
                                                              {"displayName", QJsonValue::Null}});
        QCOMPARE(account.id, QStringLiteral("a"));
        QVERIFY(!account.isAdmin);
        QCOMPARE(account.quotaBytes, 10);
        QCOMPARE(account.usedBytes, -2);
        QVERIFY(account.totpEnrolled);
        QCOMPARE(Account::fromJson(account.toJson()), account);
        // An address that is not text is an error, unlike the wrongly typed `isAdmin` above, which
        // falls back to false.
        QVERIFY_THROWS_EXCEPTION(FormatError, Account::fromJson(QJsonObject{{"primaryAddress", 5}}));
    }
};

// Runs the tests under a QCoreApplication, without a display. The event loop it provides is what
// the network replies and timers need.
QTEST_GUILESS_MAIN(SessionControllerTest)
#include "test_session_controller.moc"

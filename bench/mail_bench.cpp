// What a user waits on in the mailbox: one folder sync of 100 envelopes against the in-process development server,
// compared with its floor measured in the same run (the header openings, one database batch and a bare loopback GET
// of the same reply), and threading a folder of 200 messages.

#include "bench/bench_device.h"
#include "bench/bench_support.h"
#include "devserver/dev_server.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/message.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

using namespace quorvel;
using namespace quorvel::bench;

namespace {

// One account with 100 messages in its inbox and one signed-in device.
struct Mailbox {
    // Members are destroyed in reverse order: the device goes first, then the server, and this
    // folder last, so the server's data directory is still there while the server shuts down.
    QTemporaryDir serverDir;
    std::unique_ptr<devserver::DevServer> server;
    std::optional<devserver::CreatedAccount> account;
    QString token;
    std::unique_ptr<SignedInDevice> device;

    Mailbox()
    {
        // Comes first because the network and the awaited tasks below need an application object
        // and its event loop.
        ensureApp();
        devserver::DevServerOptions options;
        options.dataDir = serverDir.path();
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
        account.emplace(server->addAccount({"alice@quorvel.test", "correct horse battery staple", {}, false, false,
                                            devserver::kDefaultQuotaBytes}));
        // The token is taken straight from the server's store, so no sign-in request is made.
        token = server->store().accounts().issueToken(account->id, devserver::TokenKind::session, 0);
        const auto record = server->store().accounts().byAddress(account->address);
        for (int i = 0; i < 100; ++i) {
            // The dates lie one second apart, so message 99 is 99 seconds newer than message 0. A
            // double holds these millisecond values exactly, as they are far below 2^53.
            const QJsonObject header{{"from", "ada@example.org"}, {"fromName", "Ada"},
                                     {"to", QJsonArray{"alice@quorvel.test"}},
                                     {"subject", QStringLiteral("Message %1").arg(i)},
                                     {"date", double(1'700'000'000'000 + i * 1000)},
                                     {"preview", QString(200, QLatin1Char('p'))}};
            server->storeSealed(*record, "inbox", "body", header, {}, {});
        }
        // Needs the running server's address, the token and the account's seed, so it is built
        // last. Its constructor returns once the database is initialised and the vault unlocked.
        device = std::make_unique<SignedInDevice>(server->apiBaseUrl(), token, account->seed);
    }
};

// Built on the first call and then shared by the benchmarks here, whichever of them runs first.
// They all call it before their timed loop, so the setup is not measured, but what one leaves in
// the device's database is there for the next.
Mailbox &mailbox()
{
    static Mailbox box;
    return box;
}

void SyncFolder100(benchmark::State &state)
{
    Mailbox &box = mailbox();
    for (auto _ : state) {
        // The same device syncs the same folder again and again, so iterations after the first
        // measure a repeated sync rather than a first one.
        benchmark::DoNotOptimize(await(box.device->repository->syncFolder(MailFolder::inbox)));
    }
}
// Wall time is what counts here: the thread sleeps in the event loop while it waits for the reply,
// and its CPU time would leave that wait out.
BENCHMARK(SyncFolder100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor, part 1: 100 content-key openings (X25519 + HKDF + AES-GCM) and 100 header decryptions.
void Floor_OpenHeaders100(benchmark::State &state)
{
    Mailbox &box = mailbox();
    // Fetched once, outside the timed loop. The limit matches the 100 messages Mailbox stores, so
    // the reply holds the whole inbox.
    const QJsonObject reply = await(box.device->api->get("/mail/messages", {{"folder", "inbox"}, {"limit", "100"}}));
    const QJsonArray messages = reply.value("messages").toArray();
    // A reference into the device's vault, which SignedInDevice has already unlocked.
    const crypto::RawKeyPair &keys = box.device->vault->identity().mailKeys;
    for (auto _ : state) {
        for (const QJsonValue &m : messages) {
            const QString id = m["id"].toString();
            // Decoding the base64 of the key and header is timed along with the cryptography.
            const crypto::SecretBytes key =
                crypto::blocking::openContentKey(crypto::fromBase64(m["sealedKey"].toString()), keys, id);
            benchmark::DoNotOptimize(
                crypto::blocking::decryptHeader(crypto::fromBase64(m["headerBlob"].toString()), key, id));
        }
    }
}
BENCHMARK(Floor_OpenHeaders100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor, part 2: one database batch of the same 100 envelopes with their headers.
void Floor_StoreBatch100(benchmark::State &state)
{
    Mailbox &box = mailbox();
    // A real sync supplies the input; the loop below it splits each entry into the envelope list
    // and a header map keyed by envelope id, the form upsertEnvelopes takes.
    const QList<MailEntry> entries = await(box.device->repository->syncFolder(MailFolder::inbox));
    QList<MailEnvelope> envelopes;
    QHash<QString, MessageHeader> headers;
    for (const MailEntry &e : entries) {
        envelopes.append(e.envelope);
        headers.insert(e.envelope.id, e.header);
    }
    for (auto _ : state) {
        // The same 100 envelopes are written on every iteration, so later batches meet rows that
        // are already there.
        await(box.device->db->upsertEnvelopes(envelopes, headers));
    }
}
BENCHMARK(Floor_StoreBatch100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor, part 3: a bare loopback GET of the same listing.
void Floor_LoopbackGet(benchmark::State &state)
{
    Mailbox &box = mailbox();
    QNetworkAccessManager network;
    QUrl url = box.server->apiBaseUrl();
    // Appended to the base path rather than replacing it, so any prefix in the server's address is
    // kept.
    url.setPath(url.path() + "/mail/messages");
    url.setQuery("folder=inbox&limit=100");
    QNetworkRequest request(url);
    // This request goes round ApiClient, so it has to carry the token itself.
    request.setRawHeader("Authorization", "Bearer " + box.token.toUtf8());
    for (auto _ : state) {
        QNetworkReply *reply = network.get(request);
        // The closure is a temporary that lives until the end of this statement, and drive()
        // returns only after the task ends or its wait is over, so the captured pointer stays
        // valid while the coroutine runs.
        drive([reply]() -> QCoro::Task<void> { co_await reply; }());
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply->readAll()));
        // The caller owns the reply. Freeing it on each iteration keeps replies from piling up on
        // the manager.
        delete reply;
    }
}
BENCHMARK(Floor_LoopbackGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 messages: chains of replies, some cycles, some strangers.
void BuildThreads200(benchmark::State &state)
{
    QList<MailEntry> entries;
    for (int i = 0; i < 200; ++i) {
        MailEntry e;
        e.envelope.id = QStringLiteral("env%1").arg(i);
        e.header.messageId = QStringLiteral("m%1@x").arg(i);
        // The remainder is taken before multiplying by 1000. 7919 shares no factor with 200, so
        // the 200 messages get distinct seconds in shuffled order: message 1 is at 119 s and
        // message 2 at 38 s.
        e.header.date = 1'700'000'000'000 + (i * 7919) % 200 * 1000;
        // Every fifth message starts a chain and the next four reply within it. Message 7 has root
        // 5, references m5 and m6, and answers m6.
        if (i % 5 != 0) {
            const int root = i - i % 5;
            for (int r = root; r < i; ++r) {
                e.header.references.append(QStringLiteral("m%1@x").arg(r));
            }
            e.header.inReplyTo = QStringLiteral("m%1@x").arg(i - 1);
        }
        // Holds for messages 1, 51, 101 and 151. Message 1 then names m2 as a reference while
        // message 2 already names m1, so each claims the other as an ancestor.
        if (i % 50 == 1) {
            e.header.references.prepend(QStringLiteral("m%1@x").arg(i + 1)); // a cycle
        }
        entries.append(e);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildThreads(entries));
    }
}
BENCHMARK(BuildThreads200)->Unit(benchmark::kMicrosecond);

} // namespace

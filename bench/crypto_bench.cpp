// The cryptography costs a user waits on: sign-in, key transfer, and opening a folder's messages.

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

using namespace quorvel::crypto;

namespace {

// Times the library's blocking calls directly on the calling thread, without an event loop,
// network or database. Salts, key pairs, identities and the folder's messages are made before each
// timed loop, so the figures cover just the calls inside it. The message benchmarks follow one
// path: the sealed key is opened with the identity's mail keys, and the content key this gives
// decrypts the header, and in one of them the body too. The header built here comes out somewhat
// longer than asked, because `bytes` sets the preview's length alone.
QJsonObject headerOfAbout(qsizetype bytes)
{
    return QJsonObject{{QStringLiteral("subject"), QStringLiteral("Quarterly numbers")},
                       {QStringLiteral("from"), QStringLiteral("ada@quorvel.test")},
                       {QStringLiteral("preview"), QString(bytes, QLatin1Char('p'))}};
}

void DeriveFromPassphrase(benchmark::State &state)
{
    const QByteArray salt = generateSalt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(blocking::deriveFromPassphrase(QStringLiteral("correct horse battery"), salt));
    }
}
BENCHMARK(DeriveFromPassphrase)->Unit(benchmark::kMillisecond);

void DeriveFromPin(benchmark::State &state)
{
    // One salt serves every iteration, so generating it is not part of the time.
    const QByteArray salt = generateSalt();
    for (auto _ : state) {
        // The PIN is passed as text, which keeps its leading zero.
        benchmark::DoNotOptimize(blocking::deriveFromPin(QStringLiteral("042917"), salt));
    }
}
BENCHMARK(DeriveFromPin)->Unit(benchmark::kMillisecond);

void SealAndOpenKey(benchmark::State &state)
{
    const RawKeyPair recipient = blocking::generateEphemeralKeyPair();
    const SecretBytes key = generateKey();
    for (auto _ : state) {
        // Sealing and opening are timed together, so the figure is the sum of both. The same
        // "message-id" is given to both calls.
        const QByteArray box = blocking::seal(key, recipient.publicKey, "message-id");
        benchmark::DoNotOptimize(blocking::openSealed(box, recipient.privateKey, "message-id"));
    }
}
BENCHMARK(SealAndOpenKey)->Unit(benchmark::kMicrosecond);

void EncryptAndOpenMessage(benchmark::State &state)
{
    const Identity identity = blocking::deriveIdentity(randomSecret(32));
    const QJsonObject header = headerOfAbout(2048);
    const QByteArray body = randomBytes(64 * 1024);
    const QString id = QStringLiteral("m-1");
    for (auto _ : state) {
        // The sender's side needs just the public key; the three calls below are the reader's
        // side. The reported time is the sum of all four, for a 65,536-byte body and a preview of
        // 2048 characters.
        const EncryptedMessage message = blocking::encryptMessage(body, header, identity.mailKeys.publicKey, id);
        const SecretBytes contentKey = blocking::openContentKey(message.sealedKey, identity.mailKeys.privateKey, id);
        benchmark::DoNotOptimize(blocking::decryptHeader(message.header, contentKey, id));
        benchmark::DoNotOptimize(blocking::decryptBody(message.body, contentKey, id));
    }
}
BENCHMARK(EncryptAndOpenMessage)->Unit(benchmark::kMicrosecond);

// The crypto floor of one folder sync: 100 envelopes, each a content key to open and a header to decrypt.
void FolderSyncCrypto(benchmark::State &state)
{
    const Identity identity = blocking::deriveIdentity(randomSecret(32));
    std::vector<std::pair<QString, EncryptedMessage>> messages;
    for (int i = 0; i < 100; ++i) {
        const QString id = QStringLiteral("m-%1").arg(i);
        // Each message is stored with its own id, since the same id has to be handed back when its
        // key and header are opened.
        messages.emplace_back(id, blocking::encryptMessage("body", headerOfAbout(300), identity.mailKeys.publicKey, id));
    }
    for (auto _ : state) {
        for (const auto &[id, message] : messages) {
            // Bodies are left closed, as a listing needs headers alone. One iteration covers all
            // 100 messages, so a result of 5 ms would mean 50 µs for each.
            const SecretBytes contentKey = blocking::openContentKey(message.sealedKey, identity.mailKeys, id);
            benchmark::DoNotOptimize(blocking::decryptHeader(message.header, contentKey, id));
        }
    }
}
BENCHMARK(FolderSyncCrypto)->Unit(benchmark::kMillisecond);

} // namespace

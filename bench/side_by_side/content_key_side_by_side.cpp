// Opening the content keys of a folder sync's 100 envelopes: with the account's key pair (what the sync does) side by
// side with the private key alone (what it did before: the public key recomputed for every envelope). Wall time.
// Usage: content-key-side-by-side [rounds]

#include "bench/side_by_side/compare.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/message.h"

#include <QJsonObject>

#include <cstdlib>

using namespace quorvel;
using namespace quorvel::bench;

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const crypto::Identity identity = crypto::blocking::deriveIdentity(crypto::randomBytes(32));
    struct Envelope {
        QString id;
        QByteArray sealedKey;
    };
    std::vector<Envelope> envelopes;
    for (int i = 0; i < 100; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        const crypto::EncryptedMessage message = crypto::blocking::encryptMessage(
            "body", QJsonObject{{QStringLiteral("subject"), QStringLiteral("s")}}, identity.mailKeys.publicKey, id);
        envelopes.push_back({id, message.sealedKey});
    }
    volatile qsizetype sink = 0;
    printComparisonHeader("100 content keys opened: key pair (project) against private key alone (before), wall time");
    compareInterleaved(
        "sync.content-keys-100.key-pair-vs-private", rounds,
        [&] {
            for (const Envelope &e : envelopes) {
                sink = sink + crypto::blocking::openContentKey(e.sealedKey, identity.mailKeys, e.id).size();
            }
        },
        [&] {
            for (const Envelope &e : envelopes) {
                sink = sink + crypto::blocking::openContentKey(e.sealedKey, identity.mailKeys.privateKey, e.id).size();
            }
        });
    return 0;
}

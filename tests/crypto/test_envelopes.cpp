// Identity derivation, signatures, sealed boxes and encrypted messages.

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"
#include "tests/crypto/crypto_test_support.h"
#include "tests/support/run_task.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::crypto;
using quorvel::test::errorOf;
using quorvel::test::hex;
using quorvel::test::runTask;

namespace {
// Checks the layers of message encryption from the bottom up: published key agreement and
// signature vectors, keys derived from a seed, sealed boxes, then whole messages built on them.
// Most of the failure cases expect this one text, whether the key, the id or the data is wrong, so
// a caller cannot tell from the message which it was. Wrong lengths are reported in words of their
// own. Keys and bodies are mostly random, so those tests rest on sizes, round trips and failures
// and not on fixed ciphertext.
const QString kFailed = QString::fromLatin1(kDecryptionFailed);
} // namespace

class CryptoEnvelopesTest : public QObject {
    Q_OBJECT

private slots:
    // RFC 7748, section 6.1.
    void x25519Vector()
    {
        const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        QCOMPARE(toHex(blocking::x25519PublicKey(alice)),
                 QStringLiteral("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(toHex(blocking::x25519PublicKey(bob)),
                 QStringLiteral("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        // Combines one side's private key with the other's public key, as computed from the
        // private key, so an error in either step shows here.
        QCOMPARE(toHex(blocking::x25519(alice, blocking::x25519PublicKey(bob))),
                 QStringLiteral("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
    }

    // RFC 8032, section 7.1, test 1 (empty message) and test 2 (one byte).
    void ed25519Vectors()
    {
        const QByteArray seed1 = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
        QCOMPARE(toHex(runTask(sign({}, seed1))),
                 QStringLiteral("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                                "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
        const QByteArray seed2 = hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
        const QByteArray signature = runTask(sign(hex("72"), seed2));
        QCOMPARE(toHex(signature),
                 QStringLiteral("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
                                "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));
        // The public key is the published one, not one derived from the seed, so verification is
        // checked against an independent value.
        QVERIFY(blocking::verify(hex("72"), signature,
                                 hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")));
    }

    void identityIsDeterministic()
    {
        const SecretBytes seed = randomSecret(32);
        // Not const, because dispose() below changes it; the second identity stays whole for
        // comparison.
        Identity first = runTask(deriveIdentity(seed));
        const Identity second = runTask(deriveIdentity(seed));
        QCOMPARE(first.mailKeys.publicKey, second.mailKeys.publicKey);
        QCOMPARE(first.signingKeys.publicKey, second.signingKeys.publicKey);
        QCOMPARE(first.vaultKey, second.vaultKey);
        // Repeats the derivation by hand: the expanded bytes under the mail label are the X25519
        // private key, and those under the vault label are the vault key itself. A change of label
        // or derivation would give existing seeds other keys and fails here.
        QCOMPARE(first.mailKeys.publicKey, blocking::x25519PublicKey(blocking::hkdfExpand(seed, kLabelMail)));
        QCOMPARE(first.vaultKey, blocking::hkdfExpand(seed, kLabelVault));
        // The signature checks under the derived public key, and is the same every time.
        const QByteArray signature = runTask(sign("approve", first.signingKeys.privateKey));
        QCOMPARE(runTask(sign("approve", first.signingKeys.privateKey)), signature);
        QVERIFY(blocking::verify("approve", signature, first.signingKeys.publicKey));

        // The three secrets are overwritten with zeros and keep their length of 32 bytes, while
        // the public key stays readable.
        first.dispose();
        QCOMPARE(first.mailKeys.privateKey.toByteArray(), QByteArray(32, '\0'));
        QCOMPARE(first.signingKeys.privateKey.toByteArray(), QByteArray(32, '\0'));
        QCOMPARE(first.vaultKey.toByteArray(), QByteArray(32, '\0'));
        QCOMPARE(first.mailKeys.publicKey, second.mailKeys.publicKey);

        QCOMPARE(errorOf<InvalidArgument>([] { runTask(deriveIdentity(QByteArray(31, 's'))); }),
                 QStringLiteral("identity seed must be 32 bytes, got 31"));
    }

    void sealedBoxes()
    {
        const RawKeyPair recipient = runTask(generateEphemeralKeyPair());
        const QByteArray first = runTask(seal("content key", recipient.publicKey, "id-1"));
        const QByteArray second = runTask(seal("content key", recipient.publicKey, "id-1"));
        // Ephemeral public key, nonce, the 11 bytes of "content key" and the tag: 71 bytes, so
        // sealing adds 60 to any plaintext.
        QCOMPARE(first.size(), 32 + 12 + 11 + 16);
        QVERIFY(first != second); // fresh ephemeral key and nonce
        QCOMPARE(runTask(openSealed(first, recipient.privateKey, "id-1")).toByteArray(), QByteArray("content key"));
        QCOMPARE(runTask(openSealed(second, recipient.privateKey, "id-1")).toByteArray(), QByteArray("content key"));
        // The key is right in this case and the next; only the id differs or is left out. The
        // stranger's key below is the reverse, with the right id.
        QCOMPARE(errorOf<FormatError>([&] { runTask(openSealed(first, recipient.privateKey, "id-2")); }), kFailed);
        QCOMPARE(errorOf<FormatError>([&] { runTask(openSealed(first, recipient.privateKey)); }), kFailed);
        const RawKeyPair stranger = runTask(generateEphemeralKeyPair());
        QCOMPARE(errorOf<FormatError>([&] { runTask(openSealed(first, stranger.privateKey, "id-1")); }), kFailed);

        // Sealing without an id and opening with an empty one are the same thing.
        const QByteArray withoutAd = runTask(seal("x", recipient.publicKey));
        QCOMPARE(runTask(openSealed(withoutAd, recipient.privateKey, "")).toByteArray(), QByteArray("x"));

        const QByteArray empty = runTask(seal({}, recipient.publicKey));
        // An empty plaintext gives the shortest valid blob, just the 60 bytes of overhead. One
        // byte less is refused for its length, with a message of its own.
        QCOMPARE(empty.size(), 60);
        QVERIFY(runTask(openSealed(empty, recipient.privateKey)).isEmpty());
        QCOMPARE(errorOf<FormatError>([&] { runTask(openSealed(empty.first(59), recipient.privateKey)); }),
                 QStringLiteral("sealed blob is too short to be valid"));
        QCOMPARE(errorOf<InvalidArgument>([] { runTask(seal("x", QByteArray(31, 'p'))); }),
                 QStringLiteral("public key must be 32 bytes, got 31"));

        // Flips the top bit of each byte in turn, so the ephemeral key, the nonce and the tag are
        // all covered. X25519 ignores the top bit of a public key's last byte, so the shared
        // secret is unchanged there; opening fails at that byte only if the key's bytes themselves
        // also enter the derivation or the authentication.
        for (qsizetype i = 0; i < empty.size(); ++i) {
            QByteArray altered = empty;
            altered[i] = char(altered[i] ^ 0x80);
            QCOMPARE(errorOf<FormatError>([&] { runTask(openSealed(altered, recipient.privateKey)); }), kFailed);
        }
    }

    void encryptedMessagesBindTheirId()
    {
        const Identity identity = runTask(deriveIdentity(randomSecret(32)));
        // Text outside ASCII and a number, so the round trip covers the encoding as well as the
        // value types.
        const QJsonObject header{{QStringLiteral("subject"), QStringLiteral("Grüße")}, {QStringLiteral("n"), 3}};
        const QByteArray body = randomBytes(2048);
        const EncryptedMessage message =
            runTask(encryptMessage(body, header, identity.mailKeys.publicKey, QStringLiteral("msg-A")));
        // A 32-byte content key plus the 60 bytes of a sealed box.
        QCOMPARE(message.sealedKey.size(), 92);

        const SecretBytes contentKey =
            runTask(openContentKey(message.sealedKey, identity.mailKeys.privateKey, QStringLiteral("msg-A")));
        QCOMPARE(runTask(decryptHeader(message.header, contentKey, QStringLiteral("msg-A"))), header);
        QCOMPARE(runTask(decryptBody(message.body, contentKey, QStringLiteral("msg-A"))), body);

        // Moved to another message, every part fails to open.
        QCOMPARE(errorOf<FormatError>([&] {
                     // The private key is the right one, so the other id alone must make this
                     // fail. The header and body checks below likewise use the content key
                     // properly opened under "msg-A".
                     runTask(openContentKey(message.sealedKey, identity.mailKeys.privateKey, QStringLiteral("msg-B")));
                 }),
                 kFailed);
        QCOMPARE(errorOf<FormatError>([&] { runTask(decryptHeader(message.header, contentKey, QStringLiteral("msg-B"))); }),
                 kFailed);
        QCOMPARE(errorOf<FormatError>([&] { runTask(decryptBody(message.body, contentKey, QStringLiteral("msg-B"))); }),
                 kFailed);
        // The reverse case: the right id with another key.
        const SecretBytes otherKey = generateKey();
        QCOMPARE(errorOf<FormatError>([&] { runTask(decryptBody(message.body, otherKey, QStringLiteral("msg-A"))); }),
                 kFailed);
    }

    void headerMustBeAJsonObject()
    {
        const SecretBytes key = generateKey();
        // Encrypted directly, with the id "m" as associated data, because encryptMessage() takes
        // only an object. Decryption itself succeeds, so the error has to come from the check on
        // the JSON.
        const QByteArray array = blocking::aeadEncrypt("[1,2]", key, "m");
        // Only the type of the error is fixed here; its wording is left open.
        QVERIFY(errorOf<FormatError>([&] { runTask(decryptHeader(array, key, QStringLiteral("m"))); })
                != QStringLiteral("<no error>"));
        // Malformed UTF-8 inside a string is replaced, not fatal.
        const QByteArray latin = blocking::aeadEncrypt("{\"subject\":\"caf\xe9\"}", key, "m");
        // The byte 0xE9 would begin a three-byte sequence in UTF-8, but a quote follows. It
        // becomes one replacement character and the quote still closes the string, so the object
        // parses.
        QCOMPARE(runTask(decryptHeader(latin, key, QStringLiteral("m"))).value(QStringLiteral("subject")).toString(),
                 QStringLiteral("caf") + QChar(0xFFFD));
    }
};

QTEST_GUILESS_MAIN(CryptoEnvelopesTest)
#include "test_envelopes.moc"

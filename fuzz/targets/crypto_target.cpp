// Every blob the crypto core opens comes from the service or another device: sealed boxes, content keys, headers,
// bodies, AEAD blobs, code payloads, Base64 and hex. With fixed test keys, a wrong blob must end in FormatError and
// nothing else. The first input byte picks what the rest is given to.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/seal.h"
#include "quorvel_crypto/src/visual_code.h"

#include <QJsonObject>

namespace quorvel::fuzz {
namespace {

using namespace quorvel::crypto;

// Fixed test values: nothing here protects anything.
const QString kMessageId = QStringLiteral("fuzz-message-0001");
const QString kPin = QStringLiteral("123456");

struct Keys {
    Identity identity = blocking::deriveIdentity(QByteArray(32, '\x42'));
    SecretBytes contentKey = SecretBytes::copyOf(QByteArray(32, '\x07'));
    SecretBytes aeadKey = SecretBytes::copyOf(QByteArray(32, '\x5a'));
};

const Keys &keys()
{
    static const Keys fixed;
    return fixed;
}

enum Mode : std::uint8_t {
    openSealedBox,
    openSealedWithAd,
    openContentKeyMode,
    decryptHeaderMode,
    decryptBodyMode,
    aeadDecryptMode,
    aeadDetachedMode,
    headerTextMode, // the rest is sealed properly, so the reading after the tag check is reached too
    signInCodeMode,
    keyTransferMode,
    base64Mode,
    hexMode,
    verifyMode,
    x25519Mode,
    modeCount
};

void open(Mode mode, QByteArrayView rest)
{
    const Keys &k = keys();
    switch (mode) {
    case openSealedBox:
        (void)blocking::openSealed(rest, k.identity.mailKeys.privateKey);
        break;
    case openSealedWithAd:
        (void)blocking::openSealed(rest, k.identity.mailKeys, QByteArrayView("associated"));
        break;
    case openContentKeyMode:
        (void)blocking::openContentKey(rest, k.identity.mailKeys, kMessageId);
        break;
    case decryptHeaderMode:
        (void)blocking::decryptHeader(rest, k.contentKey, kMessageId);
        break;
    case decryptBodyMode:
        (void)blocking::decryptBody(rest, k.contentKey, kMessageId);
        break;
    case aeadDecryptMode:
        (void)blocking::aeadDecryptSecret(rest, k.aeadKey);
        break;
    case aeadDetachedMode:
        if (rest.size() >= 28) {
            (void)blocking::aeadDecryptDetached(rest.sliced(28), rest.sliced(12, 16), k.aeadKey, rest.first(12));
        }
        break;
    case headerTextMode: {
        const EncryptedMessage sealed =
            blocking::encryptMessage({}, QJsonObject{}, k.identity.mailKeys.publicKey, kMessageId);
        const SecretBytes key = blocking::openContentKey(sealed.sealedKey, k.identity.mailKeys, kMessageId);
        const QByteArray header = blocking::aeadEncrypt(rest, key, kMessageId.toUtf8());
        (void)blocking::decryptHeader(header, key, kMessageId);
        break;
    }
    case signInCodeMode:
        (void)peekCodeType(rest);
        (void)decodeSignIn(rest).isExpired(0);
        break;
    case keyTransferMode:
        // Only the checks before the PIN derivation: PBKDF2's 200000 rounds take seconds under the sanitizers, and
        // what follows it is the AES-GCM open fuzzed above.
        if (peekCodeType(rest) != CodeType::keyTransfer) {
            (void)blocking::decodeKeyTransfer(rest, kPin);
        }
        break;
    case base64Mode:
        (void)fromBase64(QString::fromUtf8(rest));
        break;
    case hexMode:
        try {
            (void)fromHex(QString::fromUtf8(rest));
        } catch (const InvalidArgument &) {
            // Odd length is refused as a caller's mistake; callers check it first.
        }
        break;
    case verifyMode:
        if (rest.size() >= 64) {
            (void)blocking::verify(rest.sliced(64), rest.first(64), k.identity.signingKeys.publicKey);
        }
        break;
    case x25519Mode:
        if (rest.size() >= 32) {
            try {
                (void)blocking::x25519(k.identity.mailKeys.privateKey, rest.first(32));
            } catch (const std::runtime_error &) {
                // A low-order peer key is refused; openSealed turns that into the decryption error.
            }
        }
        break;
    case modeCount:
        break;
    }
}

void runCrypto(QByteArrayView input)
{
    InputReader reader(input);
    const auto mode = Mode(reader.byte() % modeCount);
    try {
        open(mode, reader.rest());
    } catch (const FormatError &) {
    }
}

QByteArray withMode(Mode mode, QByteArrayView bytes)
{
    QByteArray input(1, char(mode));
    input.append(bytes);
    return input;
}

void writeCryptoSeeds(const QString &dir)
{
    const Keys &k = keys();
    const QJsonObject header{{QStringLiteral("from"), QStringLiteral("ann@quorvel.test")},
                             {QStringLiteral("subject"), QStringLiteral("Hello")}};
    const EncryptedMessage message =
        blocking::encryptMessage(QByteArrayView("Body text\r\n"), header, k.identity.mailKeys.publicKey, kMessageId);
    writeSeed(dir, QStringLiteral("sealed-content-key"), withMode(openContentKeyMode, message.sealedKey));
    // Header and body under the fixed content key, as the service would hand them out.
    const QByteArray headerBlob = blocking::aeadEncrypt(QByteArrayView(R"({"from":"ann@quorvel.test","subject":"Hi"})"),
                                                        k.contentKey, kMessageId.toUtf8());
    const QByteArray bodyBlob = blocking::aeadEncrypt(QByteArrayView("Body\r\n"), k.contentKey, kMessageId.toUtf8());
    writeSeed(dir, QStringLiteral("header-blob"), withMode(decryptHeaderMode, headerBlob));
    writeSeed(dir, QStringLiteral("body-blob"), withMode(decryptBodyMode, bodyBlob));
    writeSeed(dir, QStringLiteral("sealed-box"),
              withMode(openSealedBox, blocking::seal(QByteArray(32, '\x01'), k.identity.mailKeys.publicKey)));
    writeSeed(dir, QStringLiteral("sealed-box-ad"),
              withMode(openSealedWithAd, blocking::seal(QByteArrayView("secret"), k.identity.mailKeys.publicKey,
                                                        QByteArrayView("associated"))));
    writeSeed(dir, QStringLiteral("aead-blob"), withMode(aeadDecryptMode, blocking::aeadEncrypt(QByteArray(32, 's'), k.aeadKey)));
    writeSeed(dir, QStringLiteral("header-text"), withMode(headerTextMode, QByteArrayView(R"({"to":["b@x"],"date":1})")));
    writeSeed(dir, QStringLiteral("key-transfer"), withMode(keyTransferMode, blocking::encodeKeyTransfer(QByteArray(32, '\x09'), kPin)));
    QByteArray signIn(kVisualCodePayloadBytes, '\0');
    signIn[0] = char(0x21);
    writeSeed(dir, QStringLiteral("sign-in-code"), withMode(signInCodeMode, signIn));
    writeSeed(dir, QStringLiteral("base64"), withMode(base64Mode, QByteArrayView("SGVsbG8gd29ybGQ=")));
    writeSeed(dir, QStringLiteral("hex"), withMode(hexMode, QByteArrayView("00ff10Ab")));
    const QByteArray signedText("challenge");
    writeSeed(dir, QStringLiteral("signature"),
              withMode(verifyMode, blocking::sign(signedText, k.identity.signingKeys.privateKey) + signedText));
}

} // namespace

const FuzzTarget kCryptoOpen{"crypto_open", runCrypto, writeCryptoSeeds};

} // namespace quorvel::fuzz

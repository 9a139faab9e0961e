/*
 * Builds and reads the fixed-size payloads of visual codes, and derives the values that go with
 * them. Each decoder first has the length, version and kind checked, and only then slices fields
 * at the fixed offsets. Key transfer derives a key from the PIN and a random salt and encrypts the
 * seed with it. The slow PIN derivation has coroutine versions that copy their arguments and move
 * to a worker thread.
 */
#include "quorvel_crypto/src/visual_code.h"

#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/kdf.h"

#include <QDateTime>
#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <memory>

namespace quorvel::crypto {

namespace {

constexpr qsizetype kSaltOffset = 1;
constexpr qsizetype kNonceOffset = kSaltOffset + kSaltBytes;          // 17
constexpr qsizetype kCiphertextOffset = kNonceOffset + kNonceBytes;   // 29
constexpr qsizetype kTagOffset = kCiphertextOffset + kSeedBytes;      // 61
constexpr qsizetype kChannelBytes = 16;
// Used for sign-in payloads only. The expiry takes bytes 49 to 52; decodeSignIn does not read
// bytes 17 to 48, which lie between the channel and the expiry.
constexpr qsizetype kExpiryOffset = 49;

// Enumerators count from 0 and the numbers in a payload from 1, so signIn (1) is written as 2.
// codeTypeFromNibble is the inverse, and reordering the enum would break the match between them.
int typeNumber(CodeType type) { return static_cast<int>(type) + 1; }

// The length is tested first, so that an empty result from peekCodeType can only mean a foreign
// version or an unassigned type number. That keeps the three error messages distinct.
void expectKind(QByteArrayView payload, CodeType expected)
{
    if (payload.size() != kVisualCodePayloadBytes) {
        throw FormatError(QStringLiteral("visual code payload must be %1 bytes, got %2")
                              .arg(kVisualCodePayloadBytes)
                              .arg(payload.size()));
    }
    const auto found = peekCodeType(payload);
    if (!found) {
        throw FormatError(QStringLiteral("not a Quorvel visual code, or an unsupported version"));
    }
    if (*found != expected) {
        throw FormatError(QStringLiteral("wrong code type: expected %1, got %2")
                              .arg(codeTypeLabel(expected), codeTypeLabel(*found)));
    }
}

std::array<unsigned char, 32> hmacSha256(QByteArrayView key, QByteArrayView message)
{
    std::array<unsigned char, 32> mac{};
    unsigned int length = 0;
    static const unsigned char kEmpty = 0; // OpenSSL wants a pointer even for an empty key
    const auto *keyBytes = key.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char *>(key.data());
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(message.data()), static_cast<size_t>(message.size()), mac.data(),
              &length) ||
        length != mac.size()) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return mac;
}

} // namespace

std::optional<CodeType> codeTypeFromNibble(int nibble)
{
    switch (nibble) {
    case 1: return CodeType::keyTransfer;
    case 2: return CodeType::signIn;
    case 3: return CodeType::recoveryShare;
    default: return std::nullopt;
    }
}

QString codeTypeLabel(CodeType type)
{
    const int position = static_cast<int>(type);
    if (position > 1) return QStringLiteral("recovery share");
    if (position == 1) return QStringLiteral("sign-in");
    return QStringLiteral("key transfer");
}

std::optional<CodeType> peekCodeType(QByteArrayView payload)
{
    if (payload.size() != kVisualCodePayloadBytes) {
        return std::nullopt;
    }
    // The low nibble is the version and the high nibble the type: 0x21 is version 1, type 2, a
    // sign-in code. The unsigned cast keeps a byte of 0x80 or more from turning negative before
    // the shift.
    const auto header = static_cast<unsigned char>(payload[0]);
    if ((header & 0x0F) != kVisualCodeVersion) {
        return std::nullopt;
    }
    return codeTypeFromNibble(header >> 4);
}

bool SignInCode::isExpired(std::optional<qint64> nowSeconds) const
{
    const qint64 now = nowSeconds.value_or(QDateTime::currentSecsSinceEpoch());
    // The comparison is strict, so a code whose expiry equals the current second still counts as
    // valid.
    return expiry < now;
}

namespace blocking {

QByteArray encodeKeyTransfer(QByteArrayView seed, const QString &pin)
{
    requireSize(seed, kSeedBytes, "identity seed");
    const QByteArray salt = randomBytes(kSaltBytes);
    const QByteArray nonce = randomBytes(kNonceBytes);
    SecretBytes key = blocking::deriveFromPin(pin, salt);
    const QByteArray sealed = blocking::aeadEncryptWithNonce(seed, key, nonce);
    key.wipe();
    QByteArray payload;
    payload.reserve(kVisualCodePayloadBytes);
    payload.append(static_cast<char>((typeNumber(CodeType::keyTransfer) << 4) | kVisualCodeVersion));
    payload.append(salt);
    payload.append(nonce);
    // The encrypted blob starts with the nonce, which the payload already holds, so its first 12
    // bytes are skipped. What remains is 32 + 16 = 48 bytes, and 1 + 16 + 12 + 48 gives the
    // required 77.
    payload.append(sealed.sliced(kNonceBytes)); // ciphertext and tag
    if (payload.size() != kVisualCodePayloadBytes) {
        throw StateError(QStringLiteral("key transfer payload is %1 bytes").arg(payload.size()));
    }
    return payload;
}

SecretBytes decodeKeyTransfer(QByteArrayView payload, const QString &pin)
{
    expectKind(payload, CodeType::keyTransfer);
    const QByteArrayView salt = payload.sliced(kSaltOffset, kSaltBytes);
    const QByteArrayView nonce = payload.sliced(kNonceOffset, kNonceBytes);
    const QByteArrayView ciphertext = payload.sliced(kCiphertextOffset, kSeedBytes);
    const QByteArrayView tag = payload.sliced(kTagOffset, kTagBytes);
    // The key wipes itself on every path out of here, a failed decryption included.
    const SecretBytes key = blocking::deriveFromPin(pin, salt);
    return blocking::aeadDecryptDetached(ciphertext, tag, key, nonce);
}

// Starts with the real code, adds decoys taken from MACs under the key until there are four
// different choices, then shuffles them with further MACs. No random number is involved, so the
// same code and key give the same list in the same order on both ends.
QStringList buildMatchCodeChoices(const QString &matchCode, QByteArrayView key)
{
    // Two ASCII digits and nothing else: no trailing newline, no other scripts' digits.
    static const QRegularExpression twoDigits(QStringLiteral("\\A[0-9]{2}\\z"));
    if (!twoDigits.match(matchCode).hasMatch()) {
        throw FormatError(QStringLiteral("Invalid match-code choices"));
    }
    QStringList choices{matchCode};
    // 256 single-byte messages give 256 MACs; running out of them without three new codes cannot happen in
    // practice, but the loop must end all the same.
    for (int i = 0; choices.size() < 4; ++i) {
        if (i > 255) {
            throw FormatError(QStringLiteral("Invalid match-code choices"));
        }
        const char message = static_cast<char>(i);
        const auto mac = hmacSha256(key, QByteArrayView(&message, 1));
        // Padded to two digits like the match code itself: a first MAC byte of 207 gives 207 % 100
        // = 7, written "07". Without the padding the decoy would stand out and the duplicate test
        // would miss an equal code.
        const QString code = QStringLiteral("%1").arg(mac[0] % 100, 2, 10, QLatin1Char('0'));
        if (!choices.contains(code)) {
            choices.append(code);
        }
    }
    // A Fisher-Yates shuffle from the last position down. With i = 3 and a MAC byte of 10, j is 10
    // % 4 = 2, so items 3 and 2 change places. The messages here are two bytes long, so they never
    // repeat one of the single-byte messages used for the decoys.
    for (int i = 3; i >= 1; --i) {
        const char message[2] = {static_cast<char>(255), static_cast<char>(i)};
        const auto mac = hmacSha256(key, QByteArrayView(message, 2));
        const int j = mac[0] % (i + 1);
        choices.swapItemsAt(i, j);
    }
    return choices;
}

} // namespace blocking

SignInCode decodeSignIn(QByteArrayView payload)
{
    // Guarantees 77 bytes, so the slice and the read below stay inside the payload.
    expectKind(payload, CodeType::signIn);
    SignInCode code;
    code.channel = payload.sliced(kSaltOffset, kChannelBytes).toByteArray();
    code.expiry = readUint32BE(payload, kExpiryOffset);
    return code;
}

QByteArray signInChallenge(QByteArrayView channel, QByteArrayView browserKey, const QString &origin)
{
    // The parts are joined without separators or lengths, so whoever checks the signature must
    // join the same three in the same order.
    const QByteArray originBytes = utf8Bytes(origin);
    return concatBytes({channel, browserKey, originBytes});
}

QCoro::Task<QByteArray> encodeKeyTransfer(QByteArrayView seed, QString pin)
{
    // Not a coroutine itself: the arguments are copied here, before anything is awaited. Shared only so that
    // the work stays copyable; the seed's copy wipes itself when the work is done.
    return onWorker([secret = std::make_shared<SecretBytes>(SecretBytes::copyOf(seed)), pin = std::move(pin)] {
        return blocking::encodeKeyTransfer(*secret, pin);
    });
}

QCoro::Task<SecretBytes> decodeKeyTransfer(QByteArrayView payload, QString pin)
{
    // The payload is only a view, so the work takes its own copy; the caller's buffer may be gone
    // by the time the worker reads it.
    return onWorker([copy = payload.toByteArray(), pin = std::move(pin)] { return blocking::decodeKeyTransfer(copy, pin); });
}

QCoro::Task<QStringList> buildMatchCodeChoices(QString matchCode, QByteArrayView key)
{
    // Two dozen HMACs: microseconds, so this runs in place.
    co_return blocking::buildMatchCodeChoices(matchCode, key);
}

} // namespace quorvel::crypto

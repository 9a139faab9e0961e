#pragma once
// What the 77 bytes of a visual code mean: a header byte naming the kind of code and the format version, the
// key-transfer payload (the identity seed sealed under a six-digit PIN), and the sign-in payload a browser shows
// when it asks a signed-in device to approve it. Also the challenge such an approval signs and the decoy choices
// of the two-digit match code.

#include "quorvel_crypto/src/bytes.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel::crypto {

inline constexpr qsizetype kVisualCodePayloadBytes = 77;
inline constexpr int kVisualCodeVersion = 1;

/// The kinds of code. The program makes key-transfer codes, reads key-transfer and sign-in codes, and
/// recognises recovery-share codes only to refuse them.
enum class CodeType { keyTransfer, signIn, recoveryShare };

/// The kind with type number `nibble` (1, 2 or 3), or nothing.
std::optional<CodeType> codeTypeFromNibble(int nibble);
/// "key transfer", "sign-in" or "recovery share".
QString codeTypeLabel(CodeType type);

/// The kind of a 77-byte payload of version 1, or nothing (wrong length, other version, unassigned type number).
std::optional<CodeType> peekCodeType(QByteArrayView payload);

/// A browser's request to be approved: its channel and when the request lapses.
struct SignInCode {
    QByteArray channel;  // 16 bytes
    qint64 expiry = 0;   // seconds since the Unix epoch, UTC

    /// True when the expiry lies before `nowSeconds` (the current second when not given).
    bool isExpired(std::optional<qint64> nowSeconds = std::nullopt) const;
};

namespace blocking {
/// 0x11, 16 bytes of salt, 12 of nonce, then the seed under AES-256-GCM with the key PBKDF2 derives from the PIN
/// (48 bytes with the tag). InvalidArgument for a seed that is not 32 bytes or a PIN that is not six digits.
QByteArray encodeKeyTransfer(QByteArrayView seed, const QString &pin);
/// The seed back. FormatError for a payload that is not a key-transfer code (see below), and
/// "decryption failed: wrong key or corrupted data" for a wrong PIN or a damaged code.
SecretBytes decodeKeyTransfer(QByteArrayView payload, const QString &pin);
/// Four two-digit choices, one of them `matchCode`, in an order both ends of a channel derive from `key`.
/// FormatError "Invalid match-code choices" unless `matchCode` is two ASCII digits.
QStringList buildMatchCodeChoices(const QString &matchCode, QByteArrayView key);
} // namespace blocking

/// Payload checks raise FormatError: "visual code payload must be 77 bytes, got {length}",
/// "not a Quorvel visual code, or an unsupported version", "wrong code type: expected {label}, got {label}".
SignInCode decodeSignIn(QByteArrayView payload);
/// channel | browser public key | UTF-8 origin: what an approving device signs.
QByteArray signInChallenge(QByteArrayView channel, QByteArrayView browserKey, const QString &origin);

/// Run the PIN derivation on a worker thread; arguments are copied before the first suspension.
QCoro::Task<QByteArray> encodeKeyTransfer(QByteArrayView seed, QString pin);
QCoro::Task<SecretBytes> decodeKeyTransfer(QByteArrayView payload, QString pin);
QCoro::Task<QStringList> buildMatchCodeChoices(QString matchCode, QByteArrayView key);

} // namespace quorvel::crypto

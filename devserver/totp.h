#pragma once
// Time-based one-time codes as authenticator apps make them: HMAC-SHA-1, 30-second steps, six digits.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel::devserver {

inline constexpr qint64 kTotpStepSeconds = 30;

/// RFC 4648 Base32 without padding, upper case: the form authenticator apps accept.
QString base32Encode(const QByteArray &bytes);
/// Accepts either case, spaces and padding; nullopt for other characters.
std::optional<QByteArray> base32Decode(const QString &text);

/// The six-digit code of `secret` for the step that holds `unixSeconds`.
QString totpCode(const QByteArray &secret, qint64 unixSeconds);
/// The step number of a time.
qint64 totpStep(qint64 unixSeconds);
/// The step whose code is `code`, searched from one step before `unixSeconds` to one after, skipping steps at or
/// below `lastUsedStep` so that a code cannot be used twice. Compared in constant time.
std::optional<qint64> matchTotp(const QByteArray &secret, const QString &code, qint64 unixSeconds,
                                qint64 lastUsedStep);

/// "otpauth://totp/..." for enrolling an authenticator app.
QString otpauthUri(const QString &issuer, const QString &account, const QByteArray &secret);

} // namespace quorvel::devserver

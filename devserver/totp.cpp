/*
 * Makes and checks time-based codes, and the texts used to enroll a secret. Making and checking
 * both go through codeForStep, so they derive a code the same way. Used steps are not remembered
 * here: the caller keeps the step matchTotp returns and passes it back as lastUsedStep.
 */
#include "devserver/totp.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/crypto.h>

#include <cstring>

namespace quorvel::devserver {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

QString base32Encode(const QByteArray &bytes)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        // At most four unwritten bits wait here from the previous byte; older ones shift off the
        // top or are masked out by the 31 below.
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        // Fills the last group with zero bits: the byte 0xFF gives 31, then the remaining 111
        // becomes 11100, or 28, so the text is "74".
        out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

std::optional<QByteArray> base32Decode(const QString &text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char(' ') || ch == QLatin1Char('=')) {
            continue;
        }
        const char upper = ch.toUpper().toLatin1();
        // toLatin1 gives 0 for characters outside Latin-1, and strchr would find 0 at the
        // alphabet's terminator, so it is ruled out first.
        const char *found = upper ? std::strchr(kAlphabet, upper) : nullptr;
        if (!found) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | quint32(found - kAlphabet);
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

qint64 totpStep(qint64 unixSeconds)
{
    return unixSeconds / kTotpStepSeconds;
}

namespace {
QString codeForStep(const QByteArray &secret, qint64 step)
{
    QByteArray counter(8, '\0');
    for (int i = 7; i >= 0; --i) {
        // The most significant byte comes first: step 1 becomes seven zero bytes and a 1.
        counter[i] = char(step & 0xff);
        step >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20-byte
    // MAC.
    const int offset = mac.at(mac.size() - 1) & 0x0f;
    const quint32 value = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
                          | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}
} // namespace

QString totpCode(const QByteArray &secret, qint64 unixSeconds)
{
    return codeForStep(secret, totpStep(unixSeconds));
}

std::optional<qint64> matchTotp(const QByteArray &secret, const QString &code, qint64 unixSeconds,
                                qint64 lastUsedStep)
{
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(code).hasMatch()) {
        return std::nullopt;
    }
    const QByteArray given = code.toLatin1();
    const qint64 now = totpStep(unixSeconds);
    std::optional<qint64> matched;
    // Time 95 is step 3, so steps 2 to 4 are tried; with lastUsedStep 3 only step 4 can match.
    for (qint64 step = now - 1; step <= now + 1; ++step) {
        const QByteArray expected = codeForStep(secret, step).toLatin1();
        // Every candidate is compared, so the time taken does not tell which step matched.
        if (CRYPTO_memcmp(expected.constData(), given.constData(), 6) == 0 && step > lastUsedStep && !matched) {
            matched = step;
        }
    }
    return matched;
}

QString otpauthUri(const QString &issuer, const QString &account, const QByteArray &secret)
{
    const QString label = QString::fromLatin1(QUrl::toPercentEncoding(issuer + QLatin1Char(':') + account, "@"));
    // One arg call fills all three markers together, so percent escapes in the label are not taken
    // for markers.
    return QStringLiteral("otpauth://totp/%1?secret=%2&issuer=%3&algorithm=SHA1&digits=6&period=30")
        .arg(label, base32Encode(secret), QString::fromLatin1(QUrl::toPercentEncoding(issuer)));
}

} // namespace quorvel::devserver

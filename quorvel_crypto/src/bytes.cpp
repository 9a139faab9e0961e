/*
 * Holds secret bytes in a buffer that zeroes itself, and supplies the byte, text and random
 * helpers around it. Bytes enter a secret buffer by copy or by random fill, move between owners
 * without duplication, and are zeroed before their memory is released. The decoders throw on
 * malformed text instead of returning partial output. The random functions make sure libsodium is
 * initialised before they draw from it.
 */
#include "quorvel_crypto/src/bytes.h"

#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/sodium_ready.h"

#include <sodium.h>

#include <cstring>

namespace quorvel::crypto {

// Random bytes, wiping and comparing go through libsodium, which is loaded at start anyway: a first start draws
// its local key and wipes what it read before a sign-in needs OpenSSL, and the client loads OpenSSL only then.

SecretBytes::SecretBytes(qsizetype size) : _data(size > 0 ? new std::uint8_t[size]() : nullptr), _size(size > 0 ? size : 0) {}

SecretBytes SecretBytes::copyOf(QByteArrayView bytes)
{
    SecretBytes out(bytes.size());
    if (!bytes.isEmpty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

// The copy is made first because wiping zeroes the source in place; the caller's array keeps its
// length but then holds only zeros.
SecretBytes SecretBytes::adopt(QByteArray &bytes)
{
    SecretBytes out = copyOf(bytes);
    crypto::wipe(bytes);
    return out;
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept : _data(std::move(other._data)), _size(other._size)
{
    // Moving the pointer leaves it null, but the size is a plain number and must be reset by hand,
    // or view() would pair a null pointer with the old length.
    other._size = 0;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // Without this check a self-move would zero the very bytes it is meant to keep.
    if (this != &other) {
        // The old buffer has to be zeroed here, since assigning the unique_ptr frees it without
        // clearing it.
        wipe();
        _data = std::move(other._data);
        _size = other._size;
        other._size = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    wipe();
}

void SecretBytes::wipe()
{
    if (_data) {
        sodium_memzero(_data.get(), static_cast<size_t>(_size));
    }
}

bool SecretBytes::operator==(const SecretBytes &other) const
{
    // sodium_memcmp takes one length for both sides, so sizes are compared first. Two empty
    // buffers are equal without passing null pointers on.
    return _size == other._size && (_size == 0 || sodium_memcmp(data(), other.data(), static_cast<size_t>(_size)) == 0);
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
}

void wipe(SecretBytes &bytes)
{
    bytes.wipe();
}

void wipe(QString &text)
{
    // data() on a string nobody else shares changes it in place; on a shared one it would detach first.
    if (text.capacity() > 0 && text.isDetached()) {
        // Capacity rather than size is cleared, so characters left behind by an earlier, longer
        // value go too. Each QChar takes two bytes.
        sodium_memzero(text.data(), static_cast<size_t>(text.capacity()) * sizeof(QChar));
    }
    text = QString();
}

void wipe(std::optional<QString> &text)
{
    if (text) {
        wipe(*text);
    }
    text.reset();
}

QByteArray utf8Bytes(const QString &text)
{
    return text.toUtf8();
}

QString fromUtf8(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArray concatBytes(std::initializer_list<QByteArrayView> parts)
{
    qsizetype total = 0;
    for (const auto &part : parts) {
        total += part.size();
    }
    QByteArray out;
    out.reserve(total);
    for (const auto &part : parts) {
        out.append(part);
    }
    return out;
}

QString toHex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

namespace {
// Returns -1 for anything but an ASCII hex digit; digits of other scripts are refused as well.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}
} // namespace

QByteArray fromHex(QStringView text)
{
    if (text.size() % 2 != 0) {
        throw InvalidArgument(QStringLiteral("hex string has odd length"));
    }
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw FormatError(QStringLiteral("invalid hex pair \"%1\"").arg(text.mid(2 * i, 2)));
        }
        // For the pair "4f", high is 4 and low is 15, giving 4 * 16 + 15 = 79.
        out[i] = static_cast<char>(high * 16 + low);
    }
    return out;
}

QString toBase64(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toBase64());
}

QByteArray fromBase64(QStringView text)
{
    // Non-Latin-1 characters become '?', which the strict decoder refuses.
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        throw FormatError(QStringLiteral("invalid base64 text"));
    }
    return *result;
}

QByteArray randomBytes(qsizetype count)
{
    ensureSodium();
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0) {
        randombytes_buf(out.data(), static_cast<std::size_t>(count));
    }
    return out;
}

SecretBytes randomSecret(qsizetype count)
{
    ensureSodium();
    SecretBytes out(count);
    if (count > 0) {
        randombytes_buf(out.data(), static_cast<std::size_t>(count));
    }
    return out;
}

quint32 readUint32BE(QByteArrayView bytes, qsizetype offset)
{
    // Subtracting avoids the overflow that offset + 4 could hit. With 5 bytes and offset 2 only 3
    // remain, so the call throws.
    if (offset < 0 || bytes.size() - offset < 4) {
        throw InvalidArgument(QStringLiteral("need 4 bytes at offset %1, have %2").arg(offset).arg(bytes.size()));
    }
    // Unsigned bytes keep values from 0x80 up from being sign-extended into the higher bits. The
    // bytes 00 00 01 02 give 256 + 2 = 258.
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace quorvel::crypto

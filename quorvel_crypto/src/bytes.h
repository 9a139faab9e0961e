#pragma once
// Byte helpers and the self-wiping buffer that holds every secret.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace quorvel::crypto {

/// Owns secret bytes (keys, seeds): wipes them on destruction, never copies implicitly.
/// Use clone() for a deliberate second copy and toByteArray() only where the bytes must leave (Base64 for the server).
class SecretBytes {
public:
    SecretBytes() = default;
    /// `size` zero bytes.
    explicit SecretBytes(qsizetype size);
    static SecretBytes copyOf(QByteArrayView bytes);
    /// Takes the bytes of `bytes` and wipes `bytes`.
    static SecretBytes adopt(QByteArray &bytes);

    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes();

    SecretBytes clone() const { return copyOf(view()); }
    std::uint8_t *data() { return _data.get(); }
    const std::uint8_t *data() const { return _data.get(); }
    qsizetype size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    QByteArrayView view() const { return QByteArrayView(_data.get(), _size); }
    operator QByteArrayView() const { return view(); }
    QByteArray toByteArray() const { return view().toByteArray(); }
    /// Overwrites every byte with zero; the size stays.
    void wipe();
    /// Constant-time comparison.
    bool operator==(const SecretBytes &other) const;

private:
    std::unique_ptr<std::uint8_t[]> _data;
    qsizetype _size = 0;
};

/// Overwrites every byte of `bytes` with zero in place (after detaching it from shared copies).
void wipe(QByteArray &bytes);
void wipe(SecretBytes &bytes);
/// Ends this holder's use of secret text: zeroes the characters in place when no other string shares them, and
/// otherwise only lets go of them (zeroing a shared string's copy would wipe a fresh duplicate and leave the text).
/// Every holder of a secret text calls this; the last one wipes it. The string is empty afterwards.
void wipe(QString &text);
void wipe(std::optional<QString> &text);

QByteArray utf8Bytes(const QString &text);
/// Malformed sequences become U+FFFD, never an error.
QString fromUtf8(QByteArrayView bytes);
QByteArray concatBytes(std::initializer_list<QByteArrayView> parts);
/// Lower-case, two digits per byte.
QString toHex(QByteArrayView bytes);
/// Either case. Odd length: InvalidArgument "hex string has odd length"; a non-hex pair: FormatError.
QByteArray fromHex(QStringView text);
/// Standard alphabet with padding.
QString toBase64(QByteArrayView bytes);
/// Standard alphabet; invalid text raises FormatError.
QByteArray fromBase64(QStringView text);
/// From the operating system's cryptographically secure generator.
QByteArray randomBytes(qsizetype count);
SecretBytes randomSecret(qsizetype count);
/// The unsigned big-endian 32-bit value at `offset`; InvalidArgument when fewer than four bytes remain.
quint32 readUint32BE(QByteArrayView bytes, qsizetype offset = 0);

} // namespace quorvel::crypto

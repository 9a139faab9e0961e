#pragma once
// Pictures of codes for the pairing tests: a sign-in circle as a browser page shows it, payloads of other kinds,
// and pictures that hold no code.

#include "quorvel/client/services/visual_code_worker.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QtEndian>

namespace quorvel::test {

/// A 77-byte sign-in payload: 0x21, the channel, 32 bytes the device does not read, the expiry, then zeros.
inline QByteArray signInPayload(const QByteArray &channel, qint64 expirySeconds)
{
    QByteArray payload(77, '\0');
    payload[0] = char(0x21);
    payload.replace(1, 16, channel.left(16));
    char expiry[4];
    qToBigEndian(quint32(expirySeconds), expiry);
    payload.replace(49, 4, QByteArray(expiry, 4));
    return payload;
}

/// A payload whose first byte is `header` and whose rest is filler.
inline QByteArray payloadWithHeader(unsigned char header)
{
    QByteArray payload(77, '\x5a');
    payload[0] = char(header);
    return payload;
}

inline QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A plain picture without any code.
inline QByteArray blankPicture()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF1, 0xEA));
    return pngOf(image);
}

} // namespace quorvel::test

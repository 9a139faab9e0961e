/*
 * Produces the attachments of the demo mail as complete files in memory: a drawn picture, a grainy
 * photo with a rotation tag, a PDF assembled by hand and a short clip from the program's
 * resources. The two images are painted into a QImage and go through one shared encoder. Random
 * data comes from generators with fixed seeds, so repeated calls draw the same grain and padding,
 * and no state is kept between calls.
 */
#include "devserver/demo_media.h"

#include <QFile>

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace quorvel::devserver {

namespace {

QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A minimal big-endian EXIF block holding one tag: Orientation (0x0112) = 6, "rotate 90 clockwise".
QByteArray exifOrientationSegment()
{
    // The lengths are given explicitly because the data contains zero bytes, at which a plain
    // literal would end.
    const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8)      // header, first IFD at 8
                            + QByteArray("\x00\x01", 2)                        // one entry
                            + QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00", 12)
                            + QByteArray("\x00\x00\x00\x00", 4);               // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    // The length counts its own two bytes but not the marker: 26 bytes of TIFF data and 6 before
    // them make 32, so 34 is written, high byte first.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
}

} // namespace

QByteArray demoPng()
{
    QImage image(800, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(0x7f, 0xb8, 0xe8));
    sky.setColorAt(1, QColor(0xf4, 0xe3, 0xc1));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x5c));
    painter.drawEllipse(QPointF(620, 120), 60, 60);
    painter.setBrush(QColor(0x3f, 0x7d, 0x4e));
    // The centre lies below the 500-pixel image, so only the top of the ellipse shows, from y =
    // 360 down, as a hill.
    painter.drawEllipse(QPointF(200, 560), 420, 200);
    painter.setBrush(QColor(0x2e, 0x5e, 0x3b));
    painter.drawEllipse(QPointF(650, 600), 380, 220);
    // Painting must be finished before the image is encoded.
    painter.end();
    return encode(image, "PNG");
}

QByteArray demoJpegWithExif()
{
    // Stored sideways, as a phone held upright writes it; the EXIF orientation turns it back.
    QImage image(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator grain(20250304);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(grain.bounded(40));
            // Red can reach 90 + 266 + 39 = 395 and is capped at 255, as is green; blue stays at
            // 169 or less.
            line[x] = qRgb(std::min(255, 90 + x / 6 + noise), std::min(255, 120 + y / 8 + noise), 150 + noise / 2);
        }
    }
    QByteArray jpeg = encode(image, "JPEG", 92);
    // The segment goes directly behind the two-byte start marker. Output that does not begin with
    // it is left alone.
    if (jpeg.startsWith("\xff\xd8")) {
        jpeg.insert(2, exifOrientationSegment());
    }
    return jpeg;
}

QByteArray demoPdf(const QString &title, qsizetype paddingBytes)
{
    QByteArray escaped;
    // Parentheses and backslashes delimit or escape PDF strings, so "a(b)" becomes "a\(b\)".
    for (const char c : title.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    const QByteArray content = "BT /F1 24 Tf 72 760 Td (" + escaped + ") Tj ET\n";
    // An object's number is its position plus one, and references such as "4 0 R" rely on this
    // order.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    if (paddingBytes > 0) {
        QByteArray padding(paddingBytes, '\0');
        QRandomGenerator fill(7);
        for (char &byte : padding) {
            byte = char(fill.bounded(256));
        }
        // Nothing refers to this sixth object; it only adds size.
        objects << "<< /Length " + QByteArray::number(padding.size()) + " >>\nstream\n" + padding + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table needs the position of its first byte:
        // 15 for object 1.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes: ten digits, such as 0000000015, and ten more
        // characters.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray demoWebm()
{
    QFile clip(QStringLiteral(":/devserver/media/harbour-clip.webm"));
    // Gives an empty array when the resource cannot be opened.
    return clip.open(QIODevice::ReadOnly) ? clip.readAll() : QByteArray();
}

} // namespace quorvel::devserver

// Writes the picture corpus of tests/visual_code/data: codes as a camera or a screenshot would give them, each
// with its expected payload in NAME.hex, and pictures without a readable code, each with the stage the decoder
// must report in NAME.stage. Deterministic: the same program writes the same files.
//
//   visual_code_make_corpus tests/visual_code/data

#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTextStream>
#include <QTransform>

#include <cmath>
#include <random>

using namespace vorn::code;

namespace {

std::mt19937 randomSource(20240611);

int randomInt(int below) { return static_cast<int>(randomSource() % static_cast<unsigned>(below)); }

std::vector<std::uint8_t> payloadFor(int index)
{
    std::vector<std::uint8_t> payload(77);
    payload[0] = 0x11;
    std::mt19937 bytes(static_cast<unsigned>(1000 + index));
    for (std::size_t i = 1; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(bytes());
    }
    return payload;
}

QImage codeImage(const std::vector<std::uint8_t> &payload, int ink = 0, int paper = 255)
{
    const VisualCodeEncoder encoder;
    const GrayImage grey = VisualCodeRaster::draw(encoder.encodeToBits(payload));
    QImage image(grey.width, grey.height, QImage::Format_RGB32);
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) {
            const int v = grey.at(x, y) == 0 ? ink : paper;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    }
    return image;
}

QImage background(int width, int height, bool textured)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A soft lighting gradient, as on a desk or a screen photographed at an angle.
            int v = 200 + (x * 30) / width - (y * 25) / height;
            if (textured) {
                v += ((x / 23 + y / 17) % 2) * 18 - 9 + randomInt(31) - 15;
            }
            v = std::clamp(v, 0, 255);
            image.setPixel(x, y, qRgb(v, v - 4 < 0 ? 0 : v - 4, std::min(255, v + 6)));
        }
    }
    if (textured) {
        // Scattered strokes and rings of middling darkness: clutter that is not a marker.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 60; ++i) {
            const int v = 90 + randomInt(100);
            painter.setPen(QPen(QColor(v, v, v), 1 + randomInt(4)));
            if (i % 2) {
                painter.drawLine(randomInt(width), randomInt(height), randomInt(width), randomInt(height));
            } else {
                const int r = 5 + randomInt(40);
                painter.drawEllipse(QPoint(randomInt(width), randomInt(height)), r, r);
            }
        }
    }
    return image;
}

// The code drawn `side` pixels wide, turned by `degrees`, centred at (cx, cy) on `canvas`.
void place(QImage &canvas, const QImage &code, double side, double degrees, double cx, double cy)
{
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform transform;
    transform.translate(cx, cy);
    transform.rotate(degrees);
    transform.scale(side / code.width(), side / code.height());
    transform.translate(-code.width() / 2.0, -code.height() / 2.0);
    painter.setTransform(transform);
    painter.drawImage(0, 0, code);
}

QImage boxBlur(const QImage &source, int radius)
{
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    for (int pass = 0; pass < 3; ++pass) { // three box passes approximate a Gaussian
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            QImage out = image;
            const int w = image.width(), h = image.height();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    int sum = 0, n = 0;
                    for (int k = -radius; k <= radius; ++k) {
                        const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                        const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                        sum += qGray(image.pixel(sx, sy));
                        ++n;
                    }
                    const int v = (sum + n / 2) / n;
                    out.setPixel(x, y, qRgb(v, v, v));
                }
            }
            image = out;
        }
    }
    return image;
}

void addNoise(QImage &image, int amplitude)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int v = std::clamp(qGray(image.pixel(x, y)) + randomInt(2 * amplitude + 1) - amplitude, 0, 255);
            image.setPixel(x, y, qRgb(v, v, v));
        }
    }
}

class Corpus {
public:
    explicit Corpus(QString folder) : _folder(std::move(folder)) {}

    void positive(const QString &name, const QImage &image, const std::vector<std::uint8_t> &payload,
                  const char *format = "png", int quality = -1)
    {
        write(name + "." + format, image, format, quality);
        writeText(name + ".hex", QByteArray(reinterpret_cast<const char *>(payload.data()),
                                            static_cast<qsizetype>(payload.size())).toHex() + "\n");
    }

    void negative(const QString &name, const QString &extension, const QByteArray &bytes, const QByteArray &stage)
    {
        writeText(name + "." + extension, bytes);
        writeText(name + ".stage", stage + "\n");
    }

    void negative(const QString &name, const QImage &image, const QByteArray &stage)
    {
        write(name + ".png", image, "png", -1);
        writeText(name + ".stage", stage + "\n");
    }

private:
    void write(const QString &file, const QImage &image, const char *format, int quality)
    {
        QImageWriter writer(_folder + "/" + file, format);
        if (quality >= 0) {
            writer.setQuality(quality);
        }
        // Grey pictures stay grey files: smaller in the repository, the same pixels to the decoder.
        if (!writer.write(image.convertToFormat(QImage::Format_Grayscale8))) {
            qFatal("cannot write %s", qPrintable(file));
        }
    }
    void writeText(const QString &file, const QByteArray &bytes)
    {
        QFile out(_folder + "/" + file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            qFatal("cannot write %s", qPrintable(file));
        }
    }
    QString _folder;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: visual_code_make_corpus FOLDER\n";
        return 2;
    }
    const QString folder = app.arguments().at(1);
    QDir().mkpath(folder);
    Corpus corpus(folder);
    int index = 0;

    {   // Turned by an arbitrary angle on white.
        const auto payload = payloadFor(++index);
        QImage canvas = background(820, 820, false);
        canvas.fill(Qt::white);
        place(canvas, codeImage(payload), 560, 33, 410, 410);
        corpus.positive("rotated_33deg", canvas, payload);
    }
    {   // A quarter turn of the exact raster.
        const auto payload = payloadFor(++index);
        corpus.positive("quarter_turn", codeImage(payload).transformed(QTransform().rotate(90)), payload);
    }
    {   // Small: the code about 500 pixels.
        const auto payload = payloadFor(++index);
        QImage canvas(540, 540, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        place(canvas, codeImage(payload), 500, -12, 270, 270);
        corpus.positive("small_500px", canvas, payload);
    }
    {   // Large: the code about 3000 pixels, JPEG as a camera writes it.
        const auto payload = payloadFor(++index);
        QImage canvas(3000, 3000, QImage::Format_RGB32);
        canvas.fill(QColor(236, 236, 236));
        place(canvas, codeImage(payload, 20, 236), 2900, 200, 1500, 1500);
        corpus.positive("large_3000px", canvas, payload, "jpg", 85);
    }
    {   // Off-centre on a plain background, a little over a third of the shorter side: found in the centre crop.
        const auto payload = payloadFor(++index);
        QImage canvas = background(1500, 1000, false);
        place(canvas, codeImage(payload), 360, 8, 640, 430);
        corpus.positive("off_centre_plain", canvas, payload);
    }
    {   // Off-centre on a cluttered, noisy background, turned; JPEG as a phone writes it.
        const auto payload = payloadFor(++index);
        QImage canvas = background(1200, 900, true);
        place(canvas, codeImage(payload, 30, 235), 330, 71, 700, 510);
        addNoise(canvas, 10);
        corpus.positive("off_centre_noisy", canvas, payload, "jpg", 90);
    }
    {   // Near the edge of a wide picture: too far out for the centre crop, large enough for the whole picture.
        const auto payload = payloadFor(++index);
        QImage canvas = background(1500, 1000, true);
        place(canvas, codeImage(payload), 560, -25, 310, 520);
        corpus.positive("edge_of_wide_picture", canvas, payload, "jpg", 90);
    }
    {   // Mild perspective: the square outline becomes a general quadrilateral.
        const auto payload = payloadFor(++index);
        const QImage code = codeImage(payload);
        QImage canvas(900, 800, QImage::Format_RGB32);
        canvas.fill(QColor(225, 225, 225));
        QTransform warp;
        QTransform::quadToQuad(QPolygonF({{0, 0}, {720, 0}, {720, 720}, {0, 720}}),
                               QPolygonF({{130, 90}, {760, 60}, {800, 720}, {90, 690}}), warp);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(warp);
        painter.drawImage(0, 0, code);
        painter.end();
        corpus.positive("perspective_mild", canvas, payload);
    }
    {   // Mild blur, as from a slightly missed focus.
        const auto payload = payloadFor(++index);
        QImage canvas(700, 700, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        place(canvas, codeImage(payload), 640, 24, 350, 350);
        corpus.positive("blur_mild", boxBlur(canvas, 1), payload);
    }
    {   // JPEG at quality 50.
        const auto payload = payloadFor(++index);
        QImage canvas = background(800, 760, false);
        place(canvas, codeImage(payload), 620, -40, 400, 380);
        corpus.positive("jpeg_quality_50", canvas, payload, "jpg", 50);
    }
    {   // Low contrast: dark grey on light grey, with sensor noise.
        const auto payload = payloadFor(++index);
        QImage canvas(760, 760, QImage::Format_RGB32);
        canvas.fill(QColor(165, 165, 165));
        place(canvas, codeImage(payload, 105, 165), 660, 140, 380, 380);
        addNoise(canvas, 6);
        corpus.positive("low_contrast", canvas, payload, "jpg", 90);
    }

    // Pictures without a readable code.
    {
        QImage noise(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                const int v = randomInt(256);
                noise.setPixel(x, y, qRgb(v, v, v));
            }
        }
        corpus.negative("random_noise", noise, "blobs");
    }
    {
        QImage spots(500, 400, QImage::Format_RGB32);
        spots.fill(Qt::white);
        QPainter painter(&spots);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QPoint(150, 200), 30, 30);
        painter.drawEllipse(QPoint(350, 180), 24, 24);
        painter.end();
        corpus.negative("two_dark_spots", spots, "blobs");
    }
    {
        const auto payload = payloadFor(++index);
        QByteArray png = rasterPng(VisualCodeEncoder().encodeToBits(payload));
        png.truncate(png.size() / 3);
        corpus.negative("truncated_png", "png", png, "no_image");
    }
    corpus.negative("not_a_picture", "png", "This is a text file with a picture's name.\n", "no_image");
    return 0;
}

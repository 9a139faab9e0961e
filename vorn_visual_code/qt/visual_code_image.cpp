/*
 * Converts between encoded picture files and the grey buffers the decoder and raster work on. On
 * the way in, decodeDetailed() has readPictureGray() decode the bytes, toGray8() reduce them to
 * one channel, and the decoder search the result. On the way out, rasterPng() draws the bits and
 * encodePng() writes them as a file. Unreadable input comes back as an empty optional, which
 * decodeDetailed() turns into a result of its own.
 */
#include "vorn_visual_code/qt/visual_code_image.h"

#include "vorn_visual_code/src/visual_code_raster.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace vorn::code {

namespace {

constexpr int kMaxReadSide = 4096;

// Holds each channel value already multiplied by its weight, so a pixel costs three lookups and
// two additions. The products stay unrounded: for grey 4 they are 1.196, 2.348 and 0.456, which
// sum to 4, while rounding each first would give 3.
struct GreyWeights {
    std::array<double, 256> red{}, green{}, blue{};
    GreyWeights()
    {
        for (int v = 0; v < 256; ++v) {
            // The channel value scaled to [0, 1] and back, as the weights are defined over unit channels.
            const double unit = v / 255.0;
            red[v] = 0.299 * (255 * unit);
            green[v] = 0.587 * (255 * unit);
            blue[v] = 0.114 * (255 * unit);
        }
    }
};

} // namespace

// Pure red gives 0.299 × 255 = 76.245, stored as 76.
GrayImage toGray8(const QImage &source)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        return {};
    }
    static const GreyWeights weights;
    GrayImage out(source.width(), source.height());
    if (source.format() == QImage::Format_Grayscale8) {
        // Equal channels: the same weights, without a colour copy of the picture.
        std::array<std::uint8_t, 256> level{};
        for (int v = 0; v < 256; ++v) {
            level[v] = static_cast<std::uint8_t>(
                std::clamp(std::round(weights.red[v] + weights.green[v] + weights.blue[v]), 0.0, 255.0));
        }
        // QImage may pad its rows, while the output is packed at exactly `width` bytes per row, so
        // each row's start is looked up separately.
        for (int y = 0; y < source.height(); ++y) {
            const uchar *row = source.constScanLine(y);
            std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
            for (int x = 0; x < source.width(); ++x) {
                dst[x] = level[row[x]];
            }
        }
        return out;
    }
    // The loop below reads pixels as QRgb, which needs 32-bit, non-premultiplied data. These two
    // formats already fit and are used without conversion.
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const double grey = weights.red[qRed(p)] + weights.green[qGreen(p)] + weights.blue[qBlue(p)];
            dst[x] = static_cast<std::uint8_t>(std::clamp(std::round(grey), 0.0, 255.0));
        }
    }
    return out;
}

std::optional<GrayImage> readPictureGray(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    // The reader works through the buffer on this copy, so it must stay alive until read() is
    // done.
    QByteArray data = bytes.toByteArray();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Asks for the dimensions before decoding, so the limit applies before the full picture takes
    // up memory. When the format cannot tell its size, the picture is read unscaled.
    const QSize stored = reader.size();
    if (stored.isValid() && std::max(stored.width(), stored.height()) > kMaxReadSide) {
        // 8192 x 6144 becomes 4096 x 3072. The bound is square, so a later quarter turn from the
        // metadata still fits.
        reader.setScaledSize(stored.scaled(kMaxReadSide, kMaxReadSide, Qt::KeepAspectRatio));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    GrayImage grey = toGray8(image);
    if (grey.isEmpty()) {
        return std::nullopt;
    }
    return grey;
}

// An empty picture makes a null QImage, which the writer refuses, so the result is an empty array.
QByteArray encodePng(const GrayImage &image)
{
    QImage rgb(image.width, image.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height; ++y) {
        uchar *dst = rgb.scanLine(y);
        const std::uint8_t *src = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x) {
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(rgb);
    return png;
}

QByteArray rasterPng(const std::vector<bool> &bits) { return encodePng(VisualCodeRaster::draw(bits)); }

VisualCodeDecodeResult decodeDetailed(VisualCodeDecoder &decoder, QByteArrayView bytes)
{
    // Taken before the file is read and handed on to the decoder, so both outcomes measure from
    // the same start.
    const auto started = VisualCodeDecoder::Clock::now();
    const auto picture = readPictureGray(bytes);
    if (!picture) {
        VisualCodeDecodeResult result;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(VisualCodeDecoder::Clock::now() - started);
        result.diagnostics = result.diagnostics.copyWith({.stage = "no_image", .crop = "full", .elapsedMs = elapsed.count()});
        return result;
    }
    return decoder.decodeImageDetailed(*picture, started);
}

} // namespace vorn::code

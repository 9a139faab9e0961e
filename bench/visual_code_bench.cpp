// Rendering and reading visual codes: one render, the unchanged raster, and a photo-like picture.

#include "quorvel/client/services/visual_code_worker.h"
#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <memory>
#include <random>

using namespace vorn::code;

namespace {

// The fixed seed makes each call return the same bytes, so all benchmarks here work on the same
// code. The first byte is then set to a fixed value.
std::vector<std::uint8_t> benchPayload()
{
    std::vector<std::uint8_t> payload(kPayloadBytes);
    std::mt19937 random(42);
    for (auto &b : payload) b = static_cast<std::uint8_t>(random());
    payload[0] = 0x11;
    return payload;
}

// Image plugins and painting want an application object; one for the whole run.
void ensureApplication()
{
    static std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) {
        // Qt picks its platform plugin while the application is constructed, so this must be set
        // before; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quorvel-bench";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
}

// 3000 x 2000, the code about 800 px wide, turned 20 degrees, off-centre on a textured background,
// mildly blurred, with sensor noise.
const GrayImage &photo()
{
    // The lambda runs once, on the first call, and the finished picture is shared by both photo
    // benchmarks.
    static const GrayImage picture = [] {
        ensureApplication();
        const GrayImage raster = VisualCodeRaster::draw(VisualCodeEncoder().encodeToBits(benchPayload()));
        QImage code(raster.width, raster.height, QImage::Format_Grayscale8);
        for (int y = 0; y < raster.height; ++y) {
            // Copied row by row because QImage pads its scan lines to a multiple of four bytes,
            // while the raster's rows are packed.
            std::copy_n(raster.pixels.data() + static_cast<std::size_t>(y) * raster.width, raster.width, code.scanLine(y));
        }
        QImage canvas(3000, 2000, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < canvas.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                // The gradient adds up to 39 from left to right and takes off up to 29 from top to
                // bottom, and every other 37 x 29 cell is 14 brighter. Values thus stay between
                // 141 and 223 and need no clamp.
                const int v = 170 + (x * 40) / 3000 - (y * 30) / 2000 + ((x / 37 + y / 29) % 2) * 14;
                row[x] = qRgb(v, v, v);
            }
        }
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // Eighty random strokes in greys 90 to 189, 2 to 5 pixels wide, give the decoder edges
        // that are not part of the code. They are drawn first, so the code covers them.
        for (int i = 0; i < 80; ++i) {
            const int v = 90 + static_cast<int>(random() % 100);
            painter.setPen(QPen(QColor(v, v, v), 2 + static_cast<int>(random() % 4)));
            painter.drawLine(static_cast<int>(random() % 3000), static_cast<int>(random() % 2000),
                             static_cast<int>(random() % 3000), static_cast<int>(random() % 2000));
        }
        // The last call acts first on a point: centre the raster on the origin, scale it, turn it,
        // move it into place. The raster's centre (360, 360) lands on (1250, 1100); the middle of
        // its right edge (720, 360) becomes (400, 0) after scaling and ends near (1626, 1237).
        QTransform transform;
        transform.translate(1250, 1100);
        transform.rotate(20);
        transform.scale(800.0 / 720, 800.0 / 720);
        transform.translate(-360, -360);
        painter.setTransform(transform);
        painter.drawImage(0, 0, code);
        // Painting has to be finished before the canvas is read.
        painter.end();
        GrayImage grey = toGray8(canvas);
        // Mild blur: one 3 x 3 box pass; then noise.
        GrayImage blurred = grey;
        // Sums are read from the untouched grey picture and written to the copy, so no pixel
        // averages neighbours already blurred. The outermost pixels lack a full 3 x 3
        // neighbourhood and stay as they were.
        for (int y = 1; y + 1 < grey.height; ++y) {
            for (int x = 1; x + 1 < grey.width; ++x) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += grey.at(x + dx, y + dy);
                const int noise = static_cast<int>(random() % 13) - 6;
                // Noise runs from -6 to 6, so the clamp matters near black and white: an average
                // of 2 with noise -6 would be -4, which would wrap to 252 in a byte.
                blurred.at(x, y) = static_cast<std::uint8_t>(std::clamp(sum / 9 + noise, 0, 255));
            }
        }
        return blurred;
    }();
    return picture;
}

void BM_RenderCode(benchmark::State &state)
{
    ensureApplication();
    // QByteArray copies the bytes within this statement, before the temporary vector is destroyed.
    const QByteArray payload(reinterpret_cast<const char *>(benchPayload().data()), kPayloadBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvel::blocking::renderVisualCode(payload));
    }
}
BENCHMARK(BM_RenderCode)->Unit(benchmark::kMillisecond);

// Drawing the raster stays outside the loop; building the encoder, the slots and the decoder is
// part of the measured time.
void BM_DecodeRaster720(benchmark::State &state)
{
    const GrayImage raster = VisualCodeRaster::draw(VisualCodeEncoder().encodeToBits(benchPayload()));
    for (auto _ : state) {
        // A fresh encoder and decoder per call, as the worker does.
        const VisualCodeEncoder encoder;
        VisualCodeDecoder decoder(encoder, buildSlots());
        const auto result = decoder.decodeImageDetailed(raster);
        // A failed reading can end early and look fast, so it is reported as an error, which also
        // stops the loop.
        if (!result.payload) state.SkipWithError("raster did not decode");
    }
}
BENCHMARK(BM_DecodeRaster720)->Unit(benchmark::kMillisecond);

// Reads the same code from PNG bytes through the client's own decode function, so unpacking the
// image is timed as well.
void BM_DecodeRaster720Png(benchmark::State &state)
{
    ensureApplication();
    const QByteArray png = rasterPng(VisualCodeEncoder().encodeToBits(benchPayload()));
    for (auto _ : state) {
        const auto reading = quorvel::blocking::decodeVisualCodeDetailed(png);
        if (!reading.payload) state.SkipWithError("raster did not decode");
    }
}
BENCHMARK(BM_DecodeRaster720Png)->Unit(benchmark::kMillisecond);

void BM_DecodePhoto3000x2000(benchmark::State &state)
{
    // Fetched before the loop so that drawing the photo, which the first call does, is not timed.
    const GrayImage &picture = photo();
    for (auto _ : state) {
        const VisualCodeEncoder encoder;
        VisualCodeDecoder decoder(encoder, buildSlots());
        const auto result = decoder.decodeImageDetailed(picture);
        if (!result.payload) state.SkipWithError("photo did not decode");
    }
}
BENCHMARK(BM_DecodePhoto3000x2000)->Unit(benchmark::kMillisecond);

void BM_DecodePhotoScaled1400(benchmark::State &state)
{
    const GrayImage &full = photo();
    // 2000 * 1400 / 3000 is 933.3, so the proportions hold, and the code shrinks from about 800 to
    // 373 pixels across. The scaling itself is not timed.
    const GrayImage picture = scaleGray(full, 1400, 933);
    for (auto _ : state) {
        const VisualCodeEncoder encoder;
        VisualCodeDecoder decoder(encoder, buildSlots());
        const auto result = decoder.decodeImageDetailed(picture);
        if (!result.payload) state.SkipWithError("scaled photo did not decode");
    }
}
BENCHMARK(BM_DecodePhotoScaled1400)->Unit(benchmark::kMillisecond);

} // namespace

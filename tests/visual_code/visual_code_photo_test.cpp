// Photo-like pictures that only the further search reads (a small, off-centre, turned, tilted code under uneven
// light, blur, noise and low contrast), pictures that must never give a payload, the time bound, and the picture
// operations the search and large photos rest on.

#include "tests/support/visual_code_photo.h"
#include "vorn_visual_code/src/marker_candidates.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <QElapsedTimer>
#include <QTest>

#include <ctime>
#include <random>

using namespace vorn::code;
using quorvel::test::PhotoShape;

Q_DECLARE_METATYPE(vorn::code::GrayImage)

namespace {

// Checked builds run many times slower: a budget that lets both phases finish, so results do not depend on speed.
constexpr std::chrono::milliseconds kGenerousBudget{20000};

GrayImage rasterOf(const std::vector<std::uint8_t> &payload)
{
    return VisualCodeRaster::draw(VisualCodeEncoder().encodeToBits(payload));
}

// Something like a QR code: three square finder patterns in the corners and random modules, on white.
GrayImage otherCode(std::uint32_t seed)
{
    constexpr int modules = 29, module = 20, margin = 70;
    GrayImage out(VisualCodeRaster::kSize, VisualCodeRaster::kSize, 255);
    std::mt19937 random(seed);
    auto finder = [](int mx, int my) {
        for (int corner = 0; corner < 3; ++corner) {
            const int cx = corner == 1 ? modules - 7 : 0, cy = corner == 2 ? modules - 7 : 0;
            const int dx = mx - cx, dy = my - cy;
            if (dx >= 0 && dx < 7 && dy >= 0 && dy < 7) {
                const int ring = std::min({dx, dy, 6 - dx, 6 - dy});
                return std::optional<bool>(ring != 1);
            }
        }
        return std::optional<bool>();
    };
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            const bool dark = finder(mx, my).value_or(random() % 2 == 0);
            if (!dark) continue;
            for (int y = 0; y < module; ++y)
                for (int x = 0; x < module; ++x) out.at(margin + mx * module + x, margin + my * module + y) = 0;
        }
    }
    return out;
}

// The code with a wedge of its rings painted over: more wrong bytes than Reed-Solomon can correct.
GrayImage damagedCode(const std::vector<std::uint8_t> &payload)
{
    GrayImage out = rasterOf(payload);
    const double c = VisualCodeRaster::kCentre;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const double angle = std::atan2(c - y, x - c);
            if (angle > 1.9 && angle < 3.0) out.at(x, y) = 255; // between the 90 and 182 degree markers
        }
    }
    return out;
}

VisualCodeDecodeResult decode(const GrayImage &picture, std::chrono::milliseconds budget = kGenerousBudget)
{
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    decoder.setTimeBudget(budget);
    return decoder.decodeImageDetailed(picture);
}

QString describe(const VisualCodeDecodeResult &result) { return QString::fromStdString(result.diagnostics.summary()); }

} // namespace

class VisualCodePhotoTest : public QObject {
    Q_OBJECT
private slots:
    void photosReadOnlyByTheFurtherSearch_data();
    void photosReadOnlyByTheFurtherSearch();
    void furtherSearchReadsHarderPhotos_data();
    void furtherSearchReadsHarderPhotos();
    void neverAWrongPayload_data();
    void neverAWrongPayload();
    void givesUpWithinItsBudget();
    void noisePictureGivesUpQuickly();
    void maskFollowsLocalMeans();
    void scalingAveragesTheCoveredArea();
};

void VisualCodePhotoTest::photosReadOnlyByTheFurtherSearch_data()
{
    QTest::addColumn<unsigned>("seed");
    // A code at 0.3 of the short side, off-centre, turned and tilted on plain paper: its markers are below the
    // whole picture's area limit, so the first passes find too few candidates (quickly, which keeps this cheap).
    QTest::newRow("placement 3") << 3u;
    QTest::newRow("placement 5") << 5u;
    QTest::newRow("placement 6") << 6u;
}

void VisualCodePhotoTest::photosReadOnlyByTheFurtherSearch()
{
    QFETCH(unsigned, seed);
    const auto payload = quorvel::test::photoPayload(seed);
    PhotoShape shape; // 1400 x 933, as a 3000 x 2000 photo is analysed
    shape.codeFraction = 0.3;
    shape.clutter = false;
    shape.blurPixels = 1;
    const GrayImage photo = quorvel::test::renderPhoto(rasterOf(payload), shape, seed);

    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    decoder.setTimeBudget(kGenerousBudget);
    decoder.setFurtherSearch(false);
    const auto first = decoder.decodeImageDetailed(photo);
    QVERIFY2(!first.payload, qPrintable(describe(first)));

    decoder.setFurtherSearch(true);
    const auto result = decoder.decodeImageDetailed(photo);
    QVERIFY2(result.payload.has_value(), qPrintable(describe(result)));
    QCOMPARE(*result.payload, payload);
    QCOMPARE(result.diagnostics.crop, std::string("search"));
    QCOMPARE(result.diagnostics.stage, std::string("ok"));
}

void VisualCodePhotoTest::furtherSearchReadsHarderPhotos_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<double>("lightFloor");
    QTest::addColumn<int>("ink");
    QTest::addColumn<int>("paper");
    QTest::newRow("third of the frame among clutter") << 1u << 0.6 << 45 << 190;
    QTest::newRow("strong light gradient") << 2u << 0.35 << 45 << 200;
    QTest::newRow("low contrast") << 3u << 0.6 << 90 << 180;
    QTest::newRow("dim and grey") << 4u << 0.5 << 60 << 190;
}

void VisualCodePhotoTest::furtherSearchReadsHarderPhotos()
{
    // The search alone (the first passes spend seconds failing on these in a checked build).
    QFETCH(unsigned, seed);
    QFETCH(double, lightFloor);
    QFETCH(int, ink);
    QFETCH(int, paper);
    const auto payload = quorvel::test::photoPayload(seed);
    PhotoShape shape;
    shape.blurPixels = 1;
    shape.lightFloor = lightFloor;
    shape.ink = ink;
    shape.paper = paper;
    const GrayImage photo = quorvel::test::renderPhoto(rasterOf(payload), shape, seed);
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    decoder.setTimeBudget(kGenerousBudget);
    const auto result = decoder.searchFurther(photo, VisualCodeDecoder::Clock::now());
    QVERIFY2(result.payload.has_value(), qPrintable(describe(result)));
    QCOMPARE(*result.payload, payload);
    qInfo("%s", qPrintable(describe(result)));
}

void VisualCodePhotoTest::neverAWrongPayload_data()
{
    QTest::addColumn<GrayImage>("picture");
    PhotoShape shape;
    QTest::newRow("noise") << quorvel::test::noisePicture(1400, 933, 9);
    QTest::newRow("photo of noise") << quorvel::test::renderPhoto(quorvel::test::noisePicture(720, 720, 4), shape, 4);
    QTest::newRow("another kind of code") << otherCode(5);
    QTest::newRow("photo of another kind of code") << quorvel::test::renderPhoto(otherCode(6), shape, 6);
    QTest::newRow("damaged code") << damagedCode(quorvel::test::photoPayload(7));
    QTest::newRow("photo of a damaged code") << quorvel::test::renderPhoto(damagedCode(quorvel::test::photoPayload(8)), shape, 8);
    // A sound code whose header names no known format: the first passes do not judge the payload, but in a photo
    // only the further search could read it, and it takes only what looks like one of ours.
    auto unknown = quorvel::test::photoPayload(10);
    unknown[0] = 0x07;
    QTest::newRow("photo of a code of unknown kind") << quorvel::test::renderPhoto(rasterOf(unknown), shape, 1);
}

void VisualCodePhotoTest::neverAWrongPayload()
{
    QFETCH(GrayImage, picture);
    // Any budget: a cut only ends the search sooner. Six seconds keep a checked build's run short.
    const auto result = decode(picture, std::chrono::milliseconds(6000));
    QVERIFY2(!result.payload.has_value(), qPrintable(describe(result)));
    QVERIFY(result.diagnostics.stage == "blobs" || result.diagnostics.stage == "rs_fail");
}

void VisualCodePhotoTest::givesUpWithinItsBudget()
{
    // A picture that keeps both phases busy: many marker-like spots in a code-like triangle, none a code.
    PhotoShape shape;
    const GrayImage picture = quorvel::test::renderPhoto(damagedCode(quorvel::test::photoPayload(11)), shape, 11);
    for (const auto budget : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
        QElapsedTimer timer;
        timer.start();
        const auto result = decode(picture, budget);
        QVERIFY(!result.payload);
        // Work stops between readings and between the search's steps; a step of a checked build takes a while.
#ifdef NDEBUG
        QVERIFY2(timer.elapsed() < budget.count() + 250, qPrintable(QString::number(timer.elapsed())));
#else
        QVERIFY2(timer.elapsed() < budget.count() + 3000, qPrintable(QString::number(timer.elapsed())));
#endif
    }
}

void VisualCodePhotoTest::noisePictureGivesUpQuickly()
{
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    const GrayImage noise = quorvel::test::noisePicture(1400, 933, 12);
    // Processor time of this thread: on a machine busy with other work the wall clock says little about the
    // decoder (its budget, in wall time, still ends a decoding at one second).
    auto threadMilliseconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const qint64 start = threadMilliseconds();
    const auto result = decoder.decodeImageDetailed(noise);
    const qint64 elapsed = threadMilliseconds() - start;
    QVERIFY(!result.payload);
#ifdef NDEBUG
    QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
#else
    qInfo("noise picture given up after %lld ms of processor time (checked against half a second in optimised "
          "builds)", elapsed);
#endif
}

// Small photo-like pictures: light that changes across them, edges, corners, and sizes below the mask's window.
std::vector<GrayImage> smallPictures()
{
    PhotoShape shape;
    shape.width = 241;
    shape.height = 160;
    PhotoShape tiny = shape;
    tiny.width = 9;
    tiny.height = 6;
    const auto code = rasterOf(quorvel::test::photoPayload(2));
    return {quorvel::test::renderPhoto(code, shape, 2), quorvel::test::renderPhoto(code, tiny, 3),
            quorvel::test::noisePicture(64, 97, 5)};
}

void VisualCodePhotoTest::maskFollowsLocalMeans()
{
    // Every pixel against the mean of its window, clipped to the picture, as the mask defines dark.
    int dark = 0;
    for (const GrayImage &picture : smallPictures()) {
        const GrayImage mask = detail::adaptiveDarkMask(picture.pixels, picture.width, picture.height);
        const int half = std::max(4, static_cast<int>(std::lround(std::min(picture.width, picture.height) / 24.0)));
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                std::int64_t sum = 0, count = 0;
                for (int yy = std::max(0, y - half); yy <= std::min(picture.height - 1, y + half); ++yy) {
                    for (int xx = std::max(0, x - half); xx <= std::min(picture.width - 1, x + half); ++xx) {
                        sum += picture.at(xx, yy);
                        ++count;
                    }
                }
                const double mean = static_cast<double>(sum) / static_cast<double>(count);
                const int expected = picture.at(x, y) < std::min(mean * 0.85, mean - 8) ? 0 : 255;
                if (mask.at(x, y) != expected) {
                    QFAIL(qPrintable(QString("%1 x %2 picture, pixel %3, %4").arg(picture.width).arg(picture.height).arg(x).arg(y)));
                }
                dark += expected == 0;
            }
        }
    }
    QVERIFY(dark > 0);
}

void VisualCodePhotoTest::scalingAveragesTheCoveredArea()
{
    // Down: each output pixel is the mean of the source area it covers; up: the nearest source pixel. Axes are
    // scaled independently, so one may shrink while the other grows.
    auto axis = [](int source, int target, int i) {
        std::vector<std::pair<int, double>> weights;
        const double ratio = static_cast<double>(source) / target;
        if (ratio <= 1) {
            weights.push_back({std::min(source - 1, static_cast<int>(i * ratio)), 1.0});
            return weights;
        }
        const double start = i * ratio, end = std::min<double>(source, (i + 1) * ratio);
        for (int s = static_cast<int>(start); s < end; ++s) {
            weights.push_back({s, (std::min<double>(s + 1, end) - std::max<double>(s, start)) / ratio});
        }
        return weights;
    };
    for (const GrayImage &picture : smallPictures()) {
        for (const auto &[w, h] : std::vector<std::pair<int, int>>{{100, 67}, {37, 160}, {240, 159}, {500, 20}, {3, 3}}) {
            const GrayImage scaled = scaleGray(picture, w, h);
            QCOMPARE(scaled.width, w);
            QCOMPARE(scaled.height, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    double expected = 0;
                    for (const auto &[sy, wy] : axis(picture.height, h, y)) {
                        for (const auto &[sx, wx] : axis(picture.width, w, x)) {
                            expected += wy * wx * picture.at(sx, sy);
                        }
                    }
                    if (std::abs(scaled.at(x, y) - expected) > 1.0) {
                        QFAIL(qPrintable(QString("%1 x %2 to %3 x %4, pixel %5, %6: %7 for %8").arg(picture.width).arg(picture.height)
                                             .arg(w).arg(h).arg(x).arg(y).arg(scaled.at(x, y)).arg(expected)));
                    }
                }
            }
        }
    }
}

QTEST_MAIN(VisualCodePhotoTest)
#include "visual_code_photo_test.moc"

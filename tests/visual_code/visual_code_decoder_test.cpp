// Reading codes out of pictures: the exact raster, quarter turns, the picture corpus (each picture with its
// expected payload or stage), pictures without a code, and inputs that must never break the decoder.

#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/marker_candidates.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTest>

#include <random>

using namespace vorn::code;

namespace {

std::vector<std::uint8_t> payloadFor(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> payload(kPayloadBytes);
    for (auto &b : payload) b = static_cast<std::uint8_t>(random());
    payload[0] = 0x11;
    return payload;
}

QByteArray hex(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex();
}

VisualCodeDecodeResult decodeBytes(const QByteArray &bytes)
{
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    return decodeDetailed(decoder, bytes);
}

VisualCodeDecodeResult decodeGray(const GrayImage &picture)
{
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    return decoder.decodeImageDetailed(picture);
}

GrayImage raster(const std::vector<std::uint8_t> &payload)
{
    return VisualCodeRaster::draw(VisualCodeEncoder().encodeToBits(payload));
}

QString describe(const VisualCodeDecodeResult &result)
{
    return QString::fromStdString(result.diagnostics.summary());
}

// A JPEG of `image` whose EXIF block says "turn 90 degrees clockwise to show" (orientation 6).
QByteArray jpegWithOrientation6(const QImage &image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    // APP1: "Exif\0\0", little-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, 1, value 6.
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "120103000100000006000000" "00000000");
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    app1.append(static_cast<char>((body.size() + 2) >> 8));
    app1.append(static_cast<char>((body.size() + 2) & 0xFF));
    app1.append(body);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

} // namespace

class VisualCodeDecoderTest : public QObject {
    Q_OBJECT
private slots:
    void rasterDecodesInFullCrop_data();
    void rasterDecodesInFullCrop();
    void quarterTurnsDecode_data();
    void quarterTurnsDecode();
    void corpus_data();
    void corpus();
    void blankCodeIsNotAPayload();
    void neverFailsLoudly_data();
    void neverFailsLoudly();
    void thresholds();
    void diagnosticsLines();
    void metadataOrientationIsApplied();
    void largePhotoIsScaledFirst();
};

void VisualCodeDecoderTest::rasterDecodesInFullCrop_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("payload 1") << 1u;
    QTest::newRow("payload 2") << 2u;
    QTest::newRow("payload 3") << 3u;
}

void VisualCodeDecoderTest::rasterDecodesInFullCrop()
{
    QFETCH(unsigned, seed);
    const auto payload = payloadFor(seed);
    const QByteArray png = rasterPng(VisualCodeEncoder().encodeToBits(payload));
    const auto result = decodeBytes(png);
    QVERIFY2(result.payload.has_value(), qPrintable(describe(result)));
    QCOMPARE(*result.payload, payload);
    QCOMPARE(result.diagnostics.stage, std::string("ok"));
    QCOMPARE(result.diagnostics.crop, std::string("full"));
    QCOMPARE(result.diagnostics.rotationIndex, 0);
    QCOMPARE(result.diagnostics.imageWidth, 720);
    QCOMPARE(result.diagnostics.blobCount, 4);
    qInfo("raster: %d Reed-Solomon attempts", result.diagnostics.rsAttempts);

    // The centre crop cuts the markers, and the dots are below the smallest marker area: no candidates.
    const GrayImage picture = raster(payload);
    const int side = 518; // 0.72 * 720
    const GrayImage centre = cropGray(picture, (720 - side) / 2, (720 - side) / 2, side, side);
    QVERIFY(detail::markerCandidatesRobust(centre.pixels, side, side, detail::otsu(centre.pixels)).empty());
}

void VisualCodeDecoderTest::quarterTurnsDecode_data()
{
    QTest::addColumn<int>("turns");
    QTest::newRow("quarter turn") << 1;
    QTest::newRow("half turn") << 2;
    QTest::newRow("three quarters") << 3;
}

void VisualCodeDecoderTest::quarterTurnsDecode()
{
    QFETCH(int, turns);
    const auto payload = payloadFor(10u + static_cast<unsigned>(turns));
    const auto result = decodeGray(rotateGray(raster(payload), turns));
    QVERIFY2(result.payload.has_value(), qPrintable(describe(result)));
    QCOMPARE(*result.payload, payload);
    // Marker orders cover any rotation, so the unturned reading of the whole picture already succeeds.
    QCOMPARE(result.diagnostics.crop, std::string("full"));
    QCOMPARE(result.diagnostics.rotationIndex, 0);
    qInfo("turned %d: %d Reed-Solomon attempts", turns, result.diagnostics.rsAttempts);
}

void VisualCodeDecoderTest::corpus_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QByteArray>("expectedPayload"); // hex, empty when no code may be found
    QTest::addColumn<QString>("expectedStage");
    const QDir data(QStringLiteral(VISUAL_CODE_DATA));
    const QStringList pictures = data.entryList({"*.png", "*.jpg"}, QDir::Files, QDir::Name);
    QVERIFY(pictures.size() >= 10);
    for (const QString &name : pictures) {
        const QString base = data.filePath(QFileInfo(name).completeBaseName());
        QFile hexFile(base + ".hex"), stageFile(base + ".stage");
        if (hexFile.open(QIODevice::ReadOnly)) {
            QTest::newRow(qPrintable(name)) << data.filePath(name) << hexFile.readAll().trimmed() << QStringLiteral("ok");
        } else {
            QVERIFY2(stageFile.open(QIODevice::ReadOnly), qPrintable(name + " has no expectation beside it"));
            QTest::newRow(qPrintable(name)) << data.filePath(name) << QByteArray()
                                            << QString::fromLatin1(stageFile.readAll().trimmed());
        }
    }
}

void VisualCodeDecoderTest::corpus()
{
    QFETCH(QString, picture);
    QFETCH(QByteArray, expectedPayload);
    QFETCH(QString, expectedStage);
    QFile file(picture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto result = decodeBytes(file.readAll());
    QCOMPARE(QString::fromStdString(result.diagnostics.stage), expectedStage);
    QCOMPARE(result.payload ? hex(*result.payload) : QByteArray(), expectedPayload);
    qInfo("%s", qPrintable(describe(result)));
}

void VisualCodeDecoderTest::blankCodeIsNotAPayload()
{
    // A code of 77 zero bytes has no large dot at all: blank paper between markers reads the same. The reading
    // must not claim that payload (the all-zero codeword is valid Reed-Solomon, so only the decoder can refuse it).
    const auto result = decodeGray(raster(std::vector<std::uint8_t>(kPayloadBytes, 0)));
    QVERIFY(!result.payload.has_value());
    QCOMPARE(result.diagnostics.stage, std::string("rs_fail"));
}

void VisualCodeDecoderTest::neverFailsLoudly_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("kind"); // 0 uniform grey, 1 noise, 2 stripes
    QTest::addColumn<QString>("stage");
    QTest::newRow("one pixel") << 1 << 1 << 0 << "blobs";
    // In tiny pictures the smallest marker area is a few pixels, so noise offers candidates; readings fail.
    QTest::newRow("smaller than the least crop") << 40 << 30 << 1 << "rs_fail";
    QTest::newRow("thin and long") << 3000 << 2 << 1 << "rs_fail";
    QTest::newRow("uniform grey") << 300 << 200 << 0 << "blobs";
    QTest::newRow("noise") << 500 << 400 << 1 << "blobs";
    QTest::newRow("stripes") << 256 << 256 << 2 << "blobs";
}

void VisualCodeDecoderTest::neverFailsLoudly()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, kind);
    QFETCH(QString, stage);
    GrayImage picture(width, height, 128);
    std::mt19937 random(5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (kind == 1) picture.at(x, y) = static_cast<std::uint8_t>(random());
            if (kind == 2) picture.at(x, y) = (x / 4) % 2 ? 0 : 255;
        }
    }
    const auto result = decodeGray(picture);
    QVERIFY(!result.payload);
    QCOMPARE(QString::fromStdString(result.diagnostics.stage), stage);

    // The same pixels as a PNG file, and that file cut short or garbled.
    QImage image(picture.pixels.data(), width, height, width, QImage::Format_Grayscale8);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(QImageWriter(&buffer, "png").write(image));
    QVERIFY(!decodeBytes(png).payload);
    QCOMPARE(decodeBytes(png.left(png.size() / 2)).payload, std::nullopt);
    QCOMPARE(decodeBytes(QByteArray()).diagnostics.stage, std::string("no_image"));
    QByteArray garbled = png;
    for (qsizetype i = 40; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(random());
    QVERIFY(!decodeBytes(garbled).payload);

    // A grey buffer shorter than its stated size is refused, not read past.
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    QVERIFY(!decoder.decodeLuminanceDetailed(std::span(picture.pixels).first(picture.pixels.size() / 2), width, height)
                 .payload);
}

void VisualCodeDecoderTest::thresholds()
{
    // A picture of one grey level has no split: the default.
    const std::vector<std::uint8_t> flat(1000, 77);
    QCOMPARE(detail::otsu(flat), 127);
    QCOMPARE(detail::otsu(std::span<const std::uint8_t>()), 127);
    // Two levels: the split lies at the darker one (dark means at most the threshold).
    std::vector<std::uint8_t> twoLevels(1000, 200);
    std::fill(twoLevels.begin(), twoLevels.begin() + 300, 40);
    QCOMPARE(detail::otsu(twoLevels), 40);
    // Dot scores: all zero gives the default 120; any split is kept within [60, 700].
    QCOMPARE(detail::otsuSplit(std::vector<int>(808, 0)), 120);
    std::vector<int> high(808, 1000);
    high[0] = 990;
    QCOMPARE(detail::otsuSplit(high), 700);
    std::vector<int> low(808, 0);
    low[0] = 10;
    QCOMPARE(detail::otsuSplit(low), 60);
    std::vector<int> outOfRange{-50, 5000, 300, 300};
    const int split = detail::otsuSplit(outOfRange);
    QVERIFY(split >= 60 && split <= 700);
}

void VisualCodeDecoderTest::diagnosticsLines()
{
    VisualCodeDecodeDiagnostics d;
    d = d.copyWith({.stage = "rs_fail", .crop = "center", .rotationIndex = 2, .imageWidth = 1008, .imageHeight = 1008,
                    .threshold = 131, .tripleCount = 6, .bestTripleError = 0.04449, .rsAttempts = 576, .elapsedMs = 41});
    d.blobCount = 2;
    d.blobSummaries = {"a=1200 @10,20", "a=900 @300,41"};
    const std::vector<std::string> lines{
        "Shot #0 · 41ms · center rot2 · 1008×1008",
        "Stage: rs_fail · Otsu=131 · blobs=2 · triples=6 · RS tries=576",
        "Best triangle err: 0.044",
        "Markers: a=1200 @10,20 | a=900 @300,41",
    };
    QCOMPARE(d.toLines(), lines);
    QCOMPARE(d.summary(), lines[0] + " · " + lines[1] + " · " + lines[2] + " · " + lines[3]);
    // Without a triangle error and candidates, only the first two lines.
    QCOMPARE(VisualCodeDecodeDiagnostics().toLines().size(), std::size_t(2));
    // copyWith keeps what it is not given.
    QCOMPARE(d.copyWith({.rsAttempts = 1}).threshold, 131);
    QVERIFY(!d.copyWith({.bestTripleError = std::optional<double>()}).bestTripleError.has_value());
}

void VisualCodeDecoderTest::metadataOrientationIsApplied()
{
    // Stored 60 x 30, dark on the left; shown turned a quarter clockwise: 30 x 60, dark at the top.
    QImage stored(60, 30, QImage::Format_Grayscale8);
    stored.fill(255);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) stored.scanLine(y)[x] = 0;
    const auto upright = readPictureGray(jpegWithOrientation6(stored));
    QVERIFY(upright.has_value());
    QCOMPARE(upright->width, 30);
    QCOMPARE(upright->height, 60);
    QVERIFY(upright->at(15, 5) < 60);
    QVERIFY(upright->at(15, 55) > 200);
}

void VisualCodeDecoderTest::largePhotoIsScaledFirst()
{
    // 4000 x 3000 with the code about 1500 pixels across in the middle of a light grey picture.
    const auto payload = payloadFor(77);
    const GrayImage code = scaleGray(raster(payload), 1500, 1500);
    GrayImage photo(4000, 3000, 225);
    for (int y = 0; y < code.height; ++y)
        for (int x = 0; x < code.width; ++x) photo.at(1250 + x, 750 + y) = code.at(x, y) < 128 ? 20 : 225;
    QElapsedTimer timer;
    timer.start();
    const auto result = decodeGray(photo);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(result.payload.has_value(), qPrintable(describe(result)));
    QCOMPARE(*result.payload, payload);
    QVERIFY(std::max(result.diagnostics.imageWidth, result.diagnostics.imageHeight) <= 1400);
#ifdef NDEBUG
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
#else
    qInfo("4000 x 3000 decoded in %lld ms (checked against a second in optimised builds)", elapsed);
#endif
}

QTEST_MAIN(VisualCodeDecoderTest)
#include "visual_code_decoder_test.moc"

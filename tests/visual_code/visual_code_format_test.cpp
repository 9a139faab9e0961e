// The code's layout, Reed-Solomon coding and raster: what every peer that draws or reads a code depends on.

#include "vorn_visual_code/src/reed_solomon.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <QTest>

#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <set>

using namespace vorn::code;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::vector<std::uint8_t> samplePayload(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> payload(kPayloadBytes);
    for (auto &b : payload) {
        b = static_cast<std::uint8_t>(random());
    }
    return payload;
}

// The layout of each ring, keyed by their (accumulated) radius, in layout order.
std::map<double, std::vector<VisualCodeSlot>> slotsByRing()
{
    std::map<double, std::vector<VisualCodeSlot>> rings;
    for (const VisualCodeSlot &slot : buildSlots()) {
        rings[slot.radius].push_back(slot);
    }
    return rings;
}

} // namespace

class VisualCodeFormatTest : public QObject {
    Q_OBJECT
private slots:
    void slotLayout();
    void ringExclusions_data();
    void ringExclusions();
    void markers();
    void reedSolomonKnownCodewords();
    void reedSolomonCorrectsTwelveErrors();
    void reedSolomonNeverFailsLoudly();
    void encoderBitOrderAndRoundTrip();
    void encoderRejectsWrongLength_data();
    void encoderRejectsWrongLength();
    void rasterDrawsDotsMarkersAndPill();
};

void VisualCodeFormatTest::slotLayout()
{
    const auto layout = buildSlots();
    QCOMPARE(layout.size(), std::size_t(899));

    // Radii are accumulated by repeated addition, so the outer rings carry the sum's rounding, not 0.05 * k + 0.4.
    std::vector<double> radii;
    for (double r = 0.4; r <= 0.9500000009999999; r += 0.05) {
        radii.push_back(r);
    }
    QCOMPARE(radii.size(), std::size_t(12));
    QCOMPARE(radii.back(), 0.9500000000000004);

    const auto rings = slotsByRing();
    QCOMPARE(rings.size(), std::size_t(12));
    const std::vector<std::size_t> kept{50, 57, 63, 69, 75, 82, 88, 72, 79, 84, 88, 92};
    std::size_t ring = 0;
    for (const auto &[radius, ringSlots] : rings) {
        QCOMPARE(radius, radii[ring]); // exact: the same doubles, not merely close ones
        QCOMPARE(ringSlots.size(), kept[ring]);
        ++ring;
    }
    // Order: by ring, then by increasing angle.
    for (std::size_t i = 1; i < layout.size(); ++i) {
        QVERIFY(layout[i].radius > layout[i - 1].radius ||
                (layout[i].radius == layout[i - 1].radius && layout[i].angle > layout[i - 1].angle));
    }
    // The last codeword bit sits on the first slot (angle 0) of the outer ring.
    QCOMPARE(layout[807].radius, radii[11]);
    QCOMPARE(layout[807].angle, 0.0);
    QCOMPARE(layout[806].radius, radii[10]);
}

void VisualCodeFormatTest::ringExclusions_data()
{
    QTest::addColumn<int>("ring");
    QTest::addColumn<int>("slotsOnRing");
    QTest::addColumn<std::vector<int>>("leftOut");
    auto range = [](std::vector<int> &out, int from, int to) {
        for (int j = from; j <= to; ++j) out.push_back(j);
    };
    auto list = [&](std::initializer_list<std::pair<int, int>> ranges) {
        std::vector<int> out;
        for (auto [from, to] : ranges) range(out, from, to);
        return out;
    };
    QTest::newRow("ring 6 keeps all") << 6 << 88 << std::vector<int>{};
    QTest::newRow("ring 7") << 7 << 94 << list({{1, 5}, {21, 26}, {45, 50}, {64, 68}});
    QTest::newRow("ring 8") << 8 << 101 << list({{1, 5}, {23, 28}, {49, 53}, {69, 74}});
    QTest::newRow("ring 9") << 9 << 107 << list({{1, 5}, {24, 29}, {52, 57}, {73, 78}});
    QTest::newRow("ring 10 also slot 6") << 10 << 113 << list({{1, 6}, {26, 31}, {54, 60}, {77, 82}});
    QTest::newRow("ring 11 also slot 6") << 11 << 119 << list({{1, 6}, {27, 33}, {57, 63}, {81, 87}});
}

void VisualCodeFormatTest::ringExclusions()
{
    QFETCH(int, ring);
    QFETCH(int, slotsOnRing);
    QFETCH(std::vector<int>, leftOut);
    const auto rings = slotsByRing();
    const auto &ringSlots = std::next(rings.begin(), ring)->second;
    std::set<int> present;
    for (const VisualCodeSlot &slot : ringSlots) {
        const double j = slot.angle * slotsOnRing / kTwoPi;
        QVERIFY(std::fabs(j - std::round(j)) < 1e-9);
        present.insert(static_cast<int>(std::round(j)));
    }
    std::vector<int> missing;
    for (int j = 0; j < slotsOnRing; ++j) {
        if (!present.count(j)) missing.push_back(j);
    }
    QCOMPARE(missing, leftOut);
    if (ring >= 7) {
        // Slot 0 stands exactly 10 degrees from the 10-degree marker and stays: the test is strictly "less than".
        QVERIFY(present.count(0));
        QVERIFY(!nearMarker(0.0));
        QVERIFY(nearMarker(1e-12));
    }
}

void VisualCodeFormatTest::markers()
{
    const auto angles = markerAnglesRad();
    QCOMPARE(angles[0], 90 * std::numbers::pi / 180);
    QCOMPARE(angles[1], 10 * std::numbers::pi / 180);
    QCOMPARE(angles[2], 254 * std::numbers::pi / 180);
    QCOMPARE(fourthMarkerAngleRad(), 3.1764992386296798);
    const auto points = codeMarkerPoints();
    QCOMPARE(points[0].u, 0.84 * std::cos(angles[0]));
    QCOMPARE(points[0].v, 0.84);
    const auto markers = allMarkerDrawSpecs();
    QCOMPARE(markers[0].sizeFactor, 1.34);
    QCOMPARE(markers[3].sizeFactor, 0.85);
    QCOMPARE(markers[3].angle, 3.1764992386296798);
    // Wrapping: 359.9 degrees is near the 10-degree marker only through the wrap, and is not within 10 of it.
    QVERIFY(nearMarker(5 * std::numbers::pi / 180 + kTwoPi));
    QVERIFY(!nearMarker(135 * std::numbers::pi / 180));
}

void VisualCodeFormatTest::reedSolomonKnownCodewords()
{
    const ReedSolomon rs;
    const std::vector<std::uint8_t> zeros(77, 0);
    QCOMPARE(rs.encode(zeros), std::vector<std::uint8_t>(101, 0));

    // Parity of bytes 0..76, from a separate long-division reference whose field and generator reproduce the
    // QR code standard's worked example (same polynomial 0x11D, generator 2, first root alpha^0).
    std::vector<std::uint8_t> counting(77);
    std::iota(counting.begin(), counting.end(), 0);
    const std::vector<std::uint8_t> parity{67,  17,  17, 27, 221, 124, 207, 4,   237, 217, 130, 37,
                                           24,  245, 62, 35, 200, 204, 144, 205, 15,  232, 230, 69};
    const auto encoded = rs.encode(counting);
    QCOMPARE(std::vector<std::uint8_t>(encoded.begin() + 77, encoded.end()), parity);
    QCOMPARE(std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 77), counting);

    const std::vector<std::uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
    const auto codeword = rs.encode(hello);
    const std::vector<std::uint8_t> helloParity{162, 109, 235, 229, 174, 186, 87, 241, 16, 10, 100, 91,
                                                192, 46,  91,  45,  211, 111, 10, 158, 120, 219, 83, 116};
    QCOMPARE(std::vector<std::uint8_t>(codeword.begin() + 5, codeword.end()), helloParity);
    // Every codeword has alpha^0 ... alpha^23 as roots.
    for (int i = 0; i < 24; ++i) {
        std::uint8_t y = 0;
        for (std::uint8_t c : codeword) y = static_cast<std::uint8_t>(rs.mul(y, rs.alphaPow(i)) ^ c);
        QCOMPARE(int(y), 0);
    }
    QCOMPARE(int(rs.alphaPow(8)), 0x1D); // the field polynomial 0x11D
    QCOMPARE(int(rs.alphaPow(255)), 1);
    QCOMPARE(int(rs.alphaPow(-1)), int(rs.inv(2)));
}

void VisualCodeFormatTest::reedSolomonCorrectsTwelveErrors()
{
    const ReedSolomon rs;
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const auto message = samplePayload(static_cast<unsigned>(round));
        auto codeword = rs.encode(message);
        const int errors = 1 + round % 12;
        std::vector<int> positions(101);
        std::iota(positions.begin(), positions.end(), 0);
        std::shuffle(positions.begin(), positions.end(), random);
        if (round == 0) positions[0] = 0;   // byte 0, the highest-degree coefficient
        if (round == 1) positions[0] = 100; // a parity byte alone
        for (int k = 0; k < errors; ++k) {
            codeword[positions[k]] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        const auto decoded = rs.decode(codeword);
        QVERIFY2(decoded.has_value(), qPrintable(QString("round %1, %2 errors").arg(round).arg(errors)));
        QCOMPARE(*decoded, message);
    }
    // All twelve in a run at either end.
    for (int start : {0, 89}) {
        const auto message = samplePayload(99);
        auto codeword = rs.encode(message);
        for (int k = 0; k < 12; ++k) codeword[start + k] ^= 0xFF;
        QCOMPARE(rs.decode(codeword).value_or(std::vector<std::uint8_t>{}), message);
    }
}

void VisualCodeFormatTest::reedSolomonNeverFailsLoudly()
{
    const ReedSolomon rs;
    std::mt19937 random(11);
    // Thirteen errors are past what the code corrects: nothing, or (rarely) another valid message.
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        const auto message = samplePayload(1000u + static_cast<unsigned>(round));
        auto codeword = rs.encode(message);
        std::vector<int> positions(101);
        std::iota(positions.begin(), positions.end(), 0);
        std::shuffle(positions.begin(), positions.end(), random);
        for (int k = 0; k < 13; ++k) codeword[positions[k]] ^= static_cast<std::uint8_t>(1 + random() % 255);
        const auto decoded = rs.decode(codeword);
        if (!decoded) ++refused;
        else QVERIFY(*decoded != message);
    }
    QVERIFY(refused > 90);
    // Random words and odd lengths, including too short and too long for the field.
    for (std::size_t length : {0, 1, 24, 25, 101, 255, 256, 1000}) {
        std::vector<std::uint8_t> word(length);
        for (auto &b : word) b = static_cast<std::uint8_t>(random());
        const auto decoded = rs.decode(word);
        if (decoded) QCOMPARE(decoded->size(), length - 24);
    }
    QVERIFY(rs.decode(std::vector<std::uint8_t>(24, 0)) == std::nullopt);
    QVERIFY(rs.decode(std::vector<std::uint8_t>(256, 0)) == std::nullopt);
}

void VisualCodeFormatTest::encoderBitOrderAndRoundTrip()
{
    const VisualCodeEncoder encoder;
    auto payload = samplePayload(3);
    payload[0] = 0x11;
    const auto bits = encoder.encodeToBits(payload);
    QCOMPARE(bits.size(), std::size_t(808));
    // Most significant bit first: 0x11 is 0001 0001.
    const std::vector<bool> first{false, false, false, true, false, false, false, true};
    QCOMPARE(std::vector<bool>(bits.begin(), bits.begin() + 8), first);
    QCOMPARE(encoder.decodeFromBits(bits).value(), payload);

    // Up to 96 flipped bits spread over 12 bytes still decode; the byte containing bit 807 is one of them.
    auto damaged = bits;
    for (int byte : {0, 9, 17, 30, 44, 50, 61, 70, 77, 88, 95, 100}) {
        for (int k = 0; k < 8; ++k) damaged[8 * byte + k] = !damaged[8 * byte + k];
    }
    QCOMPARE(encoder.decodeFromBits(damaged).value(), payload);
    damaged[8 * 5] = !damaged[8 * 5]; // a 13th byte
    const auto decoded = encoder.decodeFromBits(damaged);
    QVERIFY(!decoded || *decoded != payload);

    QVERIFY(!encoder.decodeFromBits(std::vector<bool>(bits.begin(), bits.end() - 1)).has_value());
    auto longer = bits;
    longer.push_back(true);
    QCOMPARE(encoder.decodeFromBits(longer).value(), payload);
}

void VisualCodeFormatTest::encoderRejectsWrongLength_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("one short") << 76;
    QTest::newRow("one long") << 78;
}

void VisualCodeFormatTest::encoderRejectsWrongLength()
{
    QFETCH(int, length);
    const VisualCodeEncoder encoder;
    try {
        encoder.encodeToBits(std::vector<std::uint8_t>(static_cast<std::size_t>(length), 1));
        QFAIL("no error");
    } catch (const std::invalid_argument &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QString("Blob must be 77 bytes, got %1").arg(length));
    }
}

void VisualCodeFormatTest::rasterDrawsDotsMarkersAndPill()
{
    const VisualCodeEncoder encoder;
    const auto bits = encoder.encodeToBits(samplePayload(5));
    const GrayImage image = VisualCodeRaster::draw(bits);
    QCOMPARE(image.width, 720);
    QCOMPARE(image.height, 720);
    const auto layout = buildSlots();
    auto centreOf = [](const VisualCodeSlot &s) {
        return std::pair<int, int>(int(std::round(360 + 324 * s.radius * std::cos(s.angle))),
                                   int(std::round(360 - 324 * s.radius * std::sin(s.angle))));
    };
    // Dots: every slot is ink at its centre; a 1 has ink 5 pixels out, a 0 has paper there.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const auto [x, y] = centreOf(layout[i]);
        QCOMPARE(int(image.at(x, y)), 0);
        const bool one = i < 808 && bits[i];
        QCOMPARE(int(image.at(x + 5, y)), one ? 0 : 255);
    }
    // Markers: centres and radii, the 90-degree one the largest at the top, the 182-degree one left, below centre.
    const std::vector<std::tuple<int, int, int>> markers{{360, 88, 31}, {628, 313, 23}, {285, 622, 23}, {88, 369, 20}};
    for (auto [x, y, r] : markers) {
        QCOMPARE(int(image.at(x + r, y)), 0);
        QCOMPARE(int(image.at(x - r, y)), 0);
        QCOMPARE(int(image.at(x, y + r + 1)), 255);
        QCOMPARE(int(image.at(x + r + 1, y)), 255);
    }
    // The centre pill is clear paper.
    for (int y = 332; y <= 388; ++y) {
        for (int x = 250; x <= 470; ++x) QCOMPARE(int(image.at(x, y)), 255);
    }
    // Extra bits beyond 808 are never drawn large.
    std::vector<bool> allOnes(899, true);
    const GrayImage ones = VisualCodeRaster::draw(allOnes);
    for (std::size_t i = 808; i < layout.size(); ++i) {
        const auto [x, y] = centreOf(layout[i]);
        QCOMPARE(int(ones.at(x + 5, y)), 255);
    }
}

QTEST_APPLESS_MAIN(VisualCodeFormatTest)
#include "visual_code_format_test.moc"

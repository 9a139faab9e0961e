// The decoder's pixel kernels (vector code, bit tricks, byte shuffles) against the plain definition of what each
// computes, on pictures chosen to reach every path: long equal stretches, two-level edges, noise, widths that
// are not a multiple of the block, shapes that touch the picture's edge.

#include "vorn_visual_code/src/marker_candidates.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_sampler.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

using namespace vorn::code;
using namespace vorn::code::detail;

namespace {

// A picture of `levels` grey levels in stretches of random length up to `stretch`, each row repeated up to
// `rowRepeats` times (as an enlarged picture repeats them).
std::vector<std::uint8_t> stretches(int width, int height, int levels, int stretch, int rowRepeats, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height;) {
        std::uint8_t *row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width;) {
            // Levels are spread evenly from 0: two give 0 and 255, three give 0, 127 and 254, so
            // the middle of three is still dark at a threshold of 127. The max keeps a single
            // level from dividing by zero.
            const auto level = static_cast<std::uint8_t>(levels >= 256 ? random() % 256 : random() % levels * (255 / std::max(1, levels - 1)));
            const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(stretch));
            // The inner loop advances x itself and stops at the row's end, so a stretch of 60
            // drawn ten pixels before the edge is cut to ten and never runs into the next row.
            for (int k = 0; k < length && x < width; ++k, ++x) row[x] = level;
        }
        const int repeats = 1 + static_cast<int>(random() % static_cast<unsigned>(rowRepeats));
        // Copies stop at the last row, although y below may step past the height; that just ends
        // the outer loop.
        for (int k = 1; k < repeats && y + k < height; ++k) {
            std::copy_n(row, width, row + static_cast<std::size_t>(k) * static_cast<std::size_t>(width));
        }
        y += repeats;
    }
    return pixels;
}

struct Picture {
    const char *name;
    int width, height, levels, stretch, rowRepeats;
};

const Picture kPictures[] = {
    {"paper and ink, long stretches", 150, 90, 2, 60, 1},
    {"two levels, short stretches", 97, 70, 2, 5, 1},
    {"three levels", 130, 64, 3, 9, 2},
    {"noise", 77, 50, 256, 1, 1},
    {"enlarged", 200, 120, 2, 24, 4},
    {"one column", 1, 40, 2, 1, 1},
    {"one row", 300, 1, 3, 7, 1},
    {"sixty-four wide", 64, 33, 2, 3, 1},
    {"sixty-five wide", 65, 33, 2, 70, 2},
};

// A plain flood fill: 8-connected regions of pixels <= t, in the order a row-major scan meets them.
std::vector<Region> floodFill(const std::vector<std::uint8_t> &pixels, int width, int height, int t)
{
    // The label doubles as the visited mark: -1 means not reached yet. It is set when a pixel is
    // pushed, not when it is popped, so a pixel reached from several neighbours enters the stack
    // once and is counted once.
    std::vector<int> label(pixels.size(), -1);
    std::vector<Region> regions;
    const std::int64_t w = width, h = height;
    // Starting fills in row-major order makes a region's index depend on its topmost, then
    // leftmost pixel. The labelling test compares regions index by index and relies on this order.
    for (int start = 0; start < width * height; ++start) {
        if (label[static_cast<std::size_t>(start)] >= 0 || pixels[static_cast<std::size_t>(start)] > t) continue;
        Region r;
        // These extremes are always replaced, because a region holds at least its start pixel.
        r.minX = r.minY = INT32_MAX;
        r.maxX = r.maxY = -1;
        r.firstKey.fill(INT64_MAX);
        std::vector<int> stack{start};
        label[static_cast<std::size_t>(start)] = static_cast<int>(regions.size());
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % width, y = at / width;
            ++r.count;
            r.sumX += x;
            r.sumY += y;
            r.minX = std::min(r.minX, x);
            r.maxX = std::max(r.maxX, x);
            r.minY = std::min(r.minY, y);
            r.maxY = std::max(r.maxY, y);
            // The pixel's index in a row-major scan of the picture as it stands, then turned a
            // quarter clockwise, a half, and a quarter anticlockwise. In a picture 4 wide and 3
            // high, pixel (1, 2) has the keys 9, 3, 2 and 8. The 64-bit w and h keep the products
            // from overflowing an int.
            const std::array<std::int64_t, 4> keys{y * w + x, x * h + (h - 1 - y), (h - 1 - y) * w + (w - 1 - x),
                                                   (w - 1 - x) * h + y};
            // The smallest key tells where a scan of that turned picture first meets the region.
            // It has to be taken over the whole region, since the start pixel comes first in the
            // unturned scan but not necessarily in the others.
            for (int k = 0; k < 4; ++k) r.firstKey[k] = std::min(r.firstKey[k], keys[k]);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // The edge check must come before the index: nx = -1 would otherwise name the
                    // last pixel of the row above and join regions across the picture's sides.
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const auto n = static_cast<std::size_t>(ny * width + nx);
                    if (label[n] < 0 && pixels[n] <= t) {
                        label[n] = static_cast<int>(regions.size());
                        stack.push_back(static_cast<int>(n));
                    }
                }
            }
        }
        regions.push_back(r);
    }
    return regions;
}

// The dot score by its definition: move to the mean of the dark pixels within the search disc, then the share
// of dark pixels in the square of side 2 * r0 + 1 there, in thousandths.
int plainScore(const std::vector<std::uint8_t> &pixels, int width, int height, int t, int x, int y, int searchRadius,
               int r0)
{
    std::int64_t count = 0, sumX = 0, sumY = 0;
    for (int dy = -searchRadius; dy <= searchRadius; ++dy) {
        for (int dx = -searchRadius; dx <= searchRadius; ++dx) {
            const int xx = x + dx, yy = y + dy;
            // Positions outside the picture are left out rather than taken as paper.
            if (dx * dx + dy * dy > searchRadius * searchRadius || xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
            if (pixels[static_cast<std::size_t>(yy * width + xx)] <= t) {
                ++count;
                sumX += xx;
                sumY += yy;
            }
        }
    }
    // With no dark pixel there is no mean, and a lone one does not move the centre either. From
    // two on, the centre moves to their mean: dark pixels at x = 10 and 11 give 10.5, which rounds
    // to 11.
    if (count >= 2) {
        x = roundHalfAway(static_cast<double>(sumX) / static_cast<double>(count));
        y = roundHalfAway(static_cast<double>(sumY) / static_cast<double>(count));
    }
    const int x0 = std::max(0, x - r0), x1 = std::min(width - 1, x + r0);
    const int y0 = std::max(0, y - r0), y1 = std::min(height - 1, y + r0);
    // A centre far enough outside leaves nothing of the square: x = -5 with r0 = 2 gives x0 = 0
    // and x1 = -3. Returning here also keeps the area below from being zero or negative.
    if (x0 > x1 || y0 > y1) return 0;
    std::int64_t dark = 0;
    for (int yy = y0; yy <= y1; ++yy) {
        for (int xx = x0; xx <= x1; ++xx) dark += pixels[static_cast<std::size_t>(yy * width + xx)] <= t ? 1 : 0;
    }
    // The share is of the clipped square, so an overhanging dot is not marked down for its missing
    // part. With r0 = 2, 13 dark of 25 score 520; cut to 3 by 5, 10 dark of 15 score 667.
    return roundHalfAway(static_cast<double>(1000 * dark) / static_cast<double>((x1 - x0 + 1) * (y1 - y0 + 1)));
}

} // namespace

class VisualCodeKernelsTest : public QObject {
    Q_OBJECT
private slots:
    void histogramCountsEveryLevel();
    void labellingMatchesAFloodFill();
    void dotSamplingMatchesPlainCounts();
    void normalisedViewMatchesItsMapping();
};

// Checks that the counter adds the weight per pixel and that splitting the input does not change
// the total.
void VisualCodeKernelsTest::histogramCountsEveryLevel()
{
    for (const Picture &picture : kPictures) {
        for (std::uint32_t weight : {1u, 3u}) {
            const auto pixels = stretches(picture.width, picture.height, picture.levels, picture.stretch,
                                          picture.rowRepeats, 7);
            Histogram expected{};
            for (std::uint8_t v : pixels) expected[v] += weight;
            // Counted whole and in uneven pieces (each piece has its own head and tail).
            HistogramCounter whole, pieces;
            whole.add(pixels, weight);
            // Piece lengths run 1, 4, 13, 40, 60, 59 and so on, so the starts 0, 1, 5, 18, 58 fall
            // at varied offsets. The + 1 keeps a length from becoming 0, which would never
            // advance. The start moves by the old length before the next is computed.
            for (std::size_t from = 0, piece = 1; from < pixels.size(); from += piece, piece = piece * 3 % 61 + 1) {
                pieces.add(std::span(pixels).subspan(from, std::min(piece, pixels.size() - from)), weight);
            }
            QVERIFY2(whole.total() == expected, picture.name);
            QVERIFY2(pieces.total() == expected, picture.name);
        }
    }
}

void VisualCodeKernelsTest::labellingMatchesAFloodFill()
{
    // Both are reused across pictures of different sizes and across thresholds, so anything left
    // over from an earlier call would show up as a mismatch.
    LabelWorkspace workspace;
    std::vector<Region> regions;
    for (const Picture &picture : kPictures) {
        for (unsigned seed : {1u, 2u}) {
            const auto pixels = stretches(picture.width, picture.height, picture.levels, picture.stretch,
                                          picture.rowRepeats, seed);
            // At 0 only black is dark; at 255 every pixel is, giving a single region. 100 and 127
            // fall on either side of the middle of three levels, and 254 and 255 on either side of
            // white.
            for (int t : {0, 100, 127, 254, 255}) {
                labelDarkRegions(pixels, picture.width, picture.height, t, workspace, regions);
                const auto expected = floodFill(pixels, picture.width, picture.height, t);
                // A failed check returns from the test, so the indexing of expected below stays in
                // range.
                QCOMPARE(regions.size(), expected.size());
                for (std::size_t i = 0; i < regions.size(); ++i) {
                    const Region &a = regions[i], &b = expected[i];
                    const QByteArray where = QByteArray(picture.name) + " t=" + QByteArray::number(t) + " region " +
                                             QByteArray::number(static_cast<qulonglong>(i));
                    QVERIFY2(a.count == b.count && a.sumX == b.sumX && a.sumY == b.sumY, where);
                    QVERIFY2(a.minX == b.minX && a.maxX == b.maxX && a.minY == b.minY && a.maxY == b.maxY, where);
                    QVERIFY2(a.firstKey == b.firstKey, where);
                }
            }
        }
    }
}

// Compares the sampler's scores and bits with plainScore, point by point, for whole codes placed
// by an affine map.
void VisualCodeKernelsTest::dotSamplingMatchesPlainCounts()
{
    std::vector<CodePoint> unitPoints;
    for (const VisualCodeSlot &slot : buildSlots()) {
        unitPoints.push_back({slot.radius * std::cos(slot.angle), slot.radius * std::sin(slot.angle)});
    }
    struct Case {
        const char *name;
        int width, height, levels, stretch;
        Affine map;
        int r0;
    };
    // Codes of several sizes: wholly inside, overhanging every edge, and with dots wider than the blocks.
    const Case cases[] = {
        {"small, inside", 300, 260, 2, 6, {110, 15, -15, 110, 150, 130}, 2},
        {"middle, three levels", 520, 500, 3, 9, {230, 0, 0, 230, 260, 250}, 5},
        {"overhanging the edges", 400, 300, 2, 8, {260, -40, 40, 260, 190, 160}, 4},
        {"large dots", 900, 900, 2, 40, {420, 0, 0, 420, 450, 450}, 12},
        {"dots over several blocks", 900, 900, 2, 12, {420, 0, 0, 420, 450, 450}, 30},
        {"dots wider than the blocks", 900, 900, 2, 40, {600, 0, 0, 600, 450, 450}, 66},
    };
    for (const Case &c : cases) {
        const auto pixels = stretches(c.width, c.height, c.levels, c.stretch, 2, 11);
        const int t = 127;
        // Sixteen-pixel blocks, and thirty-two where this processor can count them.
        DotSampler narrow(pixels, c.width, c.height, t, unitPoints, 16);
        DotSampler widest(pixels, c.width, c.height, t, unitPoints);
        // Each sampler reads twice, at full size and shrunk to 0.92, so a second reading must not
        // carry over scores from the first.
        for (auto [sampler, scale] : {std::pair{&narrow, 1.0}, {&narrow, 0.92}, {&widest, 1.0}, {&widest, 0.92}}) {
            std::vector<std::uint8_t> bits;
            sampler->sampleAffine(c.map, scale, c.r0, bits);
            // The same reading by definition (the search radius as the sampler derives it from the map).
            const double spacing = std::hypot(c.map.a, c.map.d) + std::hypot(c.map.b, c.map.e);
            // Reach is 0.45 of the 0.05 step between rings, held between r0 and 4 * r0. Axes 263
            // pixels long with r0 = 4 give 526 * 0.05 / 2 * 0.45 = 5.9, so 6. The scale plays no
            // part: both readings use the same radius.
            const int searchRadius = std::max(c.r0, std::min(roundHalfAway(spacing * 0.05 / 2 * 0.45), 4 * c.r0));
            std::vector<int> scores;
            for (std::size_t i = 0; i < kDataBits; ++i) {
                // Scaling before the map shrinks the code about its own centre, which stays at (c,
                // f).
                const double u = unitPoints[i].u * scale, v = unitPoints[i].v * scale;
                scores.push_back(plainScore(pixels, c.width, c.height, t, roundHalfAway(c.map.a * u + c.map.b * v + c.map.c),
                                            roundHalfAway(c.map.d * u + c.map.e * v + c.map.f), searchRadius, c.r0));
            }
            QVERIFY2(sampler->scores() == scores, c.name);
            const int split = otsuSplit(scores);
            std::vector<std::uint8_t> expected;
            // A score equal to the split reads as 0.
            for (int score : scores) expected.push_back(score > split ? 1 : 0);
            QVERIFY2(bits == expected, c.name);
        }
    }
}

// Recomputes the square view cut around three markers, pixel by pixel, along with the histogram of
// its contrast-stretched values.
void VisualCodeKernelsTest::normalisedViewMatchesItsMapping()
{
    const int width = 900, height = 700;
    const auto pixels = stretches(width, height, 256, 3, 1, 5);
    // Codes smaller than the view (enlarged into it), about its size, larger (shrunk), and reaching past the edge.
    const Triple triples[] = {
        {{{300, 250, 0}, {420, 260, 0}, {350, 380, 0}}},
        {{{120, 100, 0}, {640, 120, 0}, {380, 560, 0}}},
        {{{40, 40, 0}, {860, 60, 0}, {450, 690, 0}}},
        {{{700, 500, 0}, {880, 520, 0}, {800, 690, 0}}},
    };
    for (const Triple &triple : triples) {
        GrayImage view;
        Histogram histogram{};
        QVERIFY(normalizeFromMarkers(pixels, width, height, triple, view, &histogram));
        const double cx = (triple[0].x + triple[1].x + triple[2].x) / 3, cy = (triple[0].y + triple[1].y + triple[2].y) / 3;
        double farthest = 0;
        for (const Blob &b : triple) farthest = std::max(farthest, std::hypot(b.x - cx, b.y - cy));
        const double rho = 1.14 * farthest;
        // For the last triple the centroid is (793.3, 570) and the farthest marker 120.2 away, so
        // rho is 137.0, side 274, left 656 and top 433. The square then ends at 930 by 707, beyond
        // the 900 by 700 picture.
        const int side = roundHalfAway(2 * rho), left = roundHalfAway(cx - rho), top = roundHalfAway(cy - rho);
        Histogram expectedHistogram{};
        bool same = true;
        for (int i = 0; i < view.height; ++i) {
            // Sampling at the middle of a view pixel: when side is half the view's height, rows 0
            // and 1 land at 0.25 and 0.75 and both read source row top. The clamp repeats the
            // border row where the square overhangs.
            const int y = std::clamp(static_cast<int>(std::floor((i + 0.5) * side / view.height + top)), 0, height - 1);
            for (int j = 0; j < view.width; ++j) {
                const int x = std::clamp(static_cast<int>(std::floor((j + 0.5) * side / view.width + left)), 0, width - 1);
                const int v = pixels[static_cast<std::size_t>(y * width + x)];
                // Contrast is stretched 1.6 times about 128: 100 becomes 83, 48 becomes 0. 208
                // would reach 256, so the clamp must come before the cast, which would wrap it to
                // 0.
                const auto boosted = static_cast<std::uint8_t>(std::clamp(roundHalfAway((v - 128) * 1.6 + 128), 0, 255));
                same = same && view.pixels[static_cast<std::size_t>(i * view.width + j)] == boosted;
                // Counts the stretched values as they appear in the view, so a source pixel counts
                // once per view pixel that shows it.
                ++expectedHistogram[boosted];
            }
        }
        QVERIFY(same);
        QVERIFY(histogram == expectedHistogram);
    }
}

// No application object is created; these tests call plain functions on memory and need no event
// loop.
QTEST_APPLESS_MAIN(VisualCodeKernelsTest)
#include "visual_code_kernels_test.moc"

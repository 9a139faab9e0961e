/*
 * Locates a code in a grey picture from three marker blobs and reads its data dots as bits. Blob
 * triples are ranked by how well their triangle fits the markers; a triple can serve to cut out a
 * contrast-boosted square of fixed size, and matched points are solved into an affine or
 * perspective map. DotSampler projects the slot points through such a map, scores the darkness at
 * each and splits the scores into ones and zeros. It keeps its shape masks between runs and
 * rebuilds them when a radius changes. The vector and plain paths count the same pixels.
 */
#include "vorn_visual_code/src/visual_code_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORN_WIDE_BLOCKS 1 // 32-pixel blocks where the processor has AVX2, chosen when the program runs
#endif

namespace vorn::code::detail {

namespace {

constexpr int kNormalizedSide = 1200;
constexpr std::size_t kMaxTriples = 6;

#if defined(VORN_WIDE_BLOCKS)
// The static is set on the first call, so the processor is queried once and later calls just read
// the answer.
bool hasByteShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// dst[16b + k] = source[bases[b] + controls[16b + k]] for every block b: one byte shuffle per sixteen pixels.
__attribute__((target("ssse3"))) void shuffleBlocks(const std::uint8_t *source, const int *bases,
                                                    const std::uint8_t *controls, int blocks, std::uint8_t *dst)
{
    for (int b = 0; b < blocks; ++b) {
        // Sixteen bytes are read from each base whatever the controls select, so the source buffer
        // needs that much room behind its last base.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + bases[b]));
        const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i *>(controls + 16 * b));
        // The shuffle uses a control byte's low four bits and writes 0 when its top bit is set, so
        // controls have to stay within 0 to 15.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * b), _mm_shuffle_epi8(v, control));
    }
}
#endif

double distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

double det3(const std::array<std::array<double, 3>, 3> &m)
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Cramer's rule; the caller has checked the determinant.
std::array<double, 3> solve3(const std::array<std::array<double, 3>, 3> &m, double det, const std::array<double, 3> &rhs)
{
    std::array<double, 3> result{};
    for (int col = 0; col < 3; ++col) {
        auto replaced = m;
        for (int row = 0; row < 3; ++row) {
            replaced[row][col] = rhs[row];
        }
        result[col] = det3(replaced) / det;
    }
    return result;
}

} // namespace

int roundHalfAway(double value)
{
    // Saturate far outside any picture, so that a wild map never overflows the pixel arithmetic.
    constexpr double kLimit = 1e9;
    // Written as a negation so that NaN, which fails every ordered comparison, enters this branch
    // too and becomes 0 instead of reaching the integer conversion.
    if (!(value > -kLimit)) {
        return std::isnan(value) ? 0 : -static_cast<int>(kLimit);
    }
    if (value > kLimit) {
        return static_cast<int>(kLimit);
    }
    return static_cast<int>(std::round(value));
}

// Divides the side lengths by the longest and sorts them ascending, so triangles compare
// regardless of size, rotation, mirroring or point order. Sides 3, 4 and 5 give 0.6, 0.8 and 1.
// Three coincident points give zeros, which avoids dividing by zero.
std::array<double, 3> sortedSides(PixelPoint p0, PixelPoint p1, PixelPoint p2)
{
    std::array<double, 3> sides{distance(p0.x, p0.y, p1.x, p1.y), distance(p1.x, p1.y, p2.x, p2.y),
                                distance(p2.x, p2.y, p0.x, p0.y)};
    const double longest = std::max({sides[0], sides[1], sides[2]});
    if (longest == 0) {
        return {0, 0, 0};
    }
    for (double &side : sides) {
        side /= longest;
    }
    std::sort(sides.begin(), sides.end());
    return sides;
}

// Returns the blob indices in marker order (90, 10, 254 degrees), judged by side lengths alone, so
// the lengths must rank in the picture as they do in the code. If the sides facing blobs 0, 1 and
// 2 measure 5, 9 and 7, bySide becomes 0, 2, 1 and the result is 2, 1, 0.
std::array<int, 3> orderFromSides(const Triple &t)
{
    // Side k is the one facing blob k.
    const std::array<double, 3> facing{distance(t[1].x, t[1].y, t[2].x, t[2].y), distance(t[2].x, t[2].y, t[0].x, t[0].y),
                                       distance(t[0].x, t[0].y, t[1].x, t[1].y)};
    std::array<int, 3> bySide{0, 1, 2};
    std::sort(bySide.begin(), bySide.end(), [&](int l, int r) { return facing[static_cast<std::size_t>(l)] < facing[static_cast<std::size_t>(r)]; });
    // Shortest side (90-10) faces the 254-degree marker, the middle one (10-254) faces 90, the longest (254-90) faces 10.
    return {bySide[1], bySide[2], bySide[0]};
}

// Scores each unordered triple by the summed difference between its side ratios and those of the
// markers, and returns at most kMaxTriples, best first. The work grows with the cube of the blob
// count: 10 blobs make 120 triples, 20 make 1140. Fewer than three blobs give an empty list. Blobs
// inside a triple keep their input order; orderFromSides is what assigns them to markers.
std::vector<Triple> chooseTriples(const std::vector<Blob> &blobs)
{
    const auto markers = codeMarkerPoints();
    const auto reference = sortedSides({markers[0].u, markers[0].v}, {markers[1].u, markers[1].v},
                                       {markers[2].u, markers[2].v});
    struct Scored {
        double score;
        Triple triple;
    };
    std::vector<Scored> scored;
    const std::size_t n = blobs.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            for (std::size_t k = j + 1; k < n; ++k) {
                const auto sides = sortedSides({blobs[i].x, blobs[i].y}, {blobs[j].x, blobs[j].y},
                                               {blobs[k].x, blobs[k].y});
                double score = 0;
                for (int s = 0; s < 3; ++s) {
                    score += std::fabs(sides[s] - reference[s]);
                }
                scored.push_back({score, {blobs[i], blobs[j], blobs[k]}});
            }
        }
    }
    // Stability keeps triples of equal score in the order the loops made them, so the same blobs
    // lead to the same choice.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &l, const Scored &r) { return l.score < r.score; });
    std::vector<Triple> triples;
    for (std::size_t i = 0; i < scored.size() && i < kMaxTriples; ++i) {
        triples.push_back(scored[i].triple);
    }
    return triples;
}

// Cuts a square around the triple's centroid and resamples it to kNormalizedSide in both
// directions by taking single source pixels, without blending. `grey` has to hold `width` *
// `height` bytes with no padding between rows. When it returns false, for an empty picture or
// markers too close together, `out` and `histogram` are left as they were.
bool normalizeFromMarkers(std::span<const std::uint8_t> grey, int width, int height, const Triple &triple,
                          GrayImage &out, Histogram *histogram)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    const double cx = (triple[0].x + triple[1].x + triple[2].x) / 3;
    const double cy = (triple[0].y + triple[1].y + triple[2].y) / 3;
    double farthest = 0;
    for (const Blob &blob : triple) {
        farthest = std::max(farthest, distance(cx, cy, blob.x, blob.y));
    }
    // Half the side of the square: a farthest marker 100 pixels from the centroid gives 114, hence
    // a side of 228.
    const double rho = 1.14 * farthest;
    if (rho < 20) {
        return false;
    }
    const int side = roundHalfAway(2 * rho);
    const int left = roundHalfAway(cx - rho);
    const int top = roundHalfAway(cy - rho);

    std::array<std::uint8_t, 256> boost{};
    for (int v = 0; v < 256; ++v) {
        // Stretches contrast by 1.6 around 128 and clips: 100 becomes 83, values up to 48 become 0
        // and values from 208 become 255.
        boost[v] = static_cast<std::uint8_t>(std::clamp(roundHalfAway((v - 128) * 1.6 + 128), 0, 255));
    }
    std::vector<int> columns(kNormalizedSide);
    for (int j = 0; j < kNormalizedSide; ++j) {
        // Maps the centre of each output pixel. With side 600 and left 100, columns 0 and 1 give
        // 100.25 and 100.75, both source column 100, and column 2 gives 101. The clamp below
        // repeats the border pixels where the square hangs over the picture's edge.
        const double x = std::floor((j + 0.5) * side / kNormalizedSide + left);
        columns[j] = static_cast<int>(std::clamp(x, 0.0, static_cast<double>(width - 1)));
    }
    out.width = out.height = kNormalizedSide;
    out.pixels.resize(static_cast<std::size_t>(kNormalizedSide) * kNormalizedSide);
    std::vector<std::size_t> sourceRows(kNormalizedSide);
    for (int i = 0; i < kNormalizedSide; ++i) {
        const double y = std::floor((i + 0.5) * side / kNormalizedSide + top);
        sourceRows[i] = static_cast<std::size_t>(std::clamp(y, 0.0, static_cast<double>(height - 1)));
    }
    // Where the code is enlarged (or kept), sixteen neighbouring output pixels come from at most sixteen
    // neighbouring source pixels: the source row is boosted once, then one byte shuffle makes each sixteen.
    const int firstColumn = columns.front();
    // The columns never decrease, so the first and last bound all the source pixels a row needs.
    const int sourceSpan = columns.back() - firstColumn + 1;
    static_assert(kNormalizedSide % 16 == 0);
    constexpr int kBlocks = kNormalizedSide / 16;
    bool shuffled = false;
    std::array<int, kBlocks> bases{};
    std::array<std::uint8_t, kNormalizedSide> controls{};
    std::vector<std::uint8_t> boosted;
#if defined(VORN_WIDE_BLOCKS)
    shuffled = hasByteShuffle();
    for (int b = 0; b < kBlocks && shuffled; ++b) {
        bases[b] = columns[16 * b] - firstColumn;
        for (int k = 0; k < 16; ++k) {
            // One block whose columns spread over sixteen or more source pixels sends the whole
            // picture down the plain path. That happens when shrinking: at side 2400 neighbouring
            // columns lie 2 apart, and the last offset of a block is 30.
            const int offset = columns[16 * b + k] - columns[16 * b];
            shuffled = shuffled && offset < 16;
            controls[16 * b + k] = static_cast<std::uint8_t>(offset & 15);
        }
    }
    if (shuffled) {
        boosted.resize(static_cast<std::size_t>(sourceSpan) + 16); // the last block may read past the span
    }
#endif
    HistogramCounter counter; // each distinct row counts as often as it is repeated
    for (int i = 0; i < kNormalizedSide;) {
        int repeats = 1;
        // Source rows never decrease either, so equal ones are adjacent and this run finds them
        // all. At side 600 a source row inside the picture serves two output rows.
        while (i + repeats < kNormalizedSide && sourceRows[i + repeats] == sourceRows[i]) {
            ++repeats;
        }
        std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(i) * kNormalizedSide;
        const std::uint8_t *src = grey.data() + sourceRows[i] * static_cast<std::size_t>(width);
        if (shuffled) {
#if defined(VORN_WIDE_BLOCKS)
            for (int c = 0; c < sourceSpan; ++c) {
                boosted[static_cast<std::size_t>(c)] = boost[src[firstColumn + c]];
            }
            shuffleBlocks(boosted.data(), bases.data(), controls.data(), kBlocks, dst);
#endif
        } else {
            for (int j = 0; j < kNormalizedSide; ++j) {
                dst[j] = boost[src[columns[j]]];
            }
        }
        if (histogram) {
            counter.add({dst, static_cast<std::size_t>(kNormalizedSide)}, static_cast<std::uint32_t>(repeats));
        }
        // Enlarging repeats source rows: copy the row just made.
        for (int k = 1; k < repeats; ++k) {
            std::copy_n(dst, kNormalizedSide, dst + static_cast<std::size_t>(k) * kNormalizedSide);
        }
        i += repeats;
    }
    if (histogram) {
        *histogram = counter.total();
    }
    return true;
}

// Returns the blob closest to (x, y) if it is strictly nearer than `limit`, the earlier one on a
// tie. Blobs closer than 0.33 * `limit` to an excluded blob are passed over, 9.9 pixels for a
// limit of 30. With a positive limit this also drops the excluded blobs themselves, whose distance
// is 0.
std::optional<Blob> nearestBlob(const std::vector<Blob> &blobs, std::span<const Blob> excluded, double x, double y,
                                double limit)
{
    std::optional<Blob> best;
    double bestDistance = limit;
    for (const Blob &blob : blobs) {
        const bool clear = std::all_of(excluded.begin(), excluded.end(), [&](const Blob &e) {
            return distance(blob.x, blob.y, e.x, e.y) >= 0.33 * limit;
        });
        if (!clear) {
            continue;
        }
        const double d = distance(blob.x, blob.y, x, y);
        if (d < bestDistance) {
            bestDistance = d;
            best = blob;
        }
    }
    return best;
}

// Finds the map x = a*u + b*v + c, y = d*u + e*v + f that takes the three code points to the first
// three blobs. Pairs are matched by index, so the blobs must already be in the order of
// `codePoints`; further blobs are ignored.
std::optional<Affine> solveAffine(const std::array<CodePoint, 3> &codePoints, std::span<const Blob> blobs)
{
    if (blobs.size() < 3) {
        return std::nullopt;
    }
    std::array<std::array<double, 3>, 3> m{};
    for (int k = 0; k < 3; ++k) {
        m[k] = {codePoints[k].u, codePoints[k].v, 1};
    }
    const double det = det3(m);
    // The determinant is twice the signed area of the code triangle. Near zero the points lie on a
    // line and fix no unique map; the negated test turns away NaN as well.
    if (!(std::fabs(det) >= 1e-9)) {
        return std::nullopt;
    }
    const auto abc = solve3(m, det, {blobs[0].x, blobs[1].x, blobs[2].x});
    const auto def = solve3(m, det, {blobs[0].y, blobs[1].y, blobs[2].y});
    return Affine{abc[0], abc[1], abc[2], def[0], def[1], def[2]};
}

// Finds the perspective map through four point pairs matched by index, with the ninth coefficient
// fixed at 1. Returns nothing when the equations are dependent, as when the same pair is given
// twice, or when a coefficient is not finite.
std::optional<Homography> solveHomography(const std::array<CodePoint, 4> &codePoints,
                                          const std::array<PixelPoint, 4> &picturePoints)
{
    std::array<std::array<double, 9>, 8> a{};
    for (int k = 0; k < 4; ++k) {
        const double u = codePoints[k].u, v = codePoints[k].v;
        const double x = picturePoints[k].x, y = picturePoints[k].y;
        // Multiplying x = (h0*u + h1*v + h2) / (h6*u + h7*v + 1) by its denominator leaves an
        // equation linear in the coefficients. Each pair yields one such row for x and one for y,
        // with the right-hand side in column 8.
        a[2 * k] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
        a[2 * k + 1] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
    }
    // Gauss-Jordan elimination with partial pivoting.
    for (int i = 0; i < 8; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 8; ++r) {
            if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) {
                pivot = r;
            }
        }
        // The largest remaining entry is too small to divide by, or is NaN, so the system has no
        // usable solution.
        if (!(std::fabs(a[pivot][i]) >= 1e-12)) {
            return std::nullopt;
        }
        std::swap(a[i], a[pivot]);
        for (int r = 0; r < 8; ++r) {
            if (r == i) {
                continue;
            }
            const double factor = a[r][i] / a[i][i];
            if (factor == 0) {
                continue;
            }
            // The pivot row is already zero left of column i, so elimination can start there.
            for (int c = i; c < 9; ++c) {
                a[r][c] -= factor * a[i][c];
            }
        }
    }
    Homography h{};
    for (int i = 0; i < 8; ++i) {
        // Rows above the pivot were cleared along with those below, so each unknown is a single
        // division and needs no back substitution.
        h.h[i] = a[i][8] / a[i][i];
        if (!std::isfinite(h.h[i])) {
            return std::nullopt;
        }
    }
    return h;
}

PixelPoint mapHomography(const Homography &h, double u, double v)
{
    const double w = h.h[6] * u + h.h[7] * v + 1;
    // On the line where the denominator vanishes a point has no finite image; the picture's origin
    // stands in for it.
    if (std::fabs(w) < 1e-9) {
        return {0, 0};
    }
    return {(h.h[0] * u + h.h[1] * v + h.h[2]) / w, (h.h[3] * u + h.h[4] * v + h.h[5]) / w};
}

int DotSampler::widestBlock()
{
#if defined(VORN_WIDE_BLOCKS)
    static const int bytes = __builtin_cpu_supports("avx2") ? 32 : 16;
    return bytes;
#else
    return 16;
#endif
}

// `blockBytes` is a request: 32 is honoured only where widestBlock() also reports 32, and any
// other value gives 16. Passing 16 therefore selects the narrow loops on any processor.
DotSampler::DotSampler(std::span<const std::uint8_t> grey, int width, int height, int threshold,
                       std::span<const CodePoint> unitPoints, int blockBytes)
    : _grey(grey), _width(width), _height(height), _threshold(threshold), _unitPoints(unitPoints),
      _blockBytes(blockBytes == 32 && widestBlock() == 32 ? 32 : 16)
{
    _scores.resize(kDataBits);
}

// Counts the pixels at or below the threshold in row y from x0 to x1, both included, and returns
// that count with the sum of their x positions. The caller must clip first: y and both ends have
// to lie inside the picture, with x0 <= x1.
std::pair<std::int64_t, std::int64_t> DotSampler::rowSums(int y, int x0, int x1)
{
    const std::uint8_t *row = _grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(_width);
    // Offsets from x0 keep the sums small enough for 32 bits whatever the picture's width.
    const std::uint8_t threshold = static_cast<std::uint8_t>(std::clamp(_threshold, 0, 255));
    const int n = x1 - x0 + 1;
    const std::uint8_t *p = row + x0;
    std::uint32_t count = 0, offsets = 0;
    int k = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: the dark ones become 0xFF bytes; summing the masked ones and the masked offsets
    // gives their count and the sum of their offsets.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        // SSE2 has no unsigned byte comparison, so v <= limit is tested as min(v, limit) == v.
        const __m128i dark = _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
        // The sum of absolute differences against zero adds up eight bytes per 64-bit half; 16-bit
        // element 4 then holds the upper half's total.
        const __m128i c = _mm_sad_epu8(_mm_and_si128(dark, ones), zero);
        const __m128i o = _mm_sad_epu8(_mm_and_si128(dark, index), zero);
        const std::uint32_t blockCount = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c) + _mm_extract_epi16(c, 4));
        const std::uint32_t blockOffsets = static_cast<std::uint32_t>(_mm_cvtsi128_si32(o) + _mm_extract_epi16(o, 4));
        count += blockCount;
        // Lane numbers restart at 0 in each block, so k is added once per dark pixel. Dark pixels
        // at offsets 17 and 20 give 1 + 4 + 2 * 16 = 37.
        offsets += blockOffsets + blockCount * static_cast<std::uint32_t>(k);
    }
    // The last few pixels of the run in one more block, when the picture's buffer reaches that far: lanes past
    // the run are masked out, so only what was asked for is counted.
    if (k < n && p + k + 16 <= _grey.data() + _grey.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        // Between 1 and 15 pixels remain here, so the signed comparison is exact: with 5 left,
        // lanes 0 to 4 pass.
        const __m128i inRun = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n - k)), index);
        const __m128i dark = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v), inRun);
        const __m128i c = _mm_sad_epu8(_mm_and_si128(dark, ones), zero);
        const __m128i o = _mm_sad_epu8(_mm_and_si128(dark, index), zero);
        const std::uint32_t blockCount = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c) + _mm_extract_epi16(c, 4));
        const std::uint32_t blockOffsets = static_cast<std::uint32_t>(_mm_cvtsi128_si32(o) + _mm_extract_epi16(o, 4));
        count += blockCount;
        offsets += blockOffsets + blockCount * static_cast<std::uint32_t>(k);
        k = n;
    }
#endif
    // Handles the whole run where SSE2 is absent, and otherwise a tail too near the buffer's end
    // for a sixteen-byte load.
    for (; k < n; ++k) {
        const std::uint32_t dark = p[k] <= threshold ? 1u : 0u;
        count += dark;
        offsets += dark * static_cast<std::uint32_t>(k);
    }
    // Turns offsets back into positions: offsets 3 and 5 from x0 = 100 give 8 + 2 * 100 = 208,
    // which is 103 + 105.
    return {count, static_cast<std::int64_t>(offsets) + static_cast<std::int64_t>(count) * x0};
}

#if defined(__SSE2__)
namespace {

struct AreaSums {
    std::int64_t count = 0, sumDx = 0, sumDy = 0; // dark pixels, and their offsets from the area's first column and row
};

// Dark pixels in `rows` rows of `blocks` sixteen-pixel blocks from `first`, where the masks allow (`masks` holds
// a row's blocks; it steps on by `maskStride` blocks a row). Every count stays in vector lanes until the end.
AreaSums maskedSums(const std::uint8_t *first, std::size_t stride, int rows, int blocks, const std::uint8_t *masks,
                    int maskStride, std::uint8_t threshold)
{
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    __m128i offsets[DotSampler::kMaxBlocks];
    for (int b = 0; b < blocks; ++b) {
        // Column numbers within the area, held as unsigned bytes, so an area can be at most 256
        // columns wide.
        offsets[b] = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                  _mm_set1_epi8(static_cast<char>(16 * b)));
    }
    __m128i count = zero, sumDx = zero, sumDy = zero;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t *p = first + static_cast<std::size_t>(r) * stride;
        // With a `maskStride` of 0 every row uses the same mask, which is how scoreDot measures
        // its square.
        const std::uint8_t *m = masks + static_cast<std::size_t>(r) * static_cast<std::size_t>(maskStride) * 16;
        __m128i rowCount = zero;
        for (int b = 0; b < blocks; ++b) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * b));
            const __m128i allowed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + 16 * b));
            const __m128i dark = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v), allowed);
            rowCount = _mm_add_epi64(rowCount, _mm_sad_epu8(_mm_and_si128(dark, ones), zero));
            sumDx = _mm_add_epi64(sumDx, _mm_sad_epu8(_mm_and_si128(dark, offsets[b]), zero));
        }
        count = _mm_add_epi64(count, rowCount);
        // Each dark pixel of row r adds r, so 3 of them in row 4 add 12. The multiplication reads
        // the low 32 bits of each 64-bit lane, where the whole row count fits.
        sumDy = _mm_add_epi64(sumDy, _mm_mul_epu32(rowCount, _mm_set1_epi32(r)));
    }
    const auto lanes = [](__m128i v) {
        return static_cast<std::int64_t>(_mm_cvtsi128_si64(v)) + static_cast<std::int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    return {lanes(count), lanes(sumDx), lanes(sumDy)};
}

#if defined(VORN_WIDE_BLOCKS)
// The same over 32-pixel blocks (masks and strides in those blocks).
__attribute__((target("avx2"))) AreaSums maskedSumsWide(const std::uint8_t *first, std::size_t stride, int rows,
                                                        int blocks, const std::uint8_t *masks, int maskStride,
                                                        std::uint8_t threshold)
{
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    // Blocks are twice as wide, so half as many cover the same columns.
    __m256i offsets[DotSampler::kMaxBlocks / 2];
    for (int b = 0; b < blocks; ++b) {
        offsets[b] = _mm256_add_epi8(_mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                      19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31),
                                     _mm256_set1_epi8(static_cast<char>(32 * b)));
    }
    __m256i count = zero, sumDx = zero, sumDy = zero;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t *p = first + static_cast<std::size_t>(r) * stride;
        const std::uint8_t *m = masks + static_cast<std::size_t>(r) * static_cast<std::size_t>(maskStride) * 32;
        __m256i rowCount = zero;
        for (int b = 0; b < blocks; ++b) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * b));
            const __m256i allowed = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32 * b));
            const __m256i dark = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v), allowed);
            rowCount = _mm256_add_epi64(rowCount, _mm256_sad_epu8(_mm256_and_si256(dark, ones), zero));
            sumDx = _mm256_add_epi64(sumDx, _mm256_sad_epu8(_mm256_and_si256(dark, offsets[b]), zero));
        }
        count = _mm256_add_epi64(count, rowCount);
        sumDy = _mm256_add_epi64(sumDy, _mm256_mul_epu32(rowCount, _mm256_set1_epi32(r)));
    }
    // The aligned store used below requires 32-byte alignment.
    alignas(32) std::array<std::int64_t, 4> c{}, x{}, y{};
    _mm256_store_si256(reinterpret_cast<__m256i *>(c.data()), count);
    _mm256_store_si256(reinterpret_cast<__m256i *>(x.data()), sumDx);
    _mm256_store_si256(reinterpret_cast<__m256i *>(y.data()), sumDy);
    return {c[0] + c[1] + c[2] + c[3], x[0] + x[1] + x[2] + x[3], y[0] + y[1] + y[2] + y[3]};
}
#endif

// Chooses the loop for the block size. `blocks`, `maskStride` and the mask layout are all in units
// of `blockBytes`, so it must be the size prepareShapes built the masks with.
AreaSums areaSums(int blockBytes, const std::uint8_t *first, std::size_t stride, int rows, int blocks,
                  const std::uint8_t *masks, int maskStride, std::uint8_t threshold)
{
#if defined(VORN_WIDE_BLOCKS)
    if (blockBytes == 32) {
        return maskedSumsWide(first, stride, rows, blocks, masks, maskStride, threshold);
    }
#endif
    return maskedSums(first, stride, rows, blocks, masks, maskStride, threshold);
}

} // namespace
#endif

// Tells whether the vector loops may read a square of `side` pixels in whole blocks. Blocks of
// earlier rows can only spill into later rows, so checking the last row is enough. In a 100 x 50
// picture, a 13-pixel square at (87, 37) fits, but its last 16-byte block would end at 5003 of
// 5000, so the answer is false.
bool DotSampler::wholeAreaInside(int left, int top, int side, int blocks) const
{
    if (left < 0 || top < 0 || left + side > _width || top + side > _height) {
        return false;
    }
    // The last row's blocks may read past the area (masked out), but not past the picture.
    const std::size_t end = static_cast<std::size_t>(top + side - 1) * static_cast<std::size_t>(_width) +
                            static_cast<std::size_t>(left) + static_cast<std::size_t>(_blockBytes * blocks);
    return end <= _grey.size();
}

// Rates the darkness around a mapped point from 0 to 1000 in two passes. The first moves the point
// to the centroid of the dark pixels in a disc of `searchRadius`, making up for small errors in
// the map; the second takes the dark share of a square reaching `r0` pixels each way.
// prepareShapes must have run with the same two radii.
int DotSampler::scoreDot(int x, int y, int searchRadius, int r0)
{
    std::int64_t count = 0, sumX = 0, sumY = 0;
#if defined(__SSE2__)
    const auto threshold = static_cast<std::uint8_t>(std::clamp(_threshold, 0, 255));
    const auto pixelAt = [this](int left, int top) {
        return _grey.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(left);
    };
    const auto stride = static_cast<std::size_t>(_width);
    const int discSide = 2 * searchRadius + 1;
    if (_discBlocks > 0 && wholeAreaInside(x - searchRadius, y - searchRadius, discSide, _discBlocks)) {
        // The whole disc lies inside the picture: all its rows at once, the disc's shape in the masks.
        const AreaSums sums = areaSums(_blockBytes, pixelAt(x - searchRadius, y - searchRadius), stride, discSide,
                                       _discBlocks, _discMasks.data(), _discBlocks, threshold);
        count = sums.count;
        // The sums are relative to the disc's top left corner; adding the corner once per dark
        // pixel gives picture coordinates, as the row-by-row branch does.
        sumX = sums.sumDx + sums.count * (x - searchRadius);
        sumY = sums.sumDy + sums.count * (y - searchRadius);
    } else
#endif
    {
        for (int dy = -searchRadius; dy <= searchRadius; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= _height) {
                continue;
            }
            const int halfWidth = _halfWidths[static_cast<std::size_t>(std::abs(dy))];
            const int x0 = std::max(0, x - halfWidth);
            const int x1 = std::min(_width - 1, x + halfWidth);
            if (x0 > x1) {
                continue;
            }
            const auto [c, sx] = rowSums(yy, x0, x1);
            count += c;
            sumX += sx;
            sumY += c * yy;
        }
    }
    // A single dark pixel cannot move the point, and an empty disc would mean dividing by zero; in
    // both cases the mapped position stands.
    if (count >= 2) {
        x = roundHalfAway(static_cast<double>(sumX) / static_cast<double>(count));
        y = roundHalfAway(static_cast<double>(sumY) / static_cast<double>(count));
    }
    const int x0 = std::max(0, x - r0), x1 = std::min(_width - 1, x + r0);
    const int y0 = std::max(0, y - r0), y1 = std::min(_height - 1, y + r0);
    if (x0 > x1 || y0 > y1) {
        return 0;
    }
    // Only pixels that exist are counted, so a square cut by the picture's edge is still rated by
    // its dark share.
    const std::int64_t inside = static_cast<std::int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    std::int64_t dark = 0;
#if defined(__SSE2__)
    if (_squareBlocks > 0 && wholeAreaInside(x - r0, y - r0, 2 * r0 + 1, _squareBlocks)) {
        dark = areaSums(_blockBytes, pixelAt(x - r0, y - r0), stride, 2 * r0 + 1, _squareBlocks, _squareMask.data(), 0,
                        threshold)
                   .count;
    } else
#endif
    {
        for (int yy = y0; yy <= y1; ++yy) {
            dark += rowSums(yy, x0, x1).first;
        }
    }
    // For example, 7 dark pixels of 9 give 778.
    return roundHalfAway(static_cast<double>(1000 * dark) / static_cast<double>(inside));
}

namespace {

// Holds the radius between r0 and 4 * r0: with r0 = 2, a raw 1.2 becomes 2, 5 stays 5 and 30
// becomes 8.
int limitSearchRadius(double raw, int r0) { return std::max(r0, std::min(roundHalfAway(raw), 4 * r0)); }

// For each row distance dy, gives the largest half width whose square plus dy squared stays within
// the radius squared. Radius 3 gives 3, 2, 2, 0.
std::vector<int> discHalfWidths(int radius)
{
    std::vector<int> widths(static_cast<std::size_t>(radius) + 1);
    const long long r2 = static_cast<long long>(radius) * radius;
    for (int dy = 0; dy <= radius; ++dy) {
        // The floating-point root is just a first estimate; the integer loops after it settle the
        // exact value.
        long long hw = static_cast<long long>(std::sqrt(static_cast<double>(r2 - static_cast<long long>(dy) * dy)));
        while (hw * hw + static_cast<long long>(dy) * dy > r2) --hw;
        while ((hw + 1) * (hw + 1) + static_cast<long long>(dy) * dy <= r2) ++hw;
        widths[static_cast<std::size_t>(dy)] = static_cast<int>(hw);
    }
    return widths;
}

} // namespace

// Builds the half widths and masks that scoreDot reads, and skips whichever shape still has the
// radius of the previous run. It has to come before the first scoreDot of a run.
void DotSampler::prepareShapes(int searchRadius, int r0)
{
    // Masks of whole blocks (16 or 32 pixels): 0xFF where a column of the disc's row (or of the square) is counted.
    const int unit = _blockBytes;
    // Zero blocks marks a shape too wide for the vector loops, and scoreDot then goes row by row.
    // A side of 17 takes two blocks of 16 or one of 32.
    auto blocksFor = [unit](int side) { return side <= 16 * kMaxBlocks ? (side + unit - 1) / unit : 0; };
    if (searchRadius != _halfWidthsRadius) {
        _halfWidths = discHalfWidths(searchRadius);
        _halfWidthsRadius = searchRadius;
        const int side = 2 * searchRadius + 1;
        _discBlocks = blocksFor(side);
        const std::size_t rowBytes = static_cast<std::size_t>(_discBlocks) * static_cast<std::size_t>(unit);
        _discMasks.assign(static_cast<std::size_t>(side) * rowBytes, 0);
        for (int r = 0; r < side && _discBlocks > 0; ++r) {
            // Mask row r stands for dy = r - searchRadius. With radius 3, row 0 sets just column
            // 3, while row 3 sets columns 0 to 6.
            const int halfWidth = _halfWidths[static_cast<std::size_t>(std::abs(r - searchRadius))];
            for (int column = searchRadius - halfWidth; column <= searchRadius + halfWidth; ++column) {
                _discMasks[static_cast<std::size_t>(r) * rowBytes + static_cast<std::size_t>(column)] = 0xFF;
            }
        }
    }
    if (r0 != _squareRadius) {
        _squareRadius = r0;
        _squareBlocks = blocksFor(2 * r0 + 1);
        // The square's rows are all alike, so one mask row is enough.
        _squareMask.assign(static_cast<std::size_t>(_squareBlocks) * static_cast<std::size_t>(unit), 0);
        std::fill_n(_squareMask.begin(), _squareBlocks > 0 ? 2 * r0 + 1 : 0, std::uint8_t(0xFF));
    }
}

void DotSampler::finish(std::vector<std::uint8_t> &bits)
{
    // The cut is derived from this run's own scores, so it follows how dark the dots came out in
    // the picture. A score equal to the split reads as 0.
    const int split = otsuSplit(_scores);
    bits.resize(kDataBits);
    for (std::size_t i = 0; i < kDataBits; ++i) {
        bits[i] = _scores[i] > split ? 1 : 0;
    }
}

void DotSampler::sampleAffine(const Affine &m, double scale, int r0, std::vector<std::uint8_t> &bits)
{
    const double spacing = std::sqrt(m.a * m.a + m.d * m.d) + std::sqrt(m.b * m.b + m.e * m.e);
    // Half of `spacing` is the mean length of the two mapped unit axes, 0.05 is the ring step, and
    // 0.45 of that step is searched. Two axes of 300 pixels give 6.75, rounded to 7 before the
    // limits from r0 apply.
    const int searchRadius = limitSearchRadius(spacing * 0.05 / 2 * 0.45, r0);
    prepareShapes(searchRadius, r0);
    for (std::size_t i = 0; i < kDataBits && i < _unitPoints.size(); ++i) {
        // `scale` stretches the points about the code's centre before mapping, so a caller can
        // vary the size without solving a new map.
        const double u = _unitPoints[i].u * scale;
        const double v = _unitPoints[i].v * scale;
        _scores[i] = scoreDot(roundHalfAway(m.a * u + m.b * v + m.c), roundHalfAway(m.d * u + m.e * v + m.f),
                              searchRadius, r0);
    }
    finish(bits);
}

void DotSampler::sampleHomography(const Homography &h, int r0, std::vector<std::uint8_t> &bits)
{
    const PixelPoint origin = mapHomography(h, 0, 0);
    const PixelPoint step = mapHomography(h, 0.05, 0);
    // A perspective map has no single scale, so the ring step is measured once, from the centre
    // along u, and the resulting radius serves all dots.
    const int searchRadius = limitSearchRadius(0.45 * distance(origin.x, origin.y, step.x, step.y), r0);
    prepareShapes(searchRadius, r0);
    // Points past kDataBits belong to slots without data and are not scored.
    for (std::size_t i = 0; i < kDataBits && i < _unitPoints.size(); ++i) {
        const PixelPoint p = mapHomography(h, _unitPoints[i].u, _unitPoints[i].v);
        _scores[i] = scoreDot(roundHalfAway(p.x), roundHalfAway(p.y), searchRadius, r0);
    }
    finish(bits);
}

} // namespace vorn::code::detail

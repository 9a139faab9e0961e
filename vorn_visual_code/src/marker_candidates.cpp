#include "vorn_visual_code/src/marker_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn::code::detail {

namespace {

constexpr std::size_t kMaxCandidates = 8;

// Otsu's method over any histogram; `fallback` when no level splits the values into two non-empty classes.
template <std::size_t N>
int otsuOver(const std::array<std::int64_t, N> &histogram, int fallback)
{
    std::int64_t total = 0;
    double sum = 0;
    for (std::size_t k = 0; k < N; ++k) {
        total += histogram[k];
        sum += static_cast<double>(k) * static_cast<double>(histogram[k]);
    }
    std::int64_t w0 = 0;
    double s0 = 0;
    double best = 0;
    int threshold = -1;
    for (std::size_t k = 0; k < N; ++k) {
        w0 += histogram[k];
        if (w0 == 0) {
            continue;
        }
        if (w0 == total) {
            break;
        }
        s0 += static_cast<double>(k) * static_cast<double>(histogram[k]);
        const double mu0 = s0 / static_cast<double>(w0);
        const double mu1 = (sum - s0) / static_cast<double>(total - w0);
        const double between = static_cast<double>(w0 * (total - w0)) * (mu0 - mu1) * (mu0 - mu1);
        if (threshold < 0 || between > best) {
            best = between;
            threshold = static_cast<int>(k);
        }
    }
    return threshold < 0 ? fallback : threshold;
}

// The row's dark pixels (<= t) as bits, 64 to a word, sixteen pixels compared at a time; bits past the row are
// light. Runs are then read off the words without a branch per pixel block.
void darkBits(const std::uint8_t *row, int width, int t, std::vector<std::uint64_t> &bits)
{
    bits.assign(static_cast<std::size_t>(width) / 64 + 1, 0);
    if (t < 0) {
        return;
    }
    int x = 0;
    if (t >= 255) {
        for (; x < width; ++x) bits[static_cast<std::size_t>(x) >> 6] |= std::uint64_t(1) << (x & 63);
        return;
    }
#if defined(__SSE2__)
    const __m128i above = _mm_set1_epi8(static_cast<char>(t + 1));
    const auto lightMask = [&](int at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at));
        return static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, above), v)));
    };
    for (; x + 64 <= width; x += 64) {
        const std::uint64_t light = lightMask(x) | lightMask(x + 16) << 16 | lightMask(x + 32) << 32 | lightMask(x + 48) << 48;
        bits[static_cast<std::size_t>(x) >> 6] = ~light;
    }
    for (; x + 16 <= width; x += 16) {
        bits[static_cast<std::size_t>(x) >> 6] |= (~lightMask(x) & 0xFFFFu) << (x & 63);
    }
#endif
    for (; x < width; ++x) {
        if (row[x] <= t) bits[static_cast<std::size_t>(x) >> 6] |= std::uint64_t(1) << (x & 63);
    }
}

// The first x from `x` on whose bit is set (`set`) or clear; for a set bit, `end` when none is. A clear bit is
// always found, at the latest just past the row.
inline int nextBit(const std::vector<std::uint64_t> &bits, int x, bool set, int end)
{
    std::size_t w = static_cast<std::size_t>(x) >> 6;
    const std::uint64_t flip = set ? 0 : ~std::uint64_t(0);
    std::uint64_t word = (bits[w] ^ flip) & (~std::uint64_t(0) << (x & 63));
    while (word == 0) {
        if (++w == bits.size()) {
            return end;
        }
        word = bits[w] ^ flip;
    }
    return static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
}

int findRoot(std::vector<int> &parent, int label)
{
    int root = label;
    while (parent[root] != root) {
        root = parent[root];
    }
    while (parent[label] != root) {
        const int next = parent[label];
        parent[label] = root;
        label = next;
    }
    return root;
}

void unite(std::vector<int> &parent, int a, int b)
{
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a != b) {
        parent[std::max(a, b)] = std::min(a, b);
    }
}

} // namespace

void HistogramCounter::add(std::span<const std::uint8_t> bytes, std::uint32_t weight)
{
    // The 32-bit counters are emptied into the total before they could overflow.
    constexpr std::uint64_t kFlushAt = std::uint64_t(1) << 31;
    const std::size_t chunk = std::max<std::size_t>(16, static_cast<std::size_t>(kFlushAt / 2 / std::max(weight, 1u)));
    if (bytes.size() > chunk) {
        for (std::size_t from = 0; from < bytes.size(); from += chunk) {
            add(bytes.subspan(from, std::min(chunk, bytes.size() - from)), weight);
        }
        return;
    }
    if (_pending + std::uint64_t(bytes.size()) * weight >= kFlushAt) {
        flush();
    }
    _pending += std::uint64_t(bytes.size()) * weight;
    const std::uint8_t *p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Equal chunks of one level in a row are summed in a register, not in a chain through one counter.
    std::uint8_t runLevel = 0;
    std::uint32_t run = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i isFirst = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(p[i])));
        const auto first = static_cast<unsigned>(_mm_movemask_epi8(isFirst));
        if (first == 0xFFFF) {
            if (p[i] != runLevel) {
                _partial[0][runLevel] += run * weight;
                runLevel = p[i];
                run = 0;
            }
            run += 16;
            continue;
        }
        const std::uint8_t other = p[i + static_cast<std::size_t>(__builtin_ctz(~first))];
        const __m128i isOther = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(other)));
        if ((first | static_cast<unsigned>(_mm_movemask_epi8(isOther))) == 0xFFFF) { // two levels: a sharp edge
            const __m128i ones = _mm_sad_epu8(_mm_and_si128(isFirst, _mm_set1_epi8(1)), _mm_setzero_si128());
            const auto firstCount = static_cast<std::uint32_t>(_mm_cvtsi128_si32(ones) + _mm_extract_epi16(ones, 4));
            _partial[1][p[i]] += firstCount * weight;
            _partial[2][other] += (16 - firstCount) * weight;
            continue;
        }
        for (std::size_t k = i; k < i + 16; k += 4) {
            _partial[0][p[k]] += weight;
            _partial[1][p[k + 1]] += weight;
            _partial[2][p[k + 2]] += weight;
            _partial[3][p[k + 3]] += weight;
        }
    }
    _partial[0][runLevel] += run * weight;
#endif
    for (; i + 4 <= n; i += 4) {
        _partial[0][p[i]] += weight;
        _partial[1][p[i + 1]] += weight;
        _partial[2][p[i + 2]] += weight;
        _partial[3][p[i + 3]] += weight;
    }
    for (; i < n; ++i) {
        _partial[0][p[i]] += weight;
    }
}

void HistogramCounter::flush()
{
    for (std::size_t k = 0; k < 256; ++k) {
        _flushed[k] += std::int64_t(_partial[0][k]) + _partial[1][k] + _partial[2][k] + _partial[3][k];
        _partial[0][k] = _partial[1][k] = _partial[2][k] = _partial[3][k] = 0;
    }
    _pending = 0;
}

Histogram HistogramCounter::total() const
{
    Histogram h = _flushed;
    for (std::size_t k = 0; k < 256; ++k) {
        h[k] += std::int64_t(_partial[0][k]) + _partial[1][k] + _partial[2][k] + _partial[3][k];
    }
    return h;
}

Histogram histogram(std::span<const std::uint8_t> grey)
{
    HistogramCounter counter;
    counter.add(grey);
    return counter.total();
}

int otsu(const Histogram &h) { return otsuOver(h, 127); }

int otsu(std::span<const std::uint8_t> grey) { return otsu(histogram(grey)); }

int otsuSplit(std::span<const int> scores)
{
    std::array<std::int64_t, 1001> h{};
    for (int s : scores) {
        ++h[static_cast<std::size_t>(std::clamp(s, 0, 1000))];
    }
    return std::clamp(otsuOver(h, 120), 60, 700);
}

void labelDarkRegions(std::span<const std::uint8_t> grey, int width, int height, int t, LabelWorkspace &workspace,
                      std::vector<Region> &regions)
{
    regions.clear();
    auto &runs = workspace.runs;
    auto &parent = workspace.parent;
    runs.clear();
    parent.clear();
    if (width <= 0 || height <= 0) {
        return;
    }
    // Runs of dark pixels row by row; a run joins every run of the row above that touches it, diagonals included.
    std::size_t previousBegin = 0, previousEnd = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const std::size_t rowBegin = runs.size();
        if (y > 0 && std::memcmp(row, row - width, static_cast<std::size_t>(width)) == 0) {
            // A row equal to the one above (enlarged pictures repeat rows): the same runs, each touching only its
            // twin above, since runs of one row are at least one light pixel apart. The twins stand for it.
            for (std::size_t k = previousBegin; k < previousEnd; ++k) {
                ++runs[k].rows;
            }
            continue;
        }
        std::size_t above = previousBegin;
        darkBits(row, width, t, workspace.darkBits);
        int x = 0;
        while (x < width) {
            x = nextBit(workspace.darkBits, x, true, width);
            if (x >= width) break;
            const int x0 = x;
            x = nextBit(workspace.darkBits, x, false, width);
            const int x1 = x - 1;
            const int label = static_cast<int>(parent.size());
            parent.push_back(label);
            while (above < previousEnd && runs[above].x1 < x0 - 1) ++above;
            for (std::size_t k = above; k < previousEnd && runs[k].x0 <= x1 + 1; ++k) {
                unite(parent, label, runs[k].label);
            }
            runs.push_back({x0, x1, y, 1, label});
        }
        previousBegin = rowBegin;
        previousEnd = runs.size();
    }

    auto &regionOfRoot = workspace.regionOfRoot;
    regionOfRoot.assign(parent.size(), -1);
    const std::int64_t w = width, h = height;
    // Runs are stored in scan order and every region's root is its first label, so regions come out in scan order.
    for (const auto &run : runs) {
        const int root = findRoot(parent, run.label);
        if (regionOfRoot[root] < 0) {
            regionOfRoot[root] = static_cast<int>(regions.size());
            Region fresh;
            fresh.minX = run.x0;
            fresh.maxX = run.x1;
            fresh.minY = fresh.maxY = run.y;
            fresh.firstKey.fill(INT64_MAX);
            regions.push_back(fresh);
        }
        Region &r = regions[static_cast<std::size_t>(regionOfRoot[root])];
        const std::int64_t length = run.x1 - run.x0 + 1;
        const std::int64_t first = run.y, last = run.y + run.rows - 1;
        r.count += length * run.rows;
        r.sumX += (static_cast<std::int64_t>(run.x0) + run.x1) * length / 2 * run.rows;
        r.sumY += (first + last) * run.rows / 2 * length;
        r.minX = std::min(r.minX, run.x0);
        r.maxX = std::max(r.maxX, run.x1);
        r.minY = std::min(r.minY, run.y);
        r.maxY = std::max(r.maxY, static_cast<int>(last));
        // Row-major index of the run's first pixel in each quarter turn (clockwise: (x, y) -> (h-1-y, x)); of
        // the rows a run stands for, the first row comes first in turns 0 and 3, the last in turns 1 and 2.
        const std::array<std::int64_t, 4> keys{first * w + run.x0, run.x0 * h + (h - 1 - last),
                                               (h - 1 - last) * w + (w - 1 - run.x1), (w - 1 - run.x1) * h + first};
        for (int k = 0; k < 4; ++k) {
            r.firstKey[k] = std::min(r.firstKey[k], keys[k]);
        }
    }
}

std::vector<Blob> candidatesFromRegions(const std::vector<Region> &regions, int width, int height, int turn)
{
    return candidatesInWindow(regions, width, height, turn, {0, 0, width, height});
}

std::vector<Blob> candidatesInWindow(const std::vector<Region> &regions, int width, int height, int turn,
                                     const Window &window)
{
    turn = ((turn % 4) + 4) % 4;
    const double pixels = static_cast<double>(window.width) * static_cast<double>(window.height);
    const auto minArea = static_cast<std::int64_t>(std::round(pixels * 0.00045));
    const auto maxArea = static_cast<std::int64_t>(std::round(pixels * 0.05));
    struct Kept {
        Blob blob;
        std::int64_t key;
    };
    std::vector<Kept> kept;
    for (const Region &r : regions) {
        if (r.count < minArea || r.count > maxArea || r.minX < window.left || r.minY < window.top ||
            r.maxX >= window.left + window.width || r.maxY >= window.top + window.height) {
            continue;
        }
        double boxWidth = r.maxX - r.minX + 1;
        double boxHeight = r.maxY - r.minY + 1;
        if (turn % 2) {
            std::swap(boxWidth, boxHeight);
        }
        const double fill = static_cast<double>(r.count) / (boxWidth * boxHeight);
        const double aspect = boxWidth / boxHeight;
        if (fill < 0.38 || aspect < 0.5 || aspect > 2.0) {
            continue;
        }
        // Coordinate sums in the turned picture, kept integral so the means are the ones a scan of it would give.
        const std::int64_t c = r.count;
        std::int64_t sx = r.sumX, sy = r.sumY;
        switch (turn) {
        case 1: sx = c * (height - 1) - r.sumY; sy = r.sumX; break;
        case 2: sx = c * (width - 1) - r.sumX; sy = c * (height - 1) - r.sumY; break;
        case 3: sx = r.sumY; sy = c * (width - 1) - r.sumX; break;
        default: break;
        }
        kept.push_back({{static_cast<double>(sx) / static_cast<double>(c), static_cast<double>(sy) / static_cast<double>(c),
                         static_cast<int>(c)},
                        r.firstKey[static_cast<std::size_t>(turn)]});
    }
    std::sort(kept.begin(), kept.end(), [](const Kept &l, const Kept &r) {
        return l.blob.area != r.blob.area ? l.blob.area > r.blob.area : l.key < r.key;
    });
    std::vector<Blob> blobs;
    for (std::size_t i = 0; i < kept.size() && i < kMaxCandidates; ++i) {
        blobs.push_back(kept[i].blob);
    }
    return blobs;
}

MarkerSearch::MarkerSearch(std::span<const std::uint8_t> grey, int width, int height, const Histogram &h, int t,
                           LabelWorkspace &workspace)
    : _width(width), _height(height)
{
    int previous = -1;
    for (int threshold : {t, std::min(255, t + 25), std::min(255, t + 50)}) {
        if (threshold == previous) {
            continue; // a repeated threshold is used once
        }
        // With no grey level between the previous threshold and this one, the dark pixels are the same.
        bool same = previous >= 0;
        for (int level = previous + 1; same && level <= threshold; ++level) {
            same = h[static_cast<std::size_t>(level)] == 0;
        }
        if (same) {
            _levels.push_back(_levels.back());
        } else {
            _levels.emplace_back();
            labelDarkRegions(grey, width, height, threshold, workspace, _levels.back());
        }
        previous = threshold;
    }
}

std::vector<Blob> MarkerSearch::candidates(int turn) const
{
    const double mergeDistance = 0.02 * std::sqrt(static_cast<double>(_width) * static_cast<double>(_height));
    std::vector<Blob> collected;
    for (const auto &regions : _levels) {
        for (const Blob &blob : candidatesFromRegions(regions, _width, _height, turn)) {
            auto same = std::find_if(collected.begin(), collected.end(), [&](const Blob &c) {
                return std::hypot(c.x - blob.x, c.y - blob.y) < mergeDistance;
            });
            if (same == collected.end()) {
                collected.push_back(blob);
            } else if (blob.area > same->area) {
                *same = blob;
            }
        }
    }
    std::stable_sort(collected.begin(), collected.end(), [](const Blob &l, const Blob &r) { return l.area > r.area; });
    if (collected.size() > kMaxCandidates) {
        collected.resize(kMaxCandidates);
    }
    return collected;
}

namespace {

// Dark: clearly below the local mean, by a share of it (v < 0.85 mean) and by a floor that keeps flat noise light
// (v < mean - 8), compared exactly in integers. An exact tie on the share is settled in floating point, as the
// mean itself would settle it.
template <typename Sum>
bool darkerThanSurroundings(Sum v, Sum sum, Sum count)
{
    const Sum scaled = 20 * v * count, share = 17 * sum;
    const bool belowShare = scaled < share || (scaled == share && static_cast<double>(v) <
                                                                      static_cast<double>(sum) / static_cast<double>(count) * 0.85);
    return belowShare && (v + 8) * count < sum;
}

// `Sum` holds 20 * 255 * the window's pixel count and the sum of a row of column sums.
template <typename Sum>
void markDarkerThanSurroundings(std::span<const std::uint8_t> grey, int width, int height, int half, GrayImage &out)
{
    // Column sums over the window's rows, kept up to date as the window slides down, and their running sum
    // along the row: each window sum is then two look-ups.
    std::vector<Sum> columns(static_cast<std::size_t>(width), 0);
    std::vector<Sum> prefix(static_cast<std::size_t>(width) + 1, 0);
    const auto rowAt = [&](int y) { return grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); };
    for (int y = 0; y < std::min(height, half); ++y) {
        const std::uint8_t *row = rowAt(y);
        for (int x = 0; x < width; ++x) columns[x] += row[x];
    }
    // Inside [inner0, inner1) the window lies wholly within the row and holds the same number of pixels.
    const int inner0 = std::min(width, half), inner1 = std::max(inner0, width - half);
    for (int y = 0; y < height; ++y) {
        if (y + half < height) {
            const std::uint8_t *row = rowAt(y + half);
            for (int x = 0; x < width; ++x) columns[x] += row[x];
        }
        if (y - half - 1 >= 0) {
            const std::uint8_t *row = rowAt(y - half - 1);
            for (int x = 0; x < width; ++x) columns[x] -= row[x];
        }
        for (int x = 0; x < width; ++x) {
            prefix[x + 1] = prefix[x] + columns[x];
        }
        const auto rows = static_cast<Sum>(std::min(height, y + half + 1) - std::max(0, y - half));
        const std::uint8_t *row = rowAt(y);
        std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const auto edge = [&](int x) {
            const int x0 = std::max(0, x - half), x1 = std::min(width, x + half + 1);
            dst[x] = darkerThanSurroundings<Sum>(row[x], prefix[x1] - prefix[x0], static_cast<Sum>(x1 - x0) * rows) ? 0 : 255;
        };
        for (int x = 0; x < inner0; ++x) edge(x);
        for (int x = inner1; x < width; ++x) edge(x);
        // The inner stretch without branches, so that it vectorises; a tie on the share is settled afterwards.
        const Sum count = static_cast<Sum>(2 * half + 1) * rows;
        const Sum count20 = 20 * count;
        const Sum *low = prefix.data() + (inner0 - half), *high = prefix.data() + (inner0 + half + 1);
        unsigned ties = 0;
        for (int x = inner0; x < inner1; ++x) {
            const Sum sum = high[x - inner0] - low[x - inner0];
            const Sum v = row[x];
            const Sum scaled = v * count20, share = 17 * sum;
            ties += scaled == share ? 1u : 0u;
            const bool dark = (scaled < share) & ((v + 8) * count < sum);
            dst[x] = dark ? 0 : 255;
        }
        if (ties != 0) {
            for (int x = inner0; x < inner1; ++x) edge(x);
        }
    }
}

} // namespace

GrayImage adaptiveDarkMask(std::span<const std::uint8_t> grey, int width, int height)
{
    GrayImage out(width, height, 255);
    if (width <= 0 || height <= 0) {
        return out;
    }
    // The window is a few marker diameters wide for a code filling a third of the picture: a marker or a dot is
    // darker than its surroundings, while a gradient of light moves the surroundings with it.
    const int half = std::max(4, static_cast<int>(std::lround(std::min(width, height) / 24.0)));
    const std::uint64_t window = static_cast<std::uint64_t>(2 * half + 1) * static_cast<std::uint64_t>(2 * half + 1);
    const std::uint64_t rowOfColumns = 255 * static_cast<std::uint64_t>(2 * half + 1) * static_cast<std::uint64_t>(width);
    if (20 * 255 * window <= UINT32_MAX && rowOfColumns <= UINT32_MAX) {
        markDarkerThanSurroundings<std::uint32_t>(grey, width, height, half, out);
    } else {
        markDarkerThanSurroundings<std::uint64_t>(grey, width, height, half, out);
    }
    return out;
}

std::vector<Blob> markerCandidates(std::span<const std::uint8_t> grey, int width, int height, int t)
{
    LabelWorkspace workspace;
    std::vector<Region> regions;
    labelDarkRegions(grey, width, height, t, workspace, regions);
    return candidatesFromRegions(regions, width, height, 0);
}

std::vector<Blob> markerCandidatesRobust(std::span<const std::uint8_t> grey, int width, int height, int t)
{
    LabelWorkspace workspace;
    return MarkerSearch(grey, width, height, histogram(grey), t, workspace).candidates(0);
}

} // namespace vorn::code::detail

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

// True when all sixteen bytes are above t.
inline bool lightBlock(const std::uint8_t *p, int t)
{
    if (t >= 255) {
        return false;
    }
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i above = _mm_set1_epi8(static_cast<char>(t + 1));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, above), v)) == 0xFFFF;
#else
    std::uint8_t least = 255;
    for (int k = 0; k < 16; ++k) {
        least = std::min(least, p[k]);
    }
    return least > t;
#endif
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

Histogram histogram(std::span<const std::uint8_t> grey)
{
    // Four interleaved 32-bit counters keep the increments independent of each other; they are emptied into
    // the total before they could overflow.
    Histogram h{};
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    std::size_t i = 0;
    while (i < grey.size()) {
        const std::size_t end = i + std::min<std::size_t>(grey.size() - i, std::size_t(1) << 30);
        for (; i + 4 <= end; i += 4) {
            ++partial[0][grey[i]];
            ++partial[1][grey[i + 1]];
            ++partial[2][grey[i + 2]];
            ++partial[3][grey[i + 3]];
        }
        for (; i < end; ++i) {
            ++partial[0][grey[i]];
        }
        for (std::size_t k = 0; k < 256; ++k) {
            h[k] += std::int64_t(partial[0][k]) + partial[1][k] + partial[2][k] + partial[3][k];
            partial[0][k] = partial[1][k] = partial[2][k] = partial[3][k] = 0;
        }
    }
    return h;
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
            // twin above, since runs of one row are at least one light pixel apart. They join the twin's region.
            for (std::size_t k = previousBegin; k < previousEnd; ++k) {
                runs.push_back({runs[k].x0, runs[k].x1, y, runs[k].label});
            }
            previousBegin = rowBegin;
            previousEnd = runs.size();
            continue;
        }
        std::size_t above = previousBegin;
        int x = 0;
        while (x < width) {
            // Most pixels are light: step over them sixteen at a time.
            while (x + 16 <= width && lightBlock(row + x, t)) x += 16;
            while (x < width && row[x] > t) ++x;
            if (x == width) break;
            const int x0 = x;
            while (x < width && row[x] <= t) ++x;
            const int x1 = x - 1;
            const int label = static_cast<int>(parent.size());
            parent.push_back(label);
            while (above < previousEnd && runs[above].x1 < x0 - 1) ++above;
            for (std::size_t k = above; k < previousEnd && runs[k].x0 <= x1 + 1; ++k) {
                unite(parent, label, runs[k].label);
            }
            runs.push_back({x0, x1, y, label});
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
        r.count += length;
        r.sumX += (static_cast<std::int64_t>(run.x0) + run.x1) * length / 2;
        r.sumY += static_cast<std::int64_t>(run.y) * length;
        r.minX = std::min(r.minX, run.x0);
        r.maxX = std::max(r.maxX, run.x1);
        r.minY = std::min(r.minY, run.y);
        r.maxY = std::max(r.maxY, run.y);
        // Row-major index of the run's first pixel in each quarter turn (clockwise: (x, y) -> (h-1-y, x)).
        const std::array<std::int64_t, 4> keys{run.y * w + run.x0, run.x0 * h + (h - 1 - run.y),
                                               (h - 1 - run.y) * w + (w - 1 - run.x1),
                                               (w - 1 - run.x1) * h + run.y};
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

GrayImage adaptiveDarkMask(std::span<const std::uint8_t> grey, int width, int height)
{
    GrayImage out(width, height, 255);
    if (width <= 0 || height <= 0) {
        return out;
    }
    // Row-major integral image with a zero first row and column.
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    std::vector<std::uint64_t> integral(stride * (static_cast<std::size_t>(height) + 1), 0);
    for (int y = 0; y < height; ++y) {
        std::uint64_t rowSum = 0;
        const std::uint8_t *row = grey.data() + static_cast<std::size_t>(y) * width;
        std::uint64_t *above = integral.data() + static_cast<std::size_t>(y) * stride;
        std::uint64_t *here = above + stride;
        for (int x = 0; x < width; ++x) {
            rowSum += row[x];
            here[x + 1] = above[x + 1] + rowSum;
        }
    }
    // The window is a few marker diameters wide for a code filling a third of the picture: a marker or a dot is
    // darker than its surroundings, while a gradient of light moves the surroundings with it.
    const int half = std::max(4, static_cast<int>(std::lround(std::min(width, height) / 24.0)));
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(0, y - half), y1 = std::min(height, y + half + 1);
        const std::uint8_t *row = grey.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(y) * width;
        const std::uint64_t *top = integral.data() + static_cast<std::size_t>(y0) * stride;
        const std::uint64_t *bottom = integral.data() + static_cast<std::size_t>(y1) * stride;
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - half), x1 = std::min(width, x + half + 1);
            const std::uint64_t sum = bottom[x1] - bottom[x0] - top[x1] + top[x0];
            const auto count = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
            // Dark: clearly below the local mean, by a share of it and by a floor that keeps flat noise light.
            const double mean = static_cast<double>(sum) / static_cast<double>(count);
            if (row[x] < std::min(mean * 0.85, mean - 8)) {
                dst[x] = 0;
            }
        }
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

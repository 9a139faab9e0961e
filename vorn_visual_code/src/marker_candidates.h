#pragma once
// Thresholds and the search for marker candidates: dark, round, marker-sized regions of a grey picture.

#include "vorn_visual_code/src/gray_image.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn::code::detail {

/// A dark connected region: the mean of its pixel coordinates and its pixel count.
struct Blob {
    double x = 0;
    double y = 0;
    int area = 0;
};

using Histogram = std::array<std::int64_t, 256>;

/// Counts grey levels. Four interleaved counters keep the increments independent of each other, and sixteen
/// equal bytes in a row count at once: a picture of few levels (a screenshot, paper, an enlarged picture) would
/// otherwise increment one counter in a chain.
class HistogramCounter {
public:
    /// Counts each byte `weight` times.
    void add(std::span<const std::uint8_t> bytes, std::uint32_t weight = 1);
    Histogram total() const;

private:
    void flush();
    std::array<std::array<std::uint32_t, 256>, 4> _partial{};
    Histogram _flushed{};
    std::uint64_t _pending = 0; // counted into _partial since the last flush
};

Histogram histogram(std::span<const std::uint8_t> grey);
/// Otsu's threshold over the grey levels; 127 for an empty or single-level picture. Dark means <= threshold.
int otsu(const Histogram &histogram);
int otsu(std::span<const std::uint8_t> grey);
/// Otsu's split of dot scores 0..1000 (values clamped into it); 120 when none qualifies; clamped to [60, 700].
int otsuSplit(std::span<const int> scores);

/// An 8-connected region of dark pixels with what the candidate test needs, and, for each quarter turn of the
/// picture, the position of its first pixel in that turn's row-major order (which is the order a scan finds it).
struct Region {
    std::int64_t count = 0;
    std::int64_t sumX = 0;
    std::int64_t sumY = 0;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    std::array<std::int64_t, 4> firstKey{};
};

/// Buffers kept between labellings so that repeated searches allocate nothing.
struct LabelWorkspace {
    struct Run {
        int x0, x1, y, rows, label; // rows: this row and the equal rows that follow it
    };
    std::vector<Run> runs;
    std::vector<int> parent;
    std::vector<int> regionOfRoot;
    std::vector<std::uint64_t> darkBits; // one row's dark pixels
};

/// Every dark (<= t) 8-connected region of the picture, in the order a row-major scan meets them.
void labelDarkRegions(std::span<const std::uint8_t> grey, int width, int height, int t, LabelWorkspace &workspace,
                      std::vector<Region> &regions);

/// The regions that pass as marker candidates in the picture turned by `turn` quarter turns clockwise
/// (width and height are those of the unturned picture): area between 0.045% and 5% of the picture, filling at
/// least 38% of the bounding box, box sides within a factor 2. Largest first, scan order among equals, at most 8.
std::vector<Blob> candidatesFromRegions(const std::vector<Region> &regions, int width, int height, int turn);

/// A rectangle of the picture.
struct Window {
    int left = 0, top = 0, width = 0, height = 0;
};

/// The same test for the regions that lie wholly inside `window`, with the area limits taken from the window's
/// size: the markers of a code that fills only part of the picture pass in a window around it.
std::vector<Blob> candidatesInWindow(const std::vector<Region> &regions, int width, int height, int turn,
                                     const Window &window);

/// Dark (0) where a pixel is clearly darker than the mean of its neighbourhood, light (255) elsewhere: a
/// threshold that follows uneven light.
GrayImage adaptiveDarkMask(std::span<const std::uint8_t> grey, int width, int height);

/// Candidates at T, T + 25 and T + 50, merged by position (a strictly larger region replaces a nearby one).
/// Labels each threshold once and answers for all four quarter turns of the picture.
class MarkerSearch {
public:
    MarkerSearch(std::span<const std::uint8_t> grey, int width, int height, const Histogram &histogram, int t,
                 LabelWorkspace &workspace);
    /// Largest first, at most 8, in the coordinates of the picture turned by `turn` quarter turns clockwise.
    std::vector<Blob> candidates(int turn) const;

private:
    int _width;
    int _height;
    std::vector<std::vector<Region>> _levels; // one list per distinct threshold, in threshold order
};

/// The same search on a picture as it stands, one threshold (`markerCandidates`) or three (`...Robust`).
std::vector<Blob> markerCandidates(std::span<const std::uint8_t> grey, int width, int height, int t);
std::vector<Blob> markerCandidatesRobust(std::span<const std::uint8_t> grey, int width, int height, int t);

} // namespace vorn::code::detail

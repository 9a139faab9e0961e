#pragma once
// The steps the decoder is built from: thresholds, marker candidates, marker triples, the maps from code
// coordinates to picture pixels, and the sampling of the 808 dots. Exposed for the decoder and its tests.

#include "vorn_visual_code/src/gray_image.h"
#include "vorn_visual_code/src/visual_code_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::code::detail {

/// A dark connected region: the mean of its pixel coordinates and its pixel count.
struct Blob {
    double x = 0;
    double y = 0;
    int area = 0;
};

using Triple = std::array<Blob, 3>;

/// x = a*u + b*v + c, y = d*u + e*v + f.
struct Affine {
    double a, b, c, d, e, f;
};

/// x = (h0*u + h1*v + h2) / w, y = (h3*u + h4*v + h5) / w, w = h6*u + h7*v + 1.
struct Homography {
    std::array<double, 8> h;
};

struct PixelPoint {
    double x = 0;
    double y = 0;
};

/// Rounds halves away from zero, as every rounding of the decoder does.
int roundHalfAway(double value);

/// Otsu's threshold over the grey levels; 127 for an empty or single-level picture. Dark means <= threshold.
int otsu(std::span<const std::uint8_t> grey);
/// Otsu's split of dot scores 0..1000 (values clamped into it); 120 when none qualifies; clamped to [60, 700].
int otsuSplit(std::span<const int> scores);

/// Reused between calls so that repeated searches over pictures of one size allocate nothing.
struct BlobWorkspace {
    std::vector<std::uint8_t> visited;
    std::vector<std::size_t> stack;
};

/// Dark round regions of marker size at threshold `t`, largest first, at most eight.
std::vector<Blob> markerCandidates(std::span<const std::uint8_t> grey, int width, int height, int t,
                                   BlobWorkspace &workspace);
/// Candidates at T, T + 25 and T + 50 merged by position (the larger region wins), largest first, at most eight.
std::vector<Blob> markerCandidatesRobust(std::span<const std::uint8_t> grey, int width, int height, int t,
                                         BlobWorkspace &workspace);

/// The three sides divided by the longest, ascending; zeros when the longest is 0.
std::array<double, 3> sortedSides(PixelPoint p0, PixelPoint p1, PixelPoint p2);
/// Up to six triples of candidates, the most marker-like shape first.
std::vector<Triple> chooseTriples(const std::vector<Blob> &blobs);

/// A 1200 x 1200 contrast-stretched view around the triple, or nothing when the triple is too small.
std::optional<GrayImage> normalizeFromMarkers(std::span<const std::uint8_t> grey, int width, int height,
                                              const Triple &triple);

/// The candidate nearest to (x, y), strictly closer than `limit`, among those at least 0.33 * limit away
/// from every excluded blob.
std::optional<Blob> nearestBlob(const std::vector<Blob> &blobs, std::span<const Blob> excluded, double x, double y,
                                double limit);

std::optional<Affine> solveAffine(const std::array<CodePoint, 3> &codePoints, std::span<const Blob> blobs);
std::optional<Homography> solveHomography(const std::array<CodePoint, 4> &codePoints,
                                          const std::array<PixelPoint, 4> &picturePoints);
PixelPoint mapHomography(const Homography &h, double u, double v);

/// Samples the 808 data dots of one reading. Built per picture and threshold; the dark-pixel tables and the
/// score buffer are kept across readings so that each reading costs a few operations per dot.
class DotSampler {
public:
    /// `unitPoints` are the slots' (r cos t, r sin t); only the first 808 are read.
    DotSampler(std::span<const std::uint8_t> grey, int width, int height, int threshold,
               std::span<const CodePoint> unitPoints);

    /// Bits through the affine map, with the code scaled by `scale` about its centre. `bits` gets 808 entries.
    void sampleAffine(const Affine &map, double scale, int r0, std::vector<std::uint8_t> &bits);
    /// Bits through the homography.
    void sampleHomography(const Homography &map, int r0, std::vector<std::uint8_t> &bits);

private:
    void buildTables();
    /// Re-centres (x, y) on the dark pixels within `searchRadius`, then scores the dot's square of side 2*r0+1.
    int scoreDot(int x, int y, int searchRadius, int r0);
    void finish(std::vector<std::uint8_t> &bits);

    std::span<const std::uint8_t> _grey;
    int _width;
    int _height;
    int _threshold;
    std::span<const CodePoint> _unitPoints;
    // Per row, prefix sums over x of dark pixels and of their x coordinates (width + 1 entries per row).
    std::vector<std::int32_t> _rowCount;
    std::vector<std::int64_t> _rowSumX;
    bool _tablesBuilt = false;
    std::vector<int> _halfWidths; // per |dy| of the search disc
    int _halfWidthsRadius = -1;
    std::vector<int> _scores;
};

} // namespace vorn::code::detail

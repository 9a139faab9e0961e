#pragma once
// The steps the decoder is built from: thresholds, marker candidates, marker triples, the maps from code
// coordinates to picture pixels, and the sampling of the 808 dots. Exposed for the decoder and its tests.

#include "vorn_visual_code/src/gray_image.h"
#include "vorn_visual_code/src/marker_candidates.h"
#include "vorn_visual_code/src/visual_code_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <vector>

namespace vorn::code::detail {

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

/// The three sides divided by the longest, ascending; zeros when the longest is 0.
std::array<double, 3> sortedSides(PixelPoint p0, PixelPoint p1, PixelPoint p2);
/// The order of the triple's blobs that matches the primary markers (90, 10 and 254 degrees) by side lengths:
/// the 254-degree marker faces the shortest side, the 10-degree marker the longest.
std::array<int, 3> orderFromSides(const Triple &triple);
/// Up to six triples of candidates, the most marker-like shape first.
std::vector<Triple> chooseTriples(const std::vector<Blob> &blobs);

/// A 1200 x 1200 contrast-stretched view around the triple, written into `out` (whose buffer is reused);
/// false when the triple is too small to frame one. With `histogram`, also the histogram of `out`, counted per
/// distinct row.
bool normalizeFromMarkers(std::span<const std::uint8_t> grey, int width, int height, const Triple &triple,
                          GrayImage &out, Histogram *histogram = nullptr);

/// The candidate nearest to (x, y), strictly closer than `limit`, among those at least 0.33 * limit away
/// from every excluded blob.
std::optional<Blob> nearestBlob(const std::vector<Blob> &blobs, std::span<const Blob> excluded, double x, double y,
                                double limit);

std::optional<Affine> solveAffine(const std::array<CodePoint, 3> &codePoints, std::span<const Blob> blobs);
std::optional<Homography> solveHomography(const std::array<CodePoint, 4> &codePoints,
                                          const std::array<PixelPoint, 4> &picturePoints);
PixelPoint mapHomography(const Homography &h, double u, double v);

/// Samples the 808 data dots of one reading. One sampler serves every reading of a picture and threshold.
/// Pixels are counted directly, sixteen or thirty-two at a time: row prefix tables were tried and, at eight bytes a pixel,
/// missed the cache on every row and ran slower (0.9 s against 1.3 s for the hardest corpus picture).
class DotSampler {
public:
    /// `unitPoints` are the slots' (r cos t, r sin t); only the first 808 are read. Dots are counted in blocks
    /// of `blockBytes` pixels, 16 or 32 (where the processor can); the scores are the same either way.
    DotSampler(std::span<const std::uint8_t> grey, int width, int height, int threshold,
               std::span<const CodePoint> unitPoints, int blockBytes = widestBlock());
    /// 32 where the processor has AVX2, else 16.
    static int widestBlock();

    /// Bits through the affine map, with the code scaled by `scale` about its centre. `bits` gets 808 entries.
    void sampleAffine(const Affine &map, double scale, int r0, std::vector<std::uint8_t> &bits);
    /// Bits through the homography.
    void sampleHomography(const Homography &map, int r0, std::vector<std::uint8_t> &bits);
    /// The last reading's dot scores (dark share of each dot's square, in thousandths), which its bits split.
    const std::vector<int> &scores() const { return _scores; }

    static constexpr int kMaxBlocks = 8;

private:
    /// The disc and square of this reading's radii.
    void prepareShapes(int searchRadius, int r0);
    /// Whether the side x side area at (left, top), read in whole blocks, lies inside the picture.
    bool wholeAreaInside(int left, int top, int side, int blocks) const;
    /// Re-centres (x, y) on the dark pixels within `searchRadius`, then scores the dot's square of side 2*r0+1.
    int scoreDot(int x, int y, int searchRadius, int r0);
    /// Dark pixels of row y from x0 to x1 (inside the picture): their count and the sum of their x.
    std::pair<std::int64_t, std::int64_t> rowSums(int y, int x0, int x1);
    void finish(std::vector<std::uint8_t> &bits);

    std::span<const std::uint8_t> _grey;
    int _width;
    int _height;
    int _threshold;
    std::span<const CodePoint> _unitPoints;
    int _blockBytes;
    std::vector<int> _halfWidths; // per |dy| of the search disc
    int _halfWidthsRadius = -1;
    // A dot wholly inside the picture is counted a block of 16 or 32 pixels at a time over all its rows, its shape
    // given by masks of whole blocks; 0 blocks when the shape is wider than kMaxBlocks sixteen-pixel blocks (then
    // it is counted row by row).
    std::vector<std::uint8_t> _discMasks; // per row of the disc, _discBlocks blocks
    int _discBlocks = 0;
    std::vector<std::uint8_t> _squareMask; // one row of the square
    int _squareBlocks = 0;
    int _squareRadius = -1;
    std::vector<int> _scores;
};

} // namespace vorn::code::detail

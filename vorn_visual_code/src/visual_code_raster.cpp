/*
 * Paints a code as a grey picture by stamping filled shapes at the positions the format rules
 * give. The data dots go first, then the paper-coloured centre is laid down, then the markers go
 * on top. Positions and radii are rounded to whole pixels, and the fill helpers clip at the
 * picture's edges.
 */
#include "vorn_visual_code/src/visual_code_raster.h"

#include "vorn_visual_code/src/visual_code_format.h"

#include <algorithm>
#include <cmath>

namespace vorn::code {

namespace {

constexpr double R = VisualCodeRaster::kScaleRadius;

void fillDisc(GrayImage &image, int cx, int cy, int radius, std::uint8_t value)
{
    // Comparing squares keeps the test in integers. Radius 2 gives rows 1, 3, 5, 3 and 1 pixels
    // wide.
    const int r2 = radius * radius;
    for (int dy = -radius; dy <= radius; ++dy) {
        const int y = cy + dy;
        if (y < 0 || y >= image.height) {
            continue;
        }
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = cx + dx;
            if (x >= 0 && x < image.width && dx * dx + dy * dy <= r2) {
                image.at(x, y) = value;
            }
        }
    }
}

void fillRect(GrayImage &image, int left, int top, int right, int bottom, std::uint8_t value)
{
    for (int y = std::max(0, top); y <= std::min(image.height - 1, bottom); ++y) {
        for (int x = std::max(0, left); x <= std::min(image.width - 1, right); ++x) {
            image.at(x, y) = value;
        }
    }
}

int toPixel(double centre, double offset) { return static_cast<int>(std::round(centre + offset)); }

// The screen lays its own content over the centre; no data dot lies under this pill.
void fillCenterPill(GrayImage &image)
{
    const int c = VisualCodeRaster::kCentre;
    const int halfHeight = static_cast<int>(std::round(R * 0.085)); // 28
    const int halfWidth = static_cast<int>(std::round(R * 0.34));   // 110
    fillRect(image, c - halfWidth, c - halfHeight, c + halfWidth, c + halfHeight, VisualCodeRaster::kPaper);
    fillDisc(image, c - halfWidth + halfHeight, c, halfHeight, VisualCodeRaster::kPaper);
    fillDisc(image, c + halfWidth - halfHeight, c, halfHeight, VisualCodeRaster::kPaper);
}

} // namespace

GrayImage VisualCodeRaster::draw(const std::vector<bool> &bits)
{
    GrayImage image(kSize, kSize, kPaper);
    const int oneRadius = std::max(2, static_cast<int>(std::round(R * 0.019)));  // 6
    const int zeroRadius = std::max(1, static_cast<int>(std::round(R * 0.006))); // 2
    const auto slots = buildSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool bit = i < kDataBits && i < bits.size() && bits[i];
        const VisualCodeSlot &slot = slots[i];
        fillDisc(image, toPixel(kCentre, R * slot.radius * std::cos(slot.angle)),
                 toPixel(kCentre, -(R * slot.radius * std::sin(slot.angle))), bit ? oneRadius : zeroRadius, kInk);
    }
    fillCenterPill(image);
    const double markerUnit = R * 0.072; // 23.328
    for (const MarkerDrawSpec &marker : allMarkerDrawSpecs()) {
        // The factors 1.34, 1.0 and 0.85 give radii of 31, 23 and 20 pixels, all above the minimum
        // of 6.
        const int radius = std::max(6, static_cast<int>(std::round(marker.sizeFactor * markerUnit)));
        // Rows grow downwards while v grows upwards, hence the minus on the sine: the 90-degree
        // marker lands at row 360 - 272.16, rounded to 88.
        fillDisc(image, toPixel(kCentre, marker.radius * R * std::cos(marker.angle)),
                 toPixel(kCentre, -(marker.radius * R * std::sin(marker.angle))), radius, kInk);
    }
    return image;
}

} // namespace vorn::code

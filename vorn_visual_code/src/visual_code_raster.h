#pragma once
// Draws a code's bits as the 720 x 720 picture a screen shows: every slot a dot (large for 1, small for 0),
// a clear pill at the centre, and the four orientation markers. Pure ink on paper.

#include "vorn_visual_code/src/gray_image.h"

#include <vector>

namespace vorn::code {

class VisualCodeRaster {
public:
    static constexpr int kSize = 720;
    static constexpr int kCentre = 360;
    static constexpr double kScaleRadius = 324.0; // 0.45 of the side
    static constexpr std::uint8_t kInk = 0;
    static constexpr std::uint8_t kPaper = 255;

    /// The picture of `bits` (bit i on slot i; missing bits and slots past 807 are drawn as 0).
    /// The picture is 720 x 720 whatever size a caller has in mind.
    static GrayImage draw(const std::vector<bool> &bits);
};

} // namespace vorn::code

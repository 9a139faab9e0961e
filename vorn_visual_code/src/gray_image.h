#pragma once
// A grey picture: one byte per pixel, row-major, 0 is black.

#include <cstdint>
#include <vector>

namespace vorn::code {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height

    GrayImage() = default;
    GrayImage(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill)
    {
    }

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// The w x h rectangle of `image` whose top-left corner is (left, top); the caller keeps it inside the picture.
GrayImage cropGray(const GrayImage &image, int left, int top, int w, int h);
/// Scaled by area averaging to `w` x `h` (downscaling only is what the decoder asks for; upscaling repeats pixels).
GrayImage scaleGray(const GrayImage &image, int w, int h);
/// Turned by `quarterTurns` quarter turns clockwise (0 returns a copy).
GrayImage rotateGray(const GrayImage &image, int quarterTurns);
/// The same into `out`, reusing its buffer.
void rotateGray(const GrayImage &image, int quarterTurns, GrayImage &out);

} // namespace vorn::code

/*
 * Paints a code into a synthetic photograph as floating-point grey levels, then applies light,
 * blur and noise before rounding to bytes. One seeded generator feeds every random choice in
 * renderPhoto, so adding, removing or reordering a draw changes everything drawn after it for the
 * same seed. The other two functions make seeded noise and payload bytes, each from a generator of
 * its own.
 */
#include "tests/support/visual_code_photo.h"

#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_sampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>

namespace quorvel::test {

using vorn::code::GrayImage;

namespace {

// Draws from the generator's raw output only, so the pictures are the same with any standard library.
class Random {
public:
    explicit Random(std::uint32_t seed) : _engine(seed) {}
    // The engine yields 32-bit values, so adding 0.5 keeps the result strictly between 0 and 1.
    // normal() relies on this, because the logarithm of 0 is infinite.
    double uniform() { return (_engine() + 0.5) / 4294967296.0; }
    double between(double low, double high) { return low + (high - low) * uniform(); }
    // Box-Muller: two uniform draws give two independent normal values. The second is kept for the
    // next call, so every other call draws nothing from the engine.
    double normal()
    {
        if (_spare) {
            const double value = *_spare;
            _spare.reset();
            return value;
        }
        const double radius = std::sqrt(-2 * std::log(uniform()));
        const double angle = 2 * std::numbers::pi * uniform();
        _spare = radius * std::sin(angle);
        return radius * std::cos(angle);
    }

private:
    std::mt19937 _engine;
    std::optional<double> _spare;
};

// One horizontal then one vertical running-sum pass of radius r, edges clamped.
void boxBlur(std::vector<float> &pixels, int width, int height, int r)
{
    if (r <= 0) {
        return;
    }
    // Each pass reads from this copy, because it overwrites the row or column while later sums
    // still need the old values.
    std::vector<float> line(static_cast<std::size_t>(std::max(width, height)));
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    // A stride of 1 walks along a row and a stride of `width` walks down a column, so one routine
    // serves both directions.
    auto pass = [&](float *base, int length, std::ptrdiff_t stride) {
        for (int i = 0; i < length; ++i) {
            line[static_cast<std::size_t>(i)] = base[i * stride];
        }
        auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        float sum = 0;
        for (int i = -r; i <= r; ++i) {
            sum += at(i);
        }
        for (int i = 0; i < length; ++i) {
            base[i * stride] = sum * norm;
            // Slides the window one pixel, so the cost does not grow with r. With r = 1 at i = 0
            // the sum covers -1, 0 and 1; adding 2 and dropping -1 (clamped to 0) leaves 0, 1 and
            // 2.
            sum += at(i + r + 1) - at(i - r);
        }
    };
    for (int y = 0; y < height; ++y) {
        pass(pixels.data() + static_cast<std::size_t>(y) * width, width, 1);
    }
    for (int x = 0; x < width; ++x) {
        pass(pixels.data() + x, height, width);
    }
}

// Whole coordinates are sample positions: x = 2.25 takes 0.75 of column 2 and 0.25 of column 3.
// Rounding with floor keeps the weights in 0..1 for slightly negative coordinates too, and
// clamping then repeats the edge pixel.
float bilinear(const GrayImage &image, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return static_cast<double>(image.at(std::clamp(px, 0, image.width - 1), std::clamp(py, 0, image.height - 1)));
    };
    const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

} // namespace

// Works in the order of a real exposure: the geometry is chosen, the scene painted, then lit,
// blurred and given noise. Noise comes last so that the blur does not smooth it away. If no
// homography can be solved, the picture is returned without a code.
GrayImage renderPhoto(const GrayImage &code, const PhotoShape &shape, std::uint32_t seed)
{
    Random random(seed);
    const int width = shape.width, height = shape.height;
    const double shortSide = std::min(width, height);
    // With the default shape this is 933 / 3 = 311 pixels; very small fractions are held at 16.
    const int side = std::max(16, static_cast<int>(std::lround(shape.codeFraction * shortSide)));
    const GrayImage scaled = vorn::code::scaleGray(code, side, side);

    // Where the code's square lands: a random centre that keeps the turned square inside, a random turn, and
    // each corner moved a little for a camera that is not square to the paper.
    const double half = side / 2.0 * std::numbers::sqrt2 * (1 + shape.tilt);
    // `half` is half the square's diagonal plus the tilt share, about 231 for a 311-pixel code, so
    // by default the centre lies between 231 and 1169. When the square is too large for the frame,
    // both bounds become width / 2 and the code is centred.
    const double cx = random.between(std::min(half, width / 2.0), std::max(width - half, width / 2.0));
    const double cy = random.between(std::min(half, height / 2.0), std::max(height - half, height / 2.0));
    const double turn = random.between(-shape.maxTurnDegrees, shape.maxTurnDegrees) * std::numbers::pi / 180;
    std::array<vorn::code::CodePoint, 4> corners{};
    std::array<vorn::code::detail::PixelPoint, 4> source{{{0, 0}, {double(side), 0}, {double(side), double(side)},
                                                          {0, double(side)}}};
    double minX = width, maxX = 0, minY = height, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        const double sx = source[k].x - side / 2.0, sy = source[k].y - side / 2.0;
        // Turns the corner about the centre, then shifts each coordinate on its own by up to tilt
        // * side, about 15.5 pixels by default.
        const double x = cx + sx * std::cos(turn) - sy * std::sin(turn) + random.between(-1, 1) * shape.tilt * side;
        const double y = cy + sx * std::sin(turn) + sy * std::cos(turn) + random.between(-1, 1) * shape.tilt * side;
        corners[static_cast<std::size_t>(k)] = {x, y};
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // Picture pixel -> code pixel.
    const auto back = vorn::code::detail::solveHomography(corners, source);

    // Reflectance: paper with a faint texture, the code's ink on it, a few dark things around it.
    const float ink = static_cast<float>(shape.ink), paper = static_cast<float>(shape.paper);
    std::vector<float> pixels(static_cast<std::size_t>(width) * height);
    const double waveX = random.between(0.002, 0.01), waveY = random.between(0.002, 0.01);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] =
                paper - 6.0f * static_cast<float>(std::sin(x * waveX) * std::cos(y * waveY));
        }
    }
    if (shape.clutter) {
        const double margin = 0.05 * side;
        auto clearOfCode = [&](double x, double y, double reach) {
            // Compares a box of half-width `reach` with the code's bounding box; being beyond the
            // margin on any one side is enough.
            return x + reach < minX - margin || x - reach > maxX + margin || y + reach < minY - margin ||
                   y - reach > maxY + margin;
        };
        for (int i = 0; i < 12; ++i) {
            const double x0 = random.between(0, width), y0 = random.between(0, height);
            const double length = random.between(0.05, 0.25) * shortSide;
            const double angle = random.between(0, std::numbers::pi);
            const double thick = random.between(0.003, 0.02) * shortSide;
            const float tone = static_cast<float>(random.between(ink, (ink + paper) / 2));
            const bool patch = i % 3 == 0; // a filled square, else a stroke
            const double reach = length + thick;
            // All six draws for an item come before this test, so a skipped item uses up as many
            // as a painted one. Skipped items are not placed again, so fewer than 12 may appear.
            if (!clearOfCode(x0, y0, reach)) {
                continue;
            }
            const int left = std::max(0, static_cast<int>(x0 - reach)), right = std::min(width - 1, static_cast<int>(x0 + reach));
            const int top = std::max(0, static_cast<int>(y0 - reach)), bottom = std::min(height - 1, static_cast<int>(y0 + reach));
            for (int y = top; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    // Expresses the pixel's offset in the item's own turned axes, where both
                    // shapes reduce to simple range checks.
                    const double along = (x - x0) * std::cos(angle) + (y - y0) * std::sin(angle);
                    const double across = -(x - x0) * std::sin(angle) + (y - y0) * std::cos(angle);
                    const bool inside = patch ? std::fabs(along) < length / 3 && std::fabs(across) < length / 3
                                              : along >= 0 && along < length && std::fabs(across) < thick / 2;
                    if (inside) {
                        pixels[static_cast<std::size_t>(y) * width + x] = tone;
                    }
                }
            }
        }
    }
    if (back) {
        const int left = std::max(0, static_cast<int>(minX)), right = std::min(width - 1, static_cast<int>(maxX) + 1);
        const int top = std::max(0, static_cast<int>(minY)), bottom = std::min(height - 1, static_cast<int>(maxY) + 1);
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                // Goes from picture to code, so each pixel inside the square gets a value and no
                // holes appear. Pixel centres lie at +0.5; the 0.5 is taken off again below
                // because bilinear() puts samples at whole coordinates.
                const auto p = vorn::code::detail::mapHomography(*back, x + 0.5, y + 0.5);
                if (p.x < 0 || p.y < 0 || p.x >= side || p.y >= side) {
                    continue;
                }
                const float level = bilinear(scaled, p.x - 0.5, p.y - 0.5) / 255.0f;
                // Level 0 gives the ink and level 1 the plain paper, replacing the texture painted
                // there before. By default a level of 0.5 gives 45 + 145 * 0.5 = 117.5.
                pixels[static_cast<std::size_t>(y) * width + x] = ink + (paper - ink) * level;
            }
        }
    }

    // Light: a gradient across the picture in a random direction, and darker corners.
    const double lightAngle = random.between(0, 2 * std::numbers::pi);
    const double dx = std::cos(lightAngle), dy = std::sin(lightAngle);
    const double span = std::fabs(dx) * width + std::fabs(dy) * height;
    // The smallest projection of the frame onto the light direction; subtracting it and dividing
    // by `span` brings t into 0..1. For dx = -1, dy = 0 and width 1400 it is -1400, so x = 0 gets
    // t = 1.
    const double lowest = std::min(0.0, dx * width) + std::min(0.0, dy * height);
    const double diagonal = std::hypot(width / 2.0, height / 2.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = (x * dx + y * dy - lowest) / span;
            const double r = std::hypot(x - width / 2.0, y - height / 2.0) / diagonal;
            // The corner term takes off up to a further 20 percent, so with lightFloor 0.6 a
            // corner at t = 0 keeps 0.6 * 0.8 = 0.48.
            const double gain = (shape.lightFloor + (1 - shape.lightFloor) * t) * (1 - 0.2 * r * r);
            pixels[static_cast<std::size_t>(y) * width + x] *= static_cast<float>(gain);
        }
    }

    // Focus: two box passes come close to a Gaussian.
    const int blur = static_cast<int>(std::lround(shape.blurPixels));
    boxBlur(pixels, width, height, blur);
    boxBlur(pixels, width, height, blur);

    GrayImage out(width, height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double value = pixels[i] + shape.noise * random.normal();
        // Clamped before narrowing, since a value such as 260 would otherwise wrap round to 4.
        out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
    return out;
}

GrayImage noisePicture(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    GrayImage out(width, height);
    for (auto &p : out.pixels) {
        // Keeps the top 8 of the engine's 32 bits, so every grey level is equally likely.
        p = static_cast<std::uint8_t>(random() >> 24);
    }
    return out;
}

std::vector<std::uint8_t> photoPayload(std::uint32_t seed)
{
    std::mt19937 random(seed * 7919u + 1);
    std::vector<std::uint8_t> payload(vorn::code::kPayloadBytes);
    for (auto &b : payload) {
        b = static_cast<std::uint8_t>(random() >> 24);
    }
    // Set after the loop, so the header replaces one random byte and the others stay as drawn.
    payload[0] = 0x11;
    return payload;
}

} // namespace quorvel::test

#include "vorn_visual_code/src/gray_image.h"

#include <algorithm>
#include <cmath>

namespace vorn::code {

namespace {

// For each output index, the source indices it covers and their weights (which sum to 1).
struct Contribution {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Contribution> contributions(int sourceSize, int targetSize)
{
    std::vector<Contribution> result(static_cast<std::size_t>(targetSize));
    const double ratio = static_cast<double>(sourceSize) / targetSize;
    for (int i = 0; i < targetSize; ++i) {
        const double start = i * ratio;
        const double end = std::min<double>(sourceSize, (i + 1) * ratio);
        if (ratio <= 1.0) {
            // Upscaling: the nearest source pixel.
            result[i].first = std::clamp(static_cast<int>(start), 0, sourceSize - 1);
            result[i].weights = {1.0f};
            continue;
        }
        const int first = static_cast<int>(std::floor(start));
        const int last = std::min(sourceSize - 1, static_cast<int>(std::ceil(end)) - 1);
        result[i].first = first;
        for (int s = first; s <= last; ++s) {
            const double covered = std::min<double>(s + 1, end) - std::max<double>(s, start);
            result[i].weights.push_back(static_cast<float>(std::max(0.0, covered) / ratio));
        }
    }
    return result;
}

} // namespace

GrayImage cropGray(const GrayImage &image, int left, int top, int w, int h)
{
    GrayImage out(w, h);
    for (int y = 0; y < h; ++y) {
        const auto *src = image.pixels.data() + static_cast<std::size_t>(top + y) * image.width + left;
        std::copy(src, src + w, out.pixels.data() + static_cast<std::size_t>(y) * w);
    }
    return out;
}

GrayImage scaleGray(const GrayImage &image, int w, int h)
{
    if (image.isEmpty() || w <= 0 || h <= 0) {
        return {};
    }
    const auto columns = contributions(image.width, w);
    const auto rows = contributions(image.height, h);

    // Horizontal pass into floats, one source row at a time, then the vertical pass over those rows.
    std::vector<float> horizontal(static_cast<std::size_t>(w) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const auto *src = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
        float *dst = horizontal.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const Contribution &c = columns[x];
            float sum = 0;
            for (std::size_t k = 0; k < c.weights.size(); ++k) {
                sum += c.weights[k] * src[c.first + static_cast<int>(k)];
            }
            dst[x] = sum;
        }
    }
    GrayImage out(w, h);
    std::vector<float> accumulator(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const Contribution &c = rows[y];
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const float weight = c.weights[k];
            const float *src = horizontal.data() + static_cast<std::size_t>(c.first + static_cast<int>(k)) * w;
            for (int x = 0; x < w; ++x) {
                accumulator[x] += weight * src[x];
            }
        }
        auto *dst = out.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            dst[x] = static_cast<std::uint8_t>(std::clamp(accumulator[x] + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

GrayImage rotateGray(const GrayImage &image, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0) {
        return image;
    }
    const int w = image.width;
    const int h = image.height;
    if (turns == 2) {
        GrayImage out(w, h);
        std::reverse_copy(image.pixels.begin(), image.pixels.end(), out.pixels.begin());
        return out;
    }
    GrayImage out(h, w);
    // Walk the source row by row; the destination is written column-wise, which is the cheaper of the two misses.
    for (int y = 0; y < h; ++y) {
        const auto *src = image.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // Clockwise: (x, y) -> (h - 1 - y, x). Anticlockwise: (x, y) -> (y, w - 1 - x).
            const int nx = turns == 1 ? h - 1 - y : y;
            const int ny = turns == 1 ? x : w - 1 - x;
            out.pixels[static_cast<std::size_t>(ny) * h + nx] = src[x];
        }
    }
    return out;
}

} // namespace vorn::code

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

    // Row by row: each source row is scaled horizontally once and added, weighted, into the output rows it
    // covers. Only two rows of floats are ever held, whatever the picture's size.
    GrayImage out(w, h);
    std::vector<float> scaledRow(static_cast<std::size_t>(w));
    std::vector<float> accumulator(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const Contribution &c = rows[y];
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const auto *src = image.pixels.data() + static_cast<std::size_t>(c.first + static_cast<int>(k)) * image.width;
            for (int x = 0; x < w; ++x) {
                const Contribution &cc = columns[x];
                float sum = 0;
                for (std::size_t j = 0; j < cc.weights.size(); ++j) {
                    sum += cc.weights[j] * src[cc.first + static_cast<int>(j)];
                }
                scaledRow[x] = sum;
            }
            const float weight = c.weights[k];
            for (int x = 0; x < w; ++x) {
                accumulator[x] += weight * scaledRow[x];
            }
        }
        auto *dst = out.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            dst[x] = static_cast<std::uint8_t>(std::clamp(accumulator[x] + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

void rotateGray(const GrayImage &image, int quarterTurns, GrayImage &out)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const int w = image.width;
    const int h = image.height;
    out.width = turns % 2 ? h : w;
    out.height = turns % 2 ? w : h;
    out.pixels.resize(image.pixels.size());
    if (turns == 0) {
        std::copy(image.pixels.begin(), image.pixels.end(), out.pixels.begin());
        return;
    }
    if (turns == 2) {
        std::reverse_copy(image.pixels.begin(), image.pixels.end(), out.pixels.begin());
        return;
    }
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
}

GrayImage rotateGray(const GrayImage &image, int quarterTurns)
{
    GrayImage out;
    rotateGray(image, quarterTurns, out);
    return out;
}

} // namespace vorn::code

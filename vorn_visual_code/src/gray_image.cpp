#include "vorn_visual_code/src/gray_image.h"

#include <algorithm>
#include <array>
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

// The horizontal pass of one source row: `taps` weights per output pixel, in `contributions`' order, with the
// ones a pixel does not have padded as zero weights (adding zero leaves a sum exactly as it was).
template <int Taps>
void scaleRow(const std::uint8_t *src, const std::vector<int> &indices, const std::vector<float> &weights, int taps,
              std::vector<float> &out)
{
    const int n = Taps > 0 ? Taps : taps;
    const int *index = indices.data();
    const float *weight = weights.data();
    for (std::size_t x = 0; x < out.size(); ++x, index += n, weight += n) {
        float sum = 0;
        for (int j = 0; j < n; ++j) {
            sum += weight[j] * src[index[j]];
        }
        out[x] = sum;
    }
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

    // The column weights laid out flat, every pixel with as many taps as the widest.
    std::size_t taps = 1;
    for (const Contribution &c : columns) {
        taps = std::max(taps, c.weights.size());
    }
    std::vector<int> indices(static_cast<std::size_t>(w) * taps);
    std::vector<float> weights(indices.size(), 0.0f);
    for (std::size_t x = 0; x < columns.size(); ++x) {
        for (std::size_t j = 0; j < taps; ++j) {
            const bool real = j < columns[x].weights.size();
            indices[x * taps + j] = std::min(image.width - 1, columns[x].first + static_cast<int>(real ? j : 0));
            weights[x * taps + j] = real ? columns[x].weights[j] : 0.0f;
        }
    }
    const auto scale = [&](int sourceRow, std::vector<float> &out) {
        const auto *src = image.pixels.data() + static_cast<std::size_t>(sourceRow) * image.width;
        switch (taps) {
        case 1: scaleRow<1>(src, indices, weights, 1, out); break;
        case 2: scaleRow<2>(src, indices, weights, 2, out); break;
        case 3: scaleRow<3>(src, indices, weights, 3, out); break;
        case 4: scaleRow<4>(src, indices, weights, 4, out); break;
        default: scaleRow<0>(src, indices, weights, static_cast<int>(taps), out); break;
        }
    };

    // Row by row: each output row adds, weighted, the horizontally scaled source rows it covers. Neighbouring
    // output rows share source rows, so the last few scaled rows are kept rather than scaled again.
    constexpr std::size_t kKept = 8;
    std::array<std::vector<float>, kKept> kept;
    std::array<int, kKept> keptRow;
    keptRow.fill(-1);
    GrayImage out(w, h);
    std::vector<float> accumulator(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const Contribution &c = rows[y];
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const int sourceRow = c.first + static_cast<int>(k);
            const std::size_t slot = static_cast<std::size_t>(sourceRow) % kKept;
            if (keptRow[slot] != sourceRow) {
                kept[slot].resize(static_cast<std::size_t>(w));
                scale(sourceRow, kept[slot]);
                keptRow[slot] = sourceRow;
            }
            const float weight = c.weights[k];
            const float *scaled = kept[slot].data();
            for (int x = 0; x < w; ++x) {
                accumulator[x] += weight * scaled[x];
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

// The decoder's further search, for pictures the first passes do not read: photos in which the code fills a
// small, off-centre part of the frame (its markers fall below the whole picture's area limit) or lies under
// uneven light (one threshold cannot split ink from paper everywhere).

#include "vorn_visual_code/src/visual_code_decoder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace vorn::code {

namespace {

using detail::Blob;
using detail::Triple;

// Window sides as shares of the picture's short side; windows overlap by two thirds, so a code up to about
// 0.4 of the short side lies wholly inside one window of the largest size.
constexpr std::array<double, 3> kWindowShares{1.0, 0.6, 0.4};
constexpr std::size_t kMaxTriplesPerWindow = 6;

std::vector<int> windowStarts(int size, int side)
{
    std::vector<int> starts;
    const int stride = std::max(1, side / 3);
    for (int p = 0; p + side <= size; p += stride) {
        starts.push_back(p);
    }
    if (starts.empty() || starts.back() + side < size) {
        starts.push_back(std::max(0, size - side));
    }
    return starts;
}

// How code-like a triple is, lower is better; nothing when it is not worth reading. The primary markers' triangle
// within a loose tolerance, markers of about the size the triangle implies (a marker's radius is about a
// twentieth of the triangle's mean side; blur and thresholds move it), the 90-degree marker larger than the two
// others (1.8 times their area as drawn) and those two alike.
std::optional<double> tripleScore(const Triple &t)
{
    const auto markers = codeMarkerPoints();
    const auto reference = detail::sortedSides({markers[0].u, markers[0].v}, {markers[1].u, markers[1].v},
                                               {markers[2].u, markers[2].v});
    const auto sides = detail::sortedSides({t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y});
    double error = 0;
    for (int k = 0; k < 3; ++k) {
        error += std::fabs(sides[k] - reference[k]);
    }
    if (error > 0.3) {
        return std::nullopt;
    }
    const int smallest = std::min({t[0].area, t[1].area, t[2].area});
    const int largest = std::max({t[0].area, t[1].area, t[2].area});
    if (smallest <= 0 || largest > 6 * smallest) {
        return std::nullopt;
    }
    const double meanSide = (std::hypot(t[0].x - t[1].x, t[0].y - t[1].y) + std::hypot(t[1].x - t[2].x, t[1].y - t[2].y) +
                             std::hypot(t[2].x - t[0].x, t[2].y - t[0].y)) / 3;
    const double radius = std::sqrt((t[0].area + t[1].area + t[2].area) / 3.0 / 3.141592653589793);
    const double ratio = meanSide / radius;
    if (ratio < 9 || ratio > 40) {
        return std::nullopt;
    }
    const auto order = detail::orderFromSides(t);
    const double top = t[static_cast<std::size_t>(order[0])].area;
    const double right = t[static_cast<std::size_t>(order[1])].area;
    const double left = t[static_cast<std::size_t>(order[2])].area;
    return error + 0.1 * std::fabs(std::log(top / ((right + left) / 2) / 1.8)) + 0.1 * std::fabs(std::log(right / left));
}

// The same three regions in any order and any window give the same key.
std::array<long long, 3> tripleKey(const Triple &t)
{
    std::array<long long, 3> key{};
    for (int k = 0; k < 3; ++k) {
        key[static_cast<std::size_t>(k)] = std::llround(t[k].y) * 100000 + std::llround(t[k].x);
    }
    std::sort(key.begin(), key.end());
    return key;
}

} // namespace

bool VisualCodeDecoder::plausiblePayload(std::span<const std::uint8_t> payload) const
{
    if (payload.size() != kPayloadBytes) {
        return false;
    }
    const int version = payload[0] & 0x0F;
    const int kind = payload[0] >> 4;
    if (version != 1 || kind < 1 || kind > 3) {
        return false;
    }
    // A chance codeword lies close to the correction limit; a real reading of a sharp enough code needs far
    // fewer corrections than the twelve Reed-Solomon allows. Count the wrong bytes of the bits just read.
    const std::vector<bool> expected = _encoder.encodeToBits(payload);
    int wrongBytes = 0;
    for (std::size_t byte = 0; byte < kCodewordBytes && byte * 8 + 7 < _bits.size(); ++byte) {
        for (std::size_t bit = byte * 8; bit < byte * 8 + 8; ++bit) {
            if ((_bits[bit] != 0) != expected[bit]) {
                ++wrongBytes;
                break;
            }
        }
    }
    return wrongBytes <= 9;
}

void VisualCodeDecoder::waitWhileFirstPassesMayRead(const std::vector<Blob> &wholePicture)
{
    if (_race == nullptr) {
        return;
    }
    // A code-like triple among them is one the first passes meet when they read the whole picture, and a
    // reading of it here would wait for that anyway: the search waits instead of taking processor time from
    // them, and goes on only if they have not read it by then.
    const std::vector<Triple> triples = detail::chooseTriples(wholePicture);
    if (std::none_of(triples.begin(), triples.end(), [](const Triple &t) { return tripleScore(t).has_value(); })) {
        return;
    }
    for (int done = _race->firstPassUnitsDone; done < kWholePictureUnits; done = _race->firstPassUnitsDone) {
        _race->firstPassUnitsDone.wait(done);
    }
}

VisualCodeDecodeResult VisualCodeDecoder::searchFurther(const GrayImage &picture, Clock::time_point started,
                                                        Clock::time_point deadline)
{
    VisualCodeDecodeResult result;
    VisualCodeDecodeDiagnostics &d = result.diagnostics;
    d = d.copyWith({.stage = "blobs", .crop = "search", .imageWidth = picture.width, .imageHeight = picture.height});
    const int width = picture.width, height = picture.height;
    _deadline = deadline;
    _timedOut = false;
    if (picture.isEmpty() || timeIsUp()) {
        return result;
    }
    const int shortSide = std::min(width, height);
    GrayImage mask; // made when its turn comes

    struct Source {
        const GrayImage *image;
        int threshold;
        bool wholeWindow; // the whole picture as one window (the first passes already judged it at its own threshold)
    };
    const int otsu = detail::otsu(picture.pixels);
    const std::array<Source, 2> sources{{{&picture, otsu, false}, {&mask, 127, true}}};

    // First every plausible triple of every window, cheaply; then readings, the most code-like triple first.
    struct Found {
        double score;
        std::size_t source;
        Triple triple;
        std::vector<Blob> blobs; // the window's candidates, where the fourth marker is looked for
    };
    std::vector<Found> found;
    std::set<std::array<long long, 3>> seen;
    std::vector<detail::Region> regions;
    int mostBlobs = 0;
    std::vector<Blob> wholePicture; // the candidates the whole picture shows at its own threshold
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const Source &source = sources[s];
        if (source.image == &mask) {
            mask = detail::adaptiveDarkMask(picture.pixels, width, height);
        }
        detail::labelDarkRegions(source.image->pixels, width, height, source.threshold, _labels, regions);
        if (s == 0) {
            wholePicture = detail::candidatesFromRegions(regions, width, height, 0);
            waitWhileFirstPassesMayRead(wholePicture);
            if (timeIsUp()) {
                break;
            }
        }
        for (double share : kWindowShares) {
            if (share == 1.0 && !source.wholeWindow) {
                continue;
            }
            const int side = std::max(16, static_cast<int>(std::lround(share * shortSide)));
            for (int top : windowStarts(height, std::min(side, height))) {
                for (int left : windowStarts(width, std::min(side, width))) {
                    const detail::Window window{left, top, std::min(side, width), std::min(side, height)};
                    std::vector<Blob> blobs = detail::candidatesInWindow(regions, width, height, 0, window);
                    mostBlobs = std::max(mostBlobs, static_cast<int>(blobs.size()));
                    if (blobs.size() < 3) {
                        continue;
                    }
                    const std::vector<Triple> triples = detail::chooseTriples(blobs);
                    for (std::size_t i = 0; i < triples.size() && i < kMaxTriplesPerWindow; ++i) {
                        const auto score = tripleScore(triples[i]);
                        if (score && seen.insert(tripleKey(triples[i])).second) {
                            found.push_back({*score + static_cast<double>(s) * 1e-9, s, triples[i], blobs});
                        }
                    }
                }
            }
        }
        if (timeIsUp()) {
            break;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found &l, const Found &r) { return l.score < r.score; });

    _strict = true;
    std::optional<double> tripleError;
    int attempts = 0, triplesRead = 0;
    for (const Found &f : found) {
        if (timeIsUp()) {
            break;
        }
        ++triplesRead;
        const Source &source = sources[f.source];
        BitsOutcome outcome = decodeBitsFromGray(source.image->pixels, width, height, source.threshold, f.blobs,
                                                 {f.triple}, tripleError, attempts, true);
        tripleError = outcome.tripleError;
        attempts = outcome.attempts;
        if (outcome.payload) {
            if (_race) {
                const double near = 0.02 * std::sqrt(static_cast<double>(width) * static_cast<double>(height));
                const bool shown = std::all_of(f.triple.begin(), f.triple.end(), [&](const Blob &marker) {
                    return std::any_of(wholePicture.begin(), wholePicture.end(), [&](const Blob &c) {
                        return std::hypot(c.x - marker.x, c.y - marker.y) < near;
                    });
                });
                _race->searchRead = shown ? SearchReading::ReadInWholePicture : SearchReading::Read;
            }
            result.payload = std::move(outcome.payload);
            d = d.copyWith({.stage = "ok", .threshold = source.threshold, .tripleCount = triplesRead,
                            .bestTripleError = tripleError, .rsAttempts = attempts});
            d.blobCount = static_cast<int>(f.blobs.size());
            break;
        }
    }
    _strict = false;
    if (!result.payload) {
        d = d.copyWith({.stage = triplesRead > 0 ? "rs_fail" : "blobs", .threshold = otsu, .tripleCount = triplesRead,
                        .bestTripleError = tripleError, .rsAttempts = attempts});
        d.blobCount = mostBlobs;
    }
    d = d.copyWith({.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()});
    return result;
}

} // namespace vorn::code

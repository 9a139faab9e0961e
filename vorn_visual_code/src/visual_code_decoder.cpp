/*
 * Turns a grey picture into a payload by trying readings until one decodes. decodeImageDetailed
 * runs the first passes on the calling thread and, unless switched off, a further search on a
 * second one; both share a deadline and a Race through which either can stop the other. A pass
 * goes from threshold to marker candidates, to triples, to bits sampled into _bits, which the
 * encoder object decodes. The loops poll timeIsUp, whose latched answer must be reset when a
 * decoding starts. The working buffers are members, so one decoder cannot serve two calls at once.
 */
#include "vorn_visual_code/src/visual_code_decoder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>

namespace vorn::code {

namespace {

using detail::Blob;
using detail::Triple;
using detail::roundHalfAway;

constexpr int kMaxAnalysedSide = 1400;
// All six ways to assign three found markers to the three primary ones. Entry i of an order is the
// index in the triple of the blob taken for primary marker i.
constexpr std::array<std::array<int, 3>, 6> kOrders{{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
// The nominal size comes first, then steps of 4 percent alternating below and above it, so the
// likeliest readings cost the least time.
constexpr std::array<double, 7> kScales{1.0, 0.96, 1.04, 0.92, 1.08, 0.88, 1.12};

double distance(const Blob &p, const Blob &q) { return std::hypot(q.x - p.x, q.y - p.y); }

std::string blobSummary(const Blob &blob)
{
    return "a=" + std::to_string(blob.area) + " @" + std::to_string(roundHalfAway(blob.x)) + "," +
           std::to_string(roundHalfAway(blob.y));
}

long long elapsedSince(VisualCodeDecoder::Clock::time_point started)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(VisualCodeDecoder::Clock::now() - started).count();
}

// The side is 72 percent of the shorter side, but at least 64. A 1000x800 picture gives 576 pixels
// from left 212 and top 112; a 50x200 one gives a crop 50 wide and 64 high, so the result need not
// be square.
GrayImage centreCrop(const GrayImage &picture)
{
    const int side = std::max(64, roundHalfAway(0.72 * std::min(picture.width, picture.height)));
    // A picture smaller than the least square keeps what it has rather than reading outside itself.
    const int left = std::max(0, (picture.width - side) / 2);
    const int top = std::max(0, (picture.height - side) / 2);
    return cropGray(picture, left, top, std::min(side, picture.width - left), std::min(side, picture.height - top));
}

bool withinLimit(const GrayImage &picture)
{
    return picture.width <= kMaxAnalysedSide && picture.height <= kMaxAnalysedSide;
}

// A picture larger than the limit, scaled down to it.
GrayImage scaledToLimit(const GrayImage &picture)
{
    // The longer side becomes exactly 1400 and the other follows in proportion: 2800x2100 gives
    // 1400x1050. This would also enlarge a small picture, so callers check withinLimit first. The
    // floor of 1 keeps a very thin picture from losing a dimension altogether.
    int w = kMaxAnalysedSide;
    int h = kMaxAnalysedSide;
    if (picture.width < picture.height) {
        w = std::max(1, roundHalfAway(static_cast<double>(picture.width) * kMaxAnalysedSide / picture.height));
    } else {
        h = std::max(1, roundHalfAway(static_cast<double>(picture.height) * kMaxAnalysedSide / picture.width));
    }
    return scaleGray(picture, w, h);
}

} // namespace

VisualCodeDecoder::VisualCodeDecoder(const VisualCodeEncoder &encoder, std::vector<VisualCodeSlot> slots)
    : _encoder(encoder), _slots(std::move(slots))
{
    // The points are worked out once, in slot order, because they are the same for every picture.
    // The loop reads _slots, since the parameter has already been moved from.
    _unitPoints.reserve(_slots.size());
    for (const VisualCodeSlot &slot : _slots) {
        _unitPoints.push_back({slot.radius * std::cos(slot.angle), slot.radius * std::sin(slot.angle)});
    }
    _bits.reserve(kDataBits);
}

VisualCodeDecodeResult VisualCodeDecoder::decodeImageDetailed(const GrayImage &picture, Clock::time_point started)
{
    // The buffer must match the dimensions exactly; the product is formed in size_t so that large
    // dimensions do not overflow int.
    if (picture.isEmpty() || picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
        VisualCodeDecodeResult result;
        result.diagnostics = result.diagnostics.copyWith({.stage = "no_image", .crop = "full", .elapsedMs = elapsedSince(started)});
        return result;
    }
    // The deadline counts from the caller's start, so time spent before this call uses up the
    // budget too. The other fields still hold the previous decoding's state and must be cleared
    // before any pass polls timeIsUp.
    _deadline = started + _budget;
    _timedOut = false;
    _strict = false;
    _firstPassUnitsDone = 0;
    if (!_furtherSearch) {
        return runFirstPasses(picture, started);
    }
    // The first passes read a screenshot or a sharp photo of the code in a few milliseconds; a photo they cannot
    // read keeps them busy for hundreds. So the further search runs beside them from the start, on a second
    // thread with its own decoder, and whichever reads the code first ends both (Reed-Solomon decides the
    // payload either way). A code the first passes can see in the whole picture is left to them until they
    // have read the whole picture as it stands, so a plain picture always reads the same way.
    if (!_searcher) {
        // Made on first use and kept, so later calls reuse its buffers. The flag makes its
        // overtaken() watch the first passes' result instead of the search's own.
        _searcher = std::make_unique<VisualCodeDecoder>(_encoder, _slots);
        _searcher->_besideFirstPasses = true;
    }
    VisualCodeDecodeResult further;
    // The deadline is copied into the closure, so both sides stop at the same moment. The result
    // goes to `further` by reference, which this thread may read only after the join.
    const auto searchWholePicture = [this, &picture, &further, started, deadline = _deadline] {
        further = withinLimit(picture) ? _searcher->searchFurther(picture, started, deadline)
                                       : _searcher->searchFurther(scaledToLimit(picture), started, deadline);
    };
    Race race;
    // The race lives on this stack frame. Both pointers must be set before the thread starts and
    // cleared once it has been joined, or a later call would follow a dangling pointer.
    _race = _searcher->_race = &race;
    std::thread search;
    try {
        search = std::thread(searchWholePicture);
    } catch (const std::system_error &) {
        _race = _searcher->_race = nullptr; // no thread to be had: the search follows the first passes instead
    }
    VisualCodeDecodeResult first = runFirstPasses(picture, started);
    if (search.joinable()) {
        // The result is stored before the count, so a search that sees kOver also sees whether the
        // first passes read the code. kOver, 1000, lies above any real count, which ends at 8, so
        // it satisfies a wait for any number of readings.
        race.firstPassesRead = first.payload.has_value();
        race.firstPassUnitsDone = Race::kOver;
        race.firstPassUnitsDone.notify_all();
        search.join();
        _race = _searcher->_race = nullptr;
    } else if (!first.payload) {
        // Reached only when no thread could be started. The search then runs here, with no race to
        // stop it and whatever is left of the same deadline.
        searchWholePicture();
    }
    // When both sides have read the code, the first passes' reading is the one returned.
    if (first.payload) {
        return first;
    }
    if (further.payload) {
        return further;
    }
    // A failure reports how far the first passes got, as it always has; only the time includes the search.
    first.diagnostics = first.diagnostics.copyWith({.elapsedMs = elapsedSince(started)});
    return first;
}

VisualCodeDecodeResult VisualCodeDecoder::runFirstPasses(const GrayImage &picture, Clock::time_point started)
{
    static constexpr std::array<const char *, 2> kCrops{"center", "full"};
    const bool fits = withinLimit(picture);
    VisualCodeDecodeResult last;
    // Two crops of four turns make at most eight readings. If time is already up before the first,
    // the returned diagnostics keep their default stage, "init".
    for (int cropIndex = 0; cropIndex < 2 && !timeIsUp(); ++cropIndex) {
        const char *crop = kCrops[static_cast<std::size_t>(cropIndex)];
        const bool centre = cropIndex == 0;
        GrayImage owned;
        if (centre) {
            owned = centreCrop(picture);
            if (!withinLimit(owned)) {
                owned = scaledToLimit(owned);
            }
        } else if (!fits) {
            owned = scaledToLimit(picture);
        }
        // A whole picture within the limit is used in place, without a copy; `owned` stays empty
        // in that case. The centre is cropped before it is scaled, so it keeps more detail than
        // the same area of the scaled whole picture.
        const GrayImage &analysed = centre || !fits ? owned : picture;
        const int w = analysed.width;
        const int h = analysed.height;
        // Threshold and candidates do not depend on the quarter turn: one search answers for all four.
        const detail::Histogram histogram = detail::histogram(analysed.pixels);
        const int threshold = detail::otsu(histogram);
        const detail::MarkerSearch search(analysed.pixels, w, h, histogram, threshold, _labels);
        for (int turn = 0; turn < 4; ++turn) {
            const std::vector<Blob> blobs = search.candidates(turn);
            // An odd number of quarter turns swaps the sides: 1400x1050 becomes 1050x1400 for
            // turns 1 and 3.
            const int turnedWidth = turn % 2 ? h : w;
            const int turnedHeight = turn % 2 ? w : h;
            std::span<const std::uint8_t> turned = analysed.pixels;
            // With two blobs or fewer decodeWithCandidates returns before it looks at a pixel, so
            // the cost of rotating is saved and the unturned pixels can be passed.
            if (turn != 0 && blobs.size() > 2) {
                rotateGray(analysed, turn, _rotated);
                turned = _rotated.pixels;
            }
            VisualCodeDecodeResult result = decodeWithCandidates(turned, turnedWidth, turnedHeight, threshold, blobs);
            // decodeWithCandidates knows nothing of crops or turns and always writes "full", so
            // the real values are put in afterwards.
            result.diagnostics = result.diagnostics.copyWith({.crop = crop,
                                                              .rotationIndex = turn,
                                                              .imageWidth = turnedWidth,
                                                              .imageHeight = turnedHeight,
                                                              .elapsedMs = elapsedSince(started)});
            if (result.payload) {
                result.diagnostics = result.diagnostics.copyWith({.stage = "ok"});
                return result;
            }
            last = std::move(result);
            // A reading cut short is not counted: the count below must stand for finished
            // readings, because the race uses it to tell whether the whole picture has had its
            // turn.
            if (_timedOut) {
                return last;
            }
            ++_firstPassUnitsDone;
            // The member count serves this thread's own checks in overtaken(); the atomic copy is
            // for the search, which may be waiting on it.
            if (_race) {
                _race->firstPassUnitsDone = _firstPassUnitsDone;
                _race->firstPassUnitsDone.notify_all();
            }
        }
    }
    return last;
}

bool VisualCodeDecoder::timeIsUp()
{
    // The answer latches: once true it stays true until the next decoding resets it, so every
    // enclosing loop unwinds even if the reason is no longer checked. It also lets callers test
    // _timedOut without reading the clock again.
    if (!_timedOut && (Clock::now() >= _deadline || overtaken())) {
        _timedOut = true;
    }
    return _timedOut;
}

bool VisualCodeDecoder::overtaken() const
{
    if (_race == nullptr) {
        return false;
    }
    // The two sides ask different questions. The search stops as soon as the first passes have
    // read the code; the first passes look at what kind of reading the search reports.
    if (_besideFirstPasses) {
        return _race->firstPassesRead;
    }
    switch (_race->searchRead.load()) {
    case SearchReading::None: return false;
    case SearchReading::Read: return true;
    // After the centre crop's four turns the count is 4 and the first passes carry on; at 5 they
    // have also tried the unturned whole picture and give way.
    case SearchReading::ReadInWholePicture: return _firstPassUnitsDone >= kWholePictureUnits;
    }
    return false;
}

VisualCodeDecodeResult VisualCodeDecoder::decodeLuminanceDetailed(std::span<const std::uint8_t> grey, int width,
                                                                  int height)
{
    if (width <= 0 || height <= 0 || grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        VisualCodeDecodeResult result;
        result.diagnostics = result.diagnostics.copyWith({.stage = "blobs"});
        return result;
    }
    // A longer buffer is accepted and its tail dropped, so the histogram covers exactly the
    // picture's pixels.
    grey = grey.first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    _deadline = Clock::now() + _budget;
    _timedOut = false;
    _strict = false;
    const detail::Histogram histogram = detail::histogram(grey);
    const int threshold = detail::otsu(histogram);
    const auto blobs = detail::MarkerSearch(grey, width, height, histogram, threshold, _labels).candidates(0);
    return decodeWithCandidates(grey, width, height, threshold, blobs);
}

VisualCodeDecodeResult VisualCodeDecoder::decodeWithCandidates(std::span<const std::uint8_t> grey, int width,
                                                               int height, int threshold, const std::vector<Blob> &blobs)
{
    VisualCodeDecodeResult result;
    VisualCodeDecodeDiagnostics &d = result.diagnostics;
    // An affine map needs three markers, so with two or fewer the stage stays "blobs" and nothing
    // is sampled.
    d.stage = blobs.size() > 2 ? "triples" : "blobs";
    d.crop = "full";
    d.threshold = threshold;
    d.blobCount = static_cast<int>(blobs.size());
    for (std::size_t i = 0; i < blobs.size() && i < 6; ++i) {
        d.blobSummaries.push_back(blobSummary(blobs[i]));
    }
    if (blobs.size() <= 2) {
        return result;
    }
    const std::vector<Triple> triples = detail::chooseTriples(blobs);
    d.tripleCount = static_cast<int>(triples.size());
    // Set in advance: every way out below that does not decode leaves this stage, including the
    // case where no triple was chosen.
    d.stage = "rs_fail";

    std::optional<double> tripleError;
    int attempts = 0;
    detail::Histogram histogram{};
    // Only the front triple is used to normalise. If that fails, the error stays empty and the
    // attempts stay 0 for the reading of the picture itself.
    if (!triples.empty() && detail::normalizeFromMarkers(grey, width, height, triples.front(), _normalized, &histogram)) {
        // The normalised picture finds its own markers: the triple only framed it.
        const std::span<const std::uint8_t> view = _normalized.pixels;
        const int t = detail::otsu(histogram);
        const auto found =
            detail::MarkerSearch(view, _normalized.width, _normalized.height, histogram, t, _labels).candidates(0);
        BitsOutcome outcome = decodeBitsFromGray(view, _normalized.width, _normalized.height, t, found,
                                                 detail::chooseTriples(found), std::nullopt, 0);
        if (outcome.payload) {
            // The threshold reported here is the normalised picture's, since that is the one the
            // successful reading used.
            d = d.copyWith({.stage = "ok", .threshold = outcome.threshold, .bestTripleError = outcome.tripleError,
                            .rsAttempts = outcome.attempts});
            result.payload = std::move(outcome.payload);
            return result;
        }
        // Carried into the second reading, so its attempt count and its smallest triple error
        // cover both pictures.
        tripleError = outcome.tripleError;
        attempts = outcome.attempts;
    }
    if (_timedOut) {
        d = d.copyWith({.bestTripleError = tripleError, .rsAttempts = attempts});
        return result;
    }
    BitsOutcome outcome = decodeBitsFromGray(grey, width, height, threshold, blobs, triples, tripleError, attempts);
    d = d.copyWith({.threshold = outcome.threshold, .bestTripleError = outcome.tripleError, .rsAttempts = outcome.attempts});
    if (outcome.payload) {
        d.stage = "ok";
        result.payload = std::move(outcome.payload);
    }
    return result;
}

VisualCodeDecoder::BitsOutcome VisualCodeDecoder::decodeBitsFromGray(std::span<const std::uint8_t> grey, int width,
                                                                     int height, int threshold,
                                                                     const std::vector<Blob> &blobs,
                                                                     const std::vector<Triple> &triples,
                                                                     std::optional<double> tripleError, int attempts,
                                                                     bool orderFromSides)
{
    // The outcome starts from the caller's totals, which the readings below add to or lower; with
    // no triples they come back unchanged.
    BitsOutcome outcome{std::nullopt, threshold, tripleError, attempts};
    if (triples.empty()) {
        return outcome;
    }
    const auto primary = codeMarkerPoints();
    const CodePoint fourth = fourthMarkerPoint();
    const std::array<CodePoint, 4> allMarkers{primary[0], primary[1], primary[2], fourth};
    const auto reference = detail::sortedSides({primary[0].u, primary[0].v}, {primary[1].u, primary[1].v},
                                               {primary[2].u, primary[2].v});
    detail::DotSampler sampler(grey, width, height, threshold, _unitPoints);

    // Judges whatever was last sampled into _bits, so a sampling call must come directly before
    // it. Each call counts as an attempt, even when the reading is rejected.
    auto tryBits = [&]() {
        ++outcome.attempts;
        auto payload = _encoder.decodeFromBits(std::span<const std::uint8_t>(_bits));
        // Blank paper reads as all zeros, which is a valid codeword; a reading that lands there says nothing
        // about a code, so it counts as failed.
        const bool blank = payload && std::all_of(payload->begin(), payload->end(), [](std::uint8_t b) { return b == 0; });
        if (payload && payload->size() == kPayloadBytes && !blank && (!_strict || plausiblePayload(*payload))) {
            outcome.payload = std::move(payload);
            return true;
        }
        return false;
    };

    for (const Triple &triple : triples) {
        const double meanSide = (distance(triple[0], triple[1]) + distance(triple[1], triple[2]) +
                                 distance(triple[2], triple[0])) / 3;
        // The sampling radius grows with the code's size in pixels: a mean side of 300 gives 3.6,
        // rounded to 4. The floor of 1 takes over for small codes, such as a mean side of 30,
        // which gives 0.36.
        const int r0 = std::max(1, roundHalfAway(0.012 * meanSide));
        const std::array<std::array<int, 3>, 1> named{detail::orderFromSides(triple)};
        // Each order costs at most eight readings, one through the homography and seven through
        // the affine scales. All six orders thus make up to 48 for a triple, the named order alone
        // up to 8.
        for (const auto &order : orderFromSides ? std::span<const std::array<int, 3>>(named)
                                                : std::span<const std::array<int, 3>>(kOrders)) {
            if (timeIsUp()) {
                return outcome;
            }
            // Puts the blobs in the order of `primary`. Order {1, 2, 0} takes triple[1] for the
            // first primary marker, triple[2] for the second and triple[0] for the third.
            const std::array<Blob, 3> ordered{triple[order[0]], triple[order[1]], triple[order[2]]};
            const auto affine = detail::solveAffine(primary, ordered);
            if (!affine) {
                continue;
            }
            // With the small fourth marker where the affine map expects it, a homography also undoes perspective.
            const double px = affine->a * fourth.u + affine->b * fourth.v + affine->c;
            const double py = affine->d * fourth.u + affine->e * fourth.v + affine->f;
            // The search distance scales with the triple, 60 pixels for a mean side of 200.
            // Without such a blob, or without a homography through the four points, the affine
            // readings below still get their chance.
            if (const auto extra = detail::nearestBlob(blobs, ordered, px, py, 0.3 * meanSide)) {
                const std::array<detail::PixelPoint, 4> points{{{ordered[0].x, ordered[0].y},
                                                                {ordered[1].x, ordered[1].y},
                                                                {ordered[2].x, ordered[2].y},
                                                                {extra->x, extra->y}}};
                if (const auto homography = detail::solveHomography(allMarkers, points)) {
                    sampler.sampleHomography(*homography, r0, _bits);
                    if (tryBits()) {
                        return outcome;
                    }
                }
            }
            for (double scale : kScales) {
                // Polled before every scale as well as every order, so an expired deadline or a
                // lost race is noticed within a reading or two.
                if (timeIsUp()) {
                    return outcome;
                }
                sampler.sampleAffine(*affine, scale, r0, _bits);
                if (tryBits()) {
                    return outcome;
                }
            }
        }
        // Reached only when every order of this triple has failed, so a triple that decodes adds
        // no error of its own. Sorting pairs the sides by rank, whichever marker is which;
        // differences of 0.02, 0.01 and 0.03 give 0.06, and the smallest sum so far is kept.
        const auto sides = detail::sortedSides({triple[0].x, triple[0].y}, {triple[1].x, triple[1].y},
                                               {triple[2].x, triple[2].y});
        double error = 0;
        for (int k = 0; k < 3; ++k) {
            error += std::fabs(sides[k] - reference[k]);
        }
        outcome.tripleError = outcome.tripleError ? std::min(*outcome.tripleError, error) : error;
    }
    return outcome;
}

} // namespace vorn::code

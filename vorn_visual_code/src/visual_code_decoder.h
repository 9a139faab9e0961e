#pragma once
// Reads the 77-byte payload out of a picture of a code: finds the dark round markers, works out which three are
// the primary markers and in which order, maps the code's geometry onto the picture, samples the 808 dots and
// lets Reed-Solomon judge each reading. Many readings are tried in a fixed order; the first that decodes wins.
// Never throws for any picture: failures are reported in the diagnostics.

#include "vorn_visual_code/src/gray_image.h"
#include "vorn_visual_code/src/visual_code_decode_diagnostics.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_sampler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorn::code {

struct VisualCodeDecodeResult {
    std::optional<std::vector<std::uint8_t>> payload; // 77 bytes
    VisualCodeDecodeDiagnostics diagnostics;
};

/// One decoder per thread: it keeps its working buffers between calls.
class VisualCodeDecoder {
public:
    using Clock = std::chrono::steady_clock;

    /// `encoder` must outlive the decoder; `slots` is the layout of buildSlots().
    VisualCodeDecoder(const VisualCodeEncoder &encoder, std::vector<VisualCodeSlot> slots);

    /// An upright picture: the "center" crop then the whole picture, each scaled down to 1400 pixels at most
    /// and tried in four quarter turns. `started` is when the caller began (the elapsed time counts from it).
    VisualCodeDecodeResult decodeImageDetailed(const GrayImage &picture, Clock::time_point started);
    VisualCodeDecodeResult decodeImageDetailed(const GrayImage &picture) { return decodeImageDetailed(picture, Clock::now()); }

    /// One grey picture as it is: markers, triples, a normalised reading, then readings of the picture itself.
    VisualCodeDecodeResult decodeLuminanceDetailed(std::span<const std::uint8_t> grey, int width, int height);

    /// How long one decoding may take in all, the first passes and the further search running side by side; when
    /// it has passed, the decoding gives up with the diagnostics of the reading the first passes were at. 1 s by
    /// default in optimised builds, where pictures the first passes read take a few milliseconds; unoptimised
    /// (checked) builds run many times slower and get a minute.
    void setTimeBudget(std::chrono::milliseconds budget) { _budget = budget; }
    /// Whether the further search runs beside the first passes (on unless set).
    void setFurtherSearch(bool enabled) { _furtherSearch = enabled; }

    /// The search that follows when the first passes read nothing: marker candidates judged within overlapping
    /// windows of several sizes (so that a code filling a small part of the picture passes the area limits),
    /// on the picture's own threshold and on a threshold that follows uneven light. Only plausible marker
    /// triples are read, and a payload must also look like one (see plausiblePayload). Has the whole time
    /// budget from `started`; decodeImageDetailed runs it on a second decoder beside its first passes.
    VisualCodeDecodeResult searchFurther(const GrayImage &picture, Clock::time_point started)
    {
        return searchFurther(picture, started, started + _budget);
    }

    /// The further search's extra check on a decoded payload: a known header byte (format version 1, a kind
    /// 1 to 3) and a reading that needed few corrections.
    bool plausiblePayload(std::span<const std::uint8_t> payload) const;

private:
    /// Runs the first passes until one reads the code, all have run, the deadline passes or the search has read
    /// the code. Returns that reading, or the last one that failed.
    VisualCodeDecodeResult runFirstPasses(const GrayImage &picture, Clock::time_point started);
    VisualCodeDecodeResult searchFurther(const GrayImage &picture, Clock::time_point started,
                                         Clock::time_point deadline);

    /// Steps after the candidates are known: triples, the normalised reading, then the picture's own readings.
    VisualCodeDecodeResult decodeWithCandidates(std::span<const std::uint8_t> grey, int width, int height,
                                                int threshold, const std::vector<detail::Blob> &blobs);

    struct BitsOutcome {
        std::optional<std::vector<std::uint8_t>> payload;
        int threshold = 0;
        std::optional<double> tripleError;
        int attempts = 0;
    };
    /// Tries every triple (found here when none are given) in every order and scale; with `orderFromSides`, only
    /// in the order its side lengths name (the primary markers' three sides all differ).
    BitsOutcome decodeBitsFromGray(std::span<const std::uint8_t> grey, int width, int height, int threshold,
                                   const std::vector<detail::Blob> &blobs, const std::vector<detail::Triple> &triples,
                                   std::optional<double> tripleError, int attempts, bool orderFromSides = false);

    /// What the search found, as the first passes see it: nothing yet, a reading that ends them, or a reading of
    /// a code whose markers the whole picture shows at its own threshold, which waits until they have read the
    /// whole picture as it stands (they meet that code there, and a plain picture then reads the same way
    /// however the two threads are scheduled).
    enum class SearchReading { None, Read, ReadInWholePicture };
    /// What the two decoders of one decoding tell each other.
    struct Race {
        static constexpr int kOver = 1000;
        std::atomic<bool> firstPassesRead{false}; // the search stops
        std::atomic<int> firstPassUnitsDone{0};   // kOver once the first passes have returned
        std::atomic<SearchReading> searchRead{SearchReading::None};
    };
    /// The number of first-pass readings after which they have read the whole picture as it stands.
    static constexpr int kWholePictureUnits = 5; // the centre crop's four turns, then the whole picture

    /// The deadline has passed, or the other side of the race has read the code.
    bool timeIsUp();
    bool overtaken() const;
    /// In the search beside the first passes: waits, when `wholePicture` (the whole picture's own candidates)
    /// holds a code-like triple, until the first passes have read the whole picture.
    void waitWhileFirstPassesMayRead(const std::vector<detail::Blob> &wholePicture);

    const VisualCodeEncoder &_encoder;
#ifdef NDEBUG
    std::chrono::milliseconds _budget{1000};
#else
    std::chrono::milliseconds _budget{60000};
#endif
    bool _furtherSearch = true;
    Clock::time_point _deadline = Clock::time_point::max();
    bool _timedOut = false;
    bool _strict = false; // readings must also pass plausiblePayload
    std::vector<VisualCodeSlot> _slots;
    std::vector<CodePoint> _unitPoints; // (r cos t, r sin t) of each slot
    // Working memory kept between readings and calls: a decoding allocates its large buffers once.
    detail::LabelWorkspace _labels;
    GrayImage _normalized;
    GrayImage _rotated;
    std::vector<std::uint8_t> _bits;
    // The further search's decoder, kept with its buffers; none in that decoder itself.
    std::unique_ptr<VisualCodeDecoder> _searcher;
    Race *_race = nullptr; // during a decoding with the further search beside the first passes
    bool _besideFirstPasses = false; // this is a further search's decoder
    int _firstPassUnitsDone = 0;
};

} // namespace vorn::code

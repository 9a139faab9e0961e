#pragma once
// How far a decoding got: which crop and rotation was analysed last, what the thresholds and marker candidates
// were, and how many readings were tried. Shown as one summary line for diagnosis.

#include <optional>
#include <string>
#include <vector>

namespace vorn::code {

struct VisualCodeDecodeDiagnostics {
    std::string stage = "init"; // init, no_image, blobs, triples, rs_fail, ok
    std::string crop = "full";  // center or full
    int rotationIndex = 0;      // quarter turns
    int imageWidth = 0;
    int imageHeight = 0;
    int threshold = 0;          // Otsu threshold of the analysed picture
    int blobCount = 0;
    std::vector<std::string> blobSummaries; // "a={area} @{x},{y}" of the first six candidates
    int tripleCount = 0;
    std::optional<double> bestTripleError;
    int rsAttempts = 0;
    long long elapsedMs = 0;

    /// Each field is replaced only when given.
    struct Changes {
        std::optional<std::string> stage{};
        std::optional<std::string> crop{};
        std::optional<int> rotationIndex{};
        std::optional<int> imageWidth{};
        std::optional<int> imageHeight{};
        std::optional<int> threshold{};
        std::optional<int> tripleCount{};
        std::optional<std::optional<double>> bestTripleError{};
        std::optional<int> rsAttempts{};
        std::optional<long long> elapsedMs{};
    };
    VisualCodeDecodeDiagnostics copyWith(const Changes &changes) const;

    /// The summary lines: where and when, the stage and counts, the best triangle error when there is one,
    /// and the marker candidates when there are any.
    std::vector<std::string> toLines() const;
    /// The lines joined with " · ".
    std::string summary() const;
};

} // namespace vorn::code

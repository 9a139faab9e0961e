/*
 * Builds the human-readable account of one decoding attempt. copyWith lays a set of optional
 * changes over a copy, so the decoder can fill in details in stages, toLines turns the fields into
 * text, and summary flattens those lines into one. No method here changes the object it is called
 * on.
 */
#include "vorn_visual_code/src/visual_code_decode_diagnostics.h"

#include <charconv>

namespace vorn::code {

namespace {

const char *const kSeparator = " \xC2\xB7 "; // " · "

std::string joined(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

} // namespace

VisualCodeDecodeDiagnostics VisualCodeDecodeDiagnostics::copyWith(const Changes &changes) const
{
    // blobCount and blobSummaries have no counterpart in Changes, so the copy carries them over as
    // they are.
    VisualCodeDecodeDiagnostics d = *this;
    if (changes.stage) d.stage = *changes.stage;
    if (changes.crop) d.crop = *changes.crop;
    if (changes.rotationIndex) d.rotationIndex = *changes.rotationIndex;
    if (changes.imageWidth) d.imageWidth = *changes.imageWidth;
    if (changes.imageHeight) d.imageHeight = *changes.imageHeight;
    if (changes.threshold) d.threshold = *changes.threshold;
    if (changes.tripleCount) d.tripleCount = *changes.tripleCount;
    // This value is itself optional: a given but empty error clears the stored one, while a change
    // that is not given leaves it alone.
    if (changes.bestTripleError) d.bestTripleError = *changes.bestTripleError;
    if (changes.rsAttempts) d.rsAttempts = *changes.rsAttempts;
    if (changes.elapsedMs) d.elapsedMs = *changes.elapsedMs;
    return d;
}

std::vector<std::string> VisualCodeDecodeDiagnostics::toLines() const
{
    const std::string dot = kSeparator;
    std::vector<std::string> lines;
    lines.push_back("Shot #0" + dot + std::to_string(elapsedMs) + "ms" + dot + crop + " rot" +
                    std::to_string(rotationIndex) + dot + std::to_string(imageWidth) + "\xC3\x97" +
                    std::to_string(imageHeight));
    lines.push_back("Stage: " + stage + dot + "Otsu=" + std::to_string(threshold) + dot +
                    "blobs=" + std::to_string(blobCount) + dot + "triples=" + std::to_string(tripleCount) + dot +
                    "RS tries=" + std::to_string(rsAttempts));
    if (bestTripleError) {
        // to_chars, not printf: the application's locale must not turn the point into a comma.
        char buffer[64];
        // Three fixed decimals turn 0.1234 into 0.123. to_chars writes no terminating zero, so the
        // string must be built from the range up to end.ptr.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *bestTripleError, std::chars_format::fixed, 3);
        lines.push_back("Best triangle err: " + std::string(buffer, end.ptr));
    }
    if (!blobSummaries.empty()) {
        lines.push_back("Markers: " + joined(blobSummaries, " | "));
    }
    return lines;
}

// The same separator stands within and between lines, so the result reads as one even list.
std::string VisualCodeDecodeDiagnostics::summary() const { return joined(toLines(), kSeparator); }

} // namespace vorn::code

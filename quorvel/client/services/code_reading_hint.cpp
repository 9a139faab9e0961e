#include "quorvel/client/services/code_reading_hint.h"

namespace quorvel {

QString codeReadingHint(const vorn::code::VisualCodeDecodeDiagnostics &diagnostics)
{
    const std::string &stage = diagnostics.stage;
    if (stage == "no_image") {
        return QStringLiteral("That file is not a picture. Choose a screenshot or photo of the circle.");
    }
    if (stage == "blobs" && diagnostics.blobCount > 0) {
        // One or two round marks stood out, where a whole circle shows four.
        return QStringLiteral("Only part of the circle seems to be in the picture. Keep the whole circle, with its "
                              "round marks, inside the frame.");
    }
    if (stage == "blobs") {
        // No round mark stood out. Marks smaller than a fixed share of the picture are not candidates at all, so
        // a circle that fills only a corner of a large picture ends here.
        return QStringLiteral("If the circle is in the picture, it may be too small there. Crop closer to it or "
                              "take the picture nearer.");
    }
    if (stage == "triples" || (stage == "rs_fail" && diagnostics.tripleCount == 0)) {
        return QStringLiteral("Only part of the circle seems to be in the picture. Keep the whole circle, with its "
                              "round marks, inside the frame.");
    }
    if (stage == "rs_fail") {
        return QStringLiteral("The circle was found but its dots did not read. The picture may be blurred or too "
                              "dark: hold steady in good light.");
    }
    return {};
}

} // namespace quorvel

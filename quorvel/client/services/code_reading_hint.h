#pragma once
// One plain sentence on why a picture did not read, drawn from how far the decoder got. It goes under the
// screens' "No code found" text: a person who knows what went wrong usually gets the second picture right.

#include "vorn_visual_code/src/visual_code_decode_diagnostics.h"

#include <QString>

namespace quorvel {

/// The hint for a reading that found no code; empty when the diagnostics say nothing useful (or the code read).
QString codeReadingHint(const vorn::code::VisualCodeDecodeDiagnostics &diagnostics);

} // namespace quorvel

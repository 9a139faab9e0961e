#pragma once
// Rendering and reading visual codes off the user-interface thread. Each call builds its own encoder, decoder
// and slot list on a worker and copies its result back: nothing is shared between calls.

#include "vorn_visual_code/src/visual_code_decode_diagnostics.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

/// What reading a picture gave: the payload when a code was found, and a one-line account of how far it got.
struct VisualCodeReading {
    std::optional<QByteArray> payload; // 77 bytes
    QString summary;                   // the diagnostics' lines joined with " · "
    vorn::code::VisualCodeDecodeDiagnostics diagnostics; // the same account, as values (for a hint to the user)
};

namespace blocking {
/// The 720 x 720 PNG picture of the 77-byte payload. InvalidArgument "Blob must be 77 bytes, got {length}".
QByteArray renderVisualCode(const QByteArray &payload);
/// Never throws for any bytes: a file that is no picture, or a picture without a code, gives no payload.
VisualCodeReading decodeVisualCodeDetailed(const QByteArray &picture);
} // namespace blocking

/// Renders on a worker thread.
QCoro::Task<QByteArray> renderVisualCode(QByteArray payload);
/// Reads a picture file's bytes on a worker thread.
QCoro::Task<VisualCodeReading> decodeVisualCodeDetailed(QByteArray picture);
/// The payload only; nothing when the picture holds no readable code.
QCoro::Task<std::optional<QByteArray>> decodeVisualCode(QByteArray picture);

} // namespace quorvel

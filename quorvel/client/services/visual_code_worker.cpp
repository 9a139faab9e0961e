/*
 * Adapts the visual code library to Qt types in two layers. The functions in blocking do the whole
 * job on the calling thread; the functions of the same names outside it move their argument into a
 * lambda and run the blocking one through onWorker.
 */
#include "quorvel/client/services/visual_code_worker.h"

#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/errors.h"
#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"

#include <span>
#include <stdexcept>

namespace quorvel {

namespace blocking {

QByteArray renderVisualCode(const QByteArray &payload)
{
    const vorn::code::VisualCodeEncoder encoder;
    std::vector<bool> bits;
    try {
        // The span only views the payload's bytes, so the payload must stay unchanged until
        // encodeToBits returns.
        bits = encoder.encodeToBits(std::span(reinterpret_cast<const std::uint8_t *>(payload.constData()),
                                              static_cast<std::size_t>(payload.size())));
    } catch (const std::invalid_argument &error) {
        // Only this exception type is translated, with its text kept; others pass through as they
        // are.
        throw InvalidArgument(QString::fromUtf8(error.what()));
    }
    return vorn::code::rasterPng(bits);
}

VisualCodeReading decodeVisualCodeDetailed(const QByteArray &picture)
{
    const vorn::code::VisualCodeEncoder encoder;
    vorn::code::VisualCodeDecoder decoder(encoder, vorn::code::buildSlots());
    const auto result = vorn::code::decodeDetailed(decoder, picture);
    VisualCodeReading reading;
    if (result.payload) {
        // This constructor copies the bytes, which is needed because result ends with this
        // function.
        reading.payload = QByteArray(reinterpret_cast<const char *>(result.payload->data()),
                                     static_cast<qsizetype>(result.payload->size()));
    }
    // Filled in with or without a payload, so a failed reading can still be explained.
    reading.summary = QString::fromStdString(result.diagnostics.summary());
    reading.diagnostics = result.diagnostics;
    return reading;
}

} // namespace blocking

// These hand the worker's task straight back rather than awaiting it in a coroutine of their own: the arguments
// are moved into the work at once, and no temporary lives across a suspension.
QCoro::Task<QByteArray> renderVisualCode(QByteArray payload)
{
    return onWorker([payload = std::move(payload)] { return blocking::renderVisualCode(payload); });
}

QCoro::Task<VisualCodeReading> decodeVisualCodeDetailed(QByteArray picture)
{
    return onWorker([picture = std::move(picture)] { return blocking::decodeVisualCodeDetailed(picture); });
}

QCoro::Task<std::optional<QByteArray>> decodeVisualCode(QByteArray picture)
{
    // The unqualified name picks the worker version, not the blocking one. Only the payload is
    // passed on; summary and diagnostics are dropped.
    auto reading = decodeVisualCodeDetailed(std::move(picture));
    VisualCodeReading result = co_await std::move(reading);
    co_return std::move(result.payload);
}

} // namespace quorvel

/*
 * Converts a payload to the bit sequence the dots carry and back. Encoding runs the payload
 * through the Reed-Solomon codec and unpacks the codeword's bytes; both decoding overloads share
 * one template that packs bits into bytes again before the codec corrects them, so the two
 * directions have to agree on the bit order.
 */
#include "vorn_visual_code/src/visual_code_encoder.h"

#include "vorn_visual_code/src/visual_code_format.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vorn::code {

namespace {

template <typename Bits>
std::optional<std::vector<std::uint8_t>> decodePacked(const ReedSolomon &codec, const Bits &bits)
{
    if (bits.size() < kDataBits) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kCodewordBytes> codeword{};
    for (std::size_t b = 0; b < kCodewordBytes; ++b) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            // Earlier bits move up, so 1,0,0,0,0,0,0,1 becomes 0x81, the reverse of the push order
            // in encodeToBits.
            value = (value << 1) | (bits[8 * b + k] ? 1u : 0u);
        }
        codeword[b] = static_cast<std::uint8_t>(value);
    }
    auto payload = codec.decode(codeword);
    // A result of another length counts as a failure, so callers get exactly kPayloadBytes bytes
    // or nothing.
    if (!payload || payload->size() != kPayloadBytes) {
        return std::nullopt;
    }
    return payload;
}

} // namespace

std::vector<bool> VisualCodeEncoder::encodeToBits(std::span<const std::uint8_t> payload) const
{
    if (payload.size() != kPayloadBytes) {
        throw std::invalid_argument("Blob must be " + std::to_string(kPayloadBytes) + " bytes, got " +
                                    std::to_string(payload.size()));
    }
    const auto codeword = _codec.encode(payload);
    std::vector<bool> bits;
    bits.reserve(kDataBits);
    for (std::uint8_t byte : codeword) {
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back(((byte >> bit) & 1) != 0);
        }
    }
    return bits;
}

std::optional<std::vector<std::uint8_t>> VisualCodeEncoder::decodeFromBits(const std::vector<bool> &bits) const
{
    return decodePacked(_codec, bits);
}

std::optional<std::vector<std::uint8_t>> VisualCodeEncoder::decodeFromBits(std::span<const std::uint8_t> bits) const
{
    return decodePacked(_codec, bits);
}

} // namespace vorn::code

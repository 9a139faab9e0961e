#pragma once
// Payload <-> the 808 bits laid on the code's slots: Reed-Solomon codeword, each byte most significant bit first.

#include "vorn_visual_code/src/reed_solomon.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::code {

class VisualCodeEncoder {
public:
    /// Builds the codec's tables once for this encoder.
    VisualCodeEncoder() = default;

    /// The 808 bits of the 77-byte payload.
    /// Throws std::invalid_argument "Blob must be 77 bytes, got {length}" for any other length.
    std::vector<bool> encodeToBits(std::span<const std::uint8_t> payload) const;

    /// The 77-byte payload read back from the first 808 bits, or nothing when fewer are given or the
    /// codeword cannot be corrected. Never throws.
    std::optional<std::vector<std::uint8_t>> decodeFromBits(const std::vector<bool> &bits) const;
    /// The same over a byte per bit (non-zero is 1), for readers that keep their bits in a reused buffer.
    std::optional<std::vector<std::uint8_t>> decodeFromBits(std::span<const std::uint8_t> bits) const;

    const ReedSolomon &codec() const { return _codec; }

private:
    ReedSolomon _codec;
};

} // namespace vorn::code

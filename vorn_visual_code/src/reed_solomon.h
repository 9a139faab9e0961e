#pragma once
// Systematic Reed-Solomon over GF(2^8) (polynomial 0x11D, generator 2, first root alpha^0) with 24 parity bytes.
// Decoding corrects up to 12 wrong bytes anywhere in the codeword (Berlekamp-Massey, Chien search, Forney), no erasures.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::code {

class ReedSolomon {
public:
    static constexpr int kParitySymbols = 24;
    static constexpr int kMaxCodewordBytes = 255;

    /// Builds the field tables and the generator polynomial.
    ReedSolomon();

    /// The message unchanged followed by 24 parity bytes.
    /// Throws std::invalid_argument when the message is longer than 231 bytes.
    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> message) const;

    /// The corrected message (the codeword's first n - 24 bytes), or nothing when it cannot be corrected.
    /// Never throws: any input, of any length, is an ordinary result.
    std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> codeword) const;

    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const;
    std::uint8_t div(std::uint8_t a, std::uint8_t b) const;
    std::uint8_t inv(std::uint8_t a) const;
    /// alpha^power, for any integer power.
    std::uint8_t alphaPow(int power) const;

private:
    using Poly = std::vector<std::uint8_t>; // highest-degree coefficient first

    std::uint8_t evaluate(const Poly &poly, std::uint8_t x) const;
    std::uint8_t evaluate(std::span<const std::uint8_t> poly, std::uint8_t x) const;
    Poly multiply(const Poly &p, const Poly &q) const;
    Poly scale(const Poly &p, std::uint8_t factor) const;
    static Poly add(const Poly &p, const Poly &q);
    /// S[0] = 0, S[i + 1] = codeword(alpha^i); true when any is non-zero.
    bool syndromes(std::span<const std::uint8_t> codeword, std::array<std::uint8_t, kParitySymbols + 1> &out) const;
    Poly errorLocator(const std::array<std::uint8_t, kParitySymbols + 1> &syndromes) const;
    std::optional<std::vector<int>> findErrors(const Poly &locator, int length) const;
    bool correctErrata(std::vector<std::uint8_t> &codeword, const std::array<std::uint8_t, kParitySymbols + 1> &syndromes,
                       const std::vector<int> &positions) const;

    std::array<std::uint8_t, 512> _exp{};
    std::array<std::uint8_t, 256> _log{};
    Poly _generator;
};

} // namespace vorn::code

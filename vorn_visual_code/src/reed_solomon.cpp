/*
 * Adds parity bytes to a message and repairs damaged codewords with Reed-Solomon arithmetic over
 * the 256-element field. The constructor fills the log and power tables and then the generator
 * polynomial; the other methods only read them. Decoding passes syndromes to a locator polynomial,
 * its roots to byte positions, and those to correction values, giving up with nullopt when a stage
 * does not add up. Polynomials are stored highest power first, except where a reversed copy is
 * made.
 */
#include "vorn_visual_code/src/reed_solomon.h"

#include <algorithm>
#include <stdexcept>

namespace vorn::code {

namespace {
constexpr unsigned kPrimitivePolynomial = 0x11D;
}

ReedSolomon::ReedSolomon()
{
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        _exp[i] = static_cast<std::uint8_t>(x);
        _log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        // Bit 8 has left the byte, and the XOR folds it back: 128 doubles to 0x100, which becomes
        // 0x1D, so _exp[8] = 29 and _log[29] = 8.
        if (x & 0x100) {
            x ^= kPrimitivePolynomial;
        }
    }
    // The powers repeat with period 255. The second copy lets mul add two logs, at most 254 + 254
    // = 508, without a modulo.
    for (int i = 255; i < 512; ++i) {
        _exp[i] = _exp[i - 255];
    }
    // The product of (x + alpha^i) for each parity symbol. Every factor starts with 1, so
    // _generator[0] stays 1, which encode relies on.
    _generator = {1};
    for (int i = 0; i < kParitySymbols; ++i) {
        _generator = multiply(_generator, {1, alphaPow(i)});
    }
}

std::uint8_t ReedSolomon::mul(std::uint8_t a, std::uint8_t b) const
{
    // Zero is no power of alpha and has no log, so it must be handled before the tables.
    if (a == 0 || b == 0) {
        return 0;
    }
    return _exp[_log[a] + _log[b]];
}

std::uint8_t ReedSolomon::div(std::uint8_t a, std::uint8_t b) const
{
    if (a == 0) {
        return 0;
    }
    // Division by zero has no meaning; callers rule it out, and 0 keeps a bad call harmless.
    if (b == 0) {
        return 0;
    }
    // Adding 255 keeps the index from going negative: logs 10 and 20 give -10 + 255 = 245.
    return _exp[(_log[a] - _log[b] + 255) % 255];
}

// Needs a non-zero argument; for 1 the index is 255, which the repeated part of the table maps
// back to 1.
std::uint8_t ReedSolomon::inv(std::uint8_t a) const { return _exp[255 - _log[a]]; }

std::uint8_t ReedSolomon::alphaPow(int power) const
{
    // _log[2] is 1, so this reduces the exponent itself; the second modulo brings negative powers
    // into range, -1 becoming 254.
    return _exp[((power * _log[2]) % 255 + 255) % 255];
}

std::uint8_t ReedSolomon::evaluate(std::span<const std::uint8_t> poly, std::uint8_t x) const
{
    if (poly.empty()) {
        return 0;
    }
    // Horner's scheme, starting from the highest coefficient; XOR is the field's addition.
    std::uint8_t y = poly[0];
    for (std::size_t i = 1; i < poly.size(); ++i) {
        y = mul(y, x) ^ poly[i];
    }
    return y;
}

std::uint8_t ReedSolomon::evaluate(const Poly &poly, std::uint8_t x) const
{
    return evaluate(std::span<const std::uint8_t>(poly), x);
}

ReedSolomon::Poly ReedSolomon::multiply(const Poly &p, const Poly &q) const
{
    if (p.empty() || q.empty()) {
        return {};
    }
    Poly r(p.size() + q.size() - 1, 0);
    for (std::size_t j = 0; j < q.size(); ++j) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            r[i + j] ^= mul(p[i], q[j]);
        }
    }
    return r;
}

ReedSolomon::Poly ReedSolomon::scale(const Poly &p, std::uint8_t factor) const
{
    Poly r(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        r[i] = mul(p[i], factor);
    }
    return r;
}

// Aligns both at the constant term, the last element: {1, 2} + {5} is {1, 7}. Leading zeros may
// remain in the sum.
ReedSolomon::Poly ReedSolomon::add(const Poly &p, const Poly &q)
{
    Poly r(std::max(p.size(), q.size()), 0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        r[i + r.size() - p.size()] = p[i];
    }
    for (std::size_t i = 0; i < q.size(); ++i) {
        r[i + r.size() - q.size()] ^= q[i];
    }
    return r;
}

std::vector<std::uint8_t> ReedSolomon::encode(std::span<const std::uint8_t> message) const
{
    if (message.size() + kParitySymbols > kMaxCodewordBytes) {
        throw std::invalid_argument("Reed-Solomon message too long");
    }
    const std::size_t k = message.size();
    std::vector<std::uint8_t> out(k + kParitySymbols, 0);
    for (std::size_t i = 0; i < k; ++i) {
        out[i] = message[i];
    }
    // Long division by the generator, in place. The remainder gathers in the last kParitySymbols
    // bytes. Starting at t = 1 leaves out[j] as it is, since the leading 1 would merely cancel it.
    for (std::size_t j = 0; j < k; ++j) {
        const std::uint8_t c = out[j];
        if (c == 0) {
            continue;
        }
        for (int t = 1; t <= kParitySymbols; ++t) {
            out[j + t] ^= mul(_generator[t], c);
        }
    }
    // The division has altered the message bytes, so they are written again in front of the
    // parity.
    for (std::size_t i = 0; i < k; ++i) {
        out[i] = message[i];
    }
    return out;
}

// Evaluates the word at the generator's roots, where an intact codeword gives zero; returns true
// if damage shows. Syndrome i sits at out[i + 1], and the zero in out[0] acts as an extra constant
// term that correctErrata accounts for.
bool ReedSolomon::syndromes(std::span<const std::uint8_t> codeword,
                            std::array<std::uint8_t, kParitySymbols + 1> &out) const
{
    out[0] = 0;
    bool any = false;
    for (int i = 0; i < kParitySymbols; ++i) {
        out[i + 1] = evaluate(codeword, alphaPow(i));
        any = any || out[i + 1] != 0;
    }
    return any;
}

// Berlekamp-Massey: delta is how far the current locator fails to predict the next syndrome, and a
// non-zero delta adds a multiple of the older, shifted locator.
ReedSolomon::Poly ReedSolomon::errorLocator(const std::array<std::uint8_t, kParitySymbols + 1> &s) const
{
    Poly errLoc{1};
    Poly oldLoc{1};
    for (int i = 0; i < kParitySymbols; ++i) {
        const int k = i + 1;
        std::uint8_t delta = s[k];
        for (std::size_t j = 1; j < errLoc.size(); ++j) {
            delta ^= mul(errLoc[errLoc.size() - 1 - j], s[k - j]);
        }
        oldLoc.push_back(0);
        if (delta != 0) {
            if (oldLoc.size() > errLoc.size()) {
                // The longer polynomial takes over. As oldLoc becomes errLoc / delta, the addition
                // below restores exactly the former errLoc, so both branches make the same update.
                Poly newLoc = scale(oldLoc, delta);
                oldLoc = scale(errLoc, inv(delta));
                errLoc = std::move(newLoc);
            }
            errLoc = add(errLoc, scale(oldLoc, delta));
        }
    }
    // With leading zeros gone, size() - 1 is the degree, which decode and findErrors take as the
    // number of errors.
    const auto first = std::find_if(errLoc.begin(), errLoc.end(), [](std::uint8_t c) { return c != 0; });
    errLoc.erase(errLoc.begin(), first);
    return errLoc;
}

std::optional<std::vector<int>> ReedSolomon::findErrors(const Poly &locator, int length) const
{
    const Poly reversed(locator.rbegin(), locator.rend());
    const std::size_t expected = locator.size() - 1;
    std::vector<int> positions;
    for (int i = 0; i < length; ++i) {
        if (evaluate(reversed, alphaPow(i)) == 0) {
            // Root alpha^i belongs to the coefficient of x^i, and the first byte has the highest
            // power: for length 20, i = 0 means index 19.
            positions.push_back(length - 1 - i);
            if (positions.size() > expected) {
                return std::nullopt;
            }
        }
    }
    // Too few roots within the length means the locator does not describe a set of bytes in this
    // word.
    if (positions.size() != expected) {
        return std::nullopt;
    }
    return positions;
}

bool ReedSolomon::correctErrata(std::vector<std::uint8_t> &codeword,
                                const std::array<std::uint8_t, kParitySymbols + 1> &s,
                                const std::vector<int> &positions) const
{
    const int n = static_cast<int>(codeword.size());
    std::vector<int> coefPos;
    coefPos.reserve(positions.size());
    for (int p : positions) {
        coefPos.push_back(n - 1 - p);
    }
    Poly locator{1};
    for (int p : coefPos) {
        // Rebuilds the locator from the positions as a product of (alpha^p x + 1).
        locator = multiply(locator, {alphaPow(p), 1});
    }
    const Poly reversedSyndromes(s.rbegin(), s.rend());
    Poly evaluator = multiply(reversedSyndromes, locator);
    // Keeps just the lowest locator.size() coefficients, the remainder modulo that power of x.
    if (evaluator.size() > locator.size()) {
        evaluator.erase(evaluator.begin(), evaluator.end() - static_cast<std::ptrdiff_t>(locator.size()));
    }

    std::vector<std::uint8_t> x;
    x.reserve(coefPos.size());
    for (int p : coefPos) {
        x.push_back(alphaPow(p));
    }
    for (std::size_t k = 0; k < x.size(); ++k) {
        const std::uint8_t xInv = inv(x[k]);
        std::uint8_t denominator = 1;
        for (std::size_t l = 0; l < x.size(); ++l) {
            if (l != k) {
                denominator = mul(denominator, static_cast<std::uint8_t>(1 ^ mul(xInv, x[l])));
            }
        }
        // A factor is zero exactly when two positions share the same alpha power, so positions
        // must be distinct.
        if (denominator == 0) {
            return false;
        }
        // Forney's formula; the factor x[k] cancels the extra power of x that the leading zero in
        // s brought into the evaluator.
        const std::uint8_t y = mul(x[k], evaluate(evaluator, xInv));
        codeword[positions[k]] ^= div(y, denominator);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ReedSolomon::decode(std::span<const std::uint8_t> codeword) const
{
    if (codeword.size() <= static_cast<std::size_t>(kParitySymbols) || codeword.size() > kMaxCodewordBytes) {
        return std::nullopt;
    }
    const auto messageLength = static_cast<std::ptrdiff_t>(codeword.size() - kParitySymbols);
    std::array<std::uint8_t, kParitySymbols + 1> s{};
    if (!syndromes(codeword, s)) {
        return std::vector<std::uint8_t>(codeword.begin(), codeword.begin() + messageLength);
    }
    const Poly locator = errorLocator(s);
    // Each error costs two parity symbols: with 10 of them, five errors would pass and six fail.
    if (locator.empty() || 2 * (static_cast<int>(locator.size()) - 1) > kParitySymbols) {
        return std::nullopt;
    }
    const auto positions = findErrors(locator, static_cast<int>(codeword.size()));
    if (!positions) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> corrected(codeword.begin(), codeword.end());
    if (!correctErrata(corrected, s, *positions)) {
        return std::nullopt;
    }
    // Too much damage can still yield a plausible locator, so the result is accepted only if its
    // syndromes all vanish.
    if (syndromes(corrected, s)) {
        return std::nullopt;
    }
    corrected.resize(static_cast<std::size_t>(messageLength));
    return corrected;
}

} // namespace vorn::code

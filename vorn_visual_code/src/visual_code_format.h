#pragma once
// The geometry of the circular code: where each data dot sits, the order bits are laid on the dots, and the
// orientation markers. Encoder and decoder both compute it from these rules; nothing of it travels with a code.
//
// Code coordinates: (u, v) in units of the code's scale radius R, centre at the origin, u to the right, v upwards;
// angles in radians counter-clockwise from +u. In a picture with centre (cx, cy) and scale R pixels, the point at
// radius r and angle t lies at x = cx + R*r*cos t, y = cy - R*r*sin t.

#include <array>
#include <cstddef>
#include <vector>

namespace vorn::code {

/// One data dot position.
struct VisualCodeSlot {
    double radius = 0; // in units of R
    double angle = 0;  // radians
};

/// A code point in code coordinates.
struct CodePoint {
    double u = 0;
    double v = 0;
};

/// Where and how large a marker disc is drawn.
struct MarkerDrawSpec {
    double angle;      // radians
    double radius;     // in units of R
    double sizeFactor; // scales the marker disc
};

inline constexpr std::size_t kPayloadBytes = 77;
inline constexpr std::size_t kParityBytes = 24;
inline constexpr std::size_t kCodewordBytes = kPayloadBytes + kParityBytes; // 101
inline constexpr std::size_t kDataBits = kCodewordBytes * 8;                 // 808
inline constexpr std::size_t kSlotCount = 899;
inline constexpr double kMarkerRadius = 0.84;
inline constexpr double kTwoPi = 6.283185307179586;

/// All 899 slots, ring by ring from the inside, each ring by increasing angle. Slot i carries codeword bit i
/// (bit 7 - i % 8 of byte i / 8) for i < 808; the rest carry nothing.
std::vector<VisualCodeSlot> buildSlots();

/// The three primary marker angles, in the order 90, 10, 254 degrees.
std::array<double, 3> markerAnglesRad();
/// The fourth, smaller marker's angle (182 degrees).
double fourthMarkerAngleRad();
/// The primary marker centres in code coordinates, in the order of markerAnglesRad().
std::array<CodePoint, 3> codeMarkerPoints();
/// The fourth marker's centre in code coordinates.
CodePoint fourthMarkerPoint();
/// The four markers as drawn: 90 (largest), 10, 254, 182 (smallest) degrees.
std::array<MarkerDrawSpec, 4> allMarkerDrawSpecs();
/// True when `angle` lies strictly within 10 degrees of one of the four marker angles.
bool nearMarker(double angle);

} // namespace vorn::code

#include "vorn_visual_code/src/visual_code_format.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn::code {

namespace {

double degrees(double deg) { return deg * std::numbers::pi / 180.0; }

// The last ring accumulates to 0.9500000000000004; the billionth of slack keeps it.
constexpr double kOuterRadiusLimit = 0.9500000009999999;
constexpr double kRingStep = 0.05;
constexpr double kFirstRingRadius = 0.4;
// Rings from here outwards pass the markers and leave out the slots next to them.
constexpr double kMarkerRingRadius = 0.74;
constexpr double kNearMarkerLimit = 0.17453292519943295; // 10 degrees

} // namespace

std::array<double, 3> markerAnglesRad() { return {degrees(90), degrees(10), degrees(254)}; }

double fourthMarkerAngleRad() { return degrees(182); }

std::array<CodePoint, 3> codeMarkerPoints()
{
    std::array<CodePoint, 3> points;
    const auto angles = markerAnglesRad();
    for (std::size_t i = 0; i < angles.size(); ++i) {
        points[i] = {kMarkerRadius * std::cos(angles[i]), kMarkerRadius * std::sin(angles[i])};
    }
    return points;
}

CodePoint fourthMarkerPoint()
{
    const double angle = fourthMarkerAngleRad();
    return {kMarkerRadius * std::cos(angle), kMarkerRadius * std::sin(angle)};
}

std::array<MarkerDrawSpec, 4> allMarkerDrawSpecs()
{
    return {{{degrees(90), kMarkerRadius, 1.34},
             {degrees(10), kMarkerRadius, 1.0},
             {degrees(254), kMarkerRadius, 1.0},
             {degrees(182), kMarkerRadius, 0.85}}};
}

bool nearMarker(double angle)
{
    const auto primary = markerAnglesRad();
    const std::array<double, 4> markers{primary[0], primary[1], primary[2], fourthMarkerAngleRad()};
    for (double marker : markers) {
        double d = std::fmod(std::fabs(angle - marker), kTwoPi);
        if (d > std::numbers::pi) {
            d = kTwoPi - d;
        }
        if (d < kNearMarkerLimit) {
            return true;
        }
    }
    return false;
}

std::vector<VisualCodeSlot> buildSlots()
{
    std::vector<VisualCodeSlot> slots;
    slots.reserve(kSlotCount);
    // The radii are accumulated, not computed from the ring index: both sides must place dots at the same doubles.
    for (double r = kFirstRingRadius; r <= kOuterRadiusLimit; r += kRingStep) {
        const int n = std::max(8, static_cast<int>(std::round(r * kTwoPi / kRingStep)));
        const bool skipNearMarkers = r >= kMarkerRingRadius;
        for (int j = 0; j < n; ++j) {
            const double angle = (j * kTwoPi) / n;
            if (skipNearMarkers && nearMarker(angle)) {
                continue;
            }
            slots.push_back({r, angle});
        }
    }
    return slots;
}

} // namespace vorn::code

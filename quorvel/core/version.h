/*
 * Holds the version as two separate literals that must change together.
 */
#pragma once

namespace quorvel {

inline constexpr char kAppVersion[] = "1.1.2";
inline constexpr char kAppVersionLabel[] = "v1.1.2-260906";

} // namespace quorvel

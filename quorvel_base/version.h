#pragma once
// The running build's version. Both come from the project's version in the top CMakeLists.txt.

#include "quorvel_base/build_version.h"

namespace quorvel {

/// The installed version; its build number is the installed build number.
inline constexpr char kAppVersion[] = QUORVEL_APP_VERSION;
/// The version as shown to users.
inline constexpr char kAppVersionLabel[] = QUORVEL_APP_VERSION_LABEL;

} // namespace quorvel

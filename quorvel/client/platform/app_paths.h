#pragma once
// The folders the program keeps its own files in.

#include <QString>

namespace quorvel {

/// The application's support folder (for example ~/.local/share/<application> on Linux). It may not exist yet.
QString appSupportDir();

} // namespace quorvel

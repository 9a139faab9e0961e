#pragma once
// The window icon: the launcher icon's pictures from 16 to 128 px, the sizes window systems show in title bars and
// switchers (docks take the installed launcher icon). One full-size picture cost megabytes for the program's life.

#include <QIcon>

namespace quorvel {

/// The icon set on the application's windows.
QIcon windowIcon();

} // namespace quorvel

#pragma once

#include <QString>

namespace quorvel {

/// A byte count as text: "512 B", "1.5 KB", "10 KB", "3.2 MB", up to "TB". One decimal below 10, none above.
QString formatBytes(qint64 bytes);

} // namespace quorvel

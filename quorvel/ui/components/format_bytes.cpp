/*
 * Scales a byte count down by 1024 until it fits its unit, then picks the decimals.
 */
#include "quorvel/ui/components/format_bytes.h"

#include <array>

namespace quorvel {

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static constexpr std::array<const char *, 4> kUnits{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TB stays as it is.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // 1536 bytes give "1.5 KB", 10240 give "10 KB".
    const int decimals = value < 10.0 ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1StringView(kUnits[unit]);
}

} // namespace quorvel

#pragma once
// Dates as the locale writes them, from ICU skeletons: "Hm" (09:41), "E" (Tue), "MMMd" (Mar 4), "yMMMd" (Mar 4, 2025).

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quorvel {

/// `when` in local time, formatted by the locale's best pattern for `skeleton`. The C locale counts as en_US, the
/// program's one supported locale. Patterns are built once per locale and skeleton. An invalid date gives "".
QString formatSkeleton(const QDateTime &when, const QString &skeleton, const QLocale &locale = QLocale());

} // namespace quorvel

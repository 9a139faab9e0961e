#pragma once
// Dates written the way the user's locale writes a pattern skeleton ("yMMMd", "Hm", ...), through ICU.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quorvel {

/// `when` (in local time) in the best pattern the locale has for `skeleton`.
QString formatDateBySkeleton(const QDateTime &when, const QString &skeleton, const QLocale &locale = QLocale());

/// The full date and 24-hour time of a message: "yMMMd" and "Hm" joined by a space ("Mar 4, 2025 09:41").
QString formatMessageDate(const QDateTime &when, const QLocale &locale = QLocale());

} // namespace quorvel

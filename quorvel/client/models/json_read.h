#pragma once
// The one set of rules for reading the service's JSON: absent and null mean "use the default", a member of another
// type than expected is either ignored (lenient readers) or refused with a FormatError (strict readers), and numbers
// become integers by truncation, saturating instead of overflowing.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::json {

/// Absent or null.
bool isMissing(const QJsonValue &value);

/// A JSON number as a 64-bit integer: truncated toward zero; NaN gives 0; out-of-range values saturate.
qint64 truncatedInteger(const QJsonValue &value);

/// The member as an integer when it is a number, else `fallback`.
qint64 integerOr(const QJsonObject &json, QLatin1StringView key, qint64 fallback = 0);
/// The member when it is a string, else `fallback`.
QString textOr(const QJsonObject &json, QLatin1StringView key, const QString &fallback = {});
/// The member when it is a string, else nothing.
std::optional<QString> optionalText(const QJsonObject &json, QLatin1StringView key);
/// The member when it is a non-empty string, else `fallback`.
std::optional<QString> nonEmptyTextOr(const QJsonObject &json, QLatin1StringView key, std::optional<QString> fallback);
/// True only for the literal `true`.
bool literalTrue(const QJsonObject &json, QLatin1StringView key);

/// FormatError "{owner}: "{key}" must be {expected}".
[[noreturn]] void wrongType(const char *owner, QLatin1StringView key, const char *expected);

/// The member as text; empty when missing; FormatError when it holds another type.
QString strictText(const QJsonObject &json, QLatin1StringView key, const char *owner);
/// The member as an object; empty when missing; FormatError when it holds another type.
QJsonObject objectOrEmpty(const QJsonObject &json, QLatin1StringView key, const char *owner);
/// The member as an array; empty when missing; FormatError when it holds another type.
QJsonArray arrayOrEmpty(const QJsonObject &json, QLatin1StringView key, const char *owner);
/// The member as a list of strings; empty when missing; FormatError when it or an element holds another type.
QStringList stringList(const QJsonObject &json, QLatin1StringView key, const char *owner);

} // namespace quorvel::json

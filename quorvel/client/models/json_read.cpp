/*
 * Turns the members of a parsed JSON object into integers, texts, lists and nested objects,
 * without keeping any state. QJsonObject::value() gives an undefined value for an absent key, so
 * one type check in the lenient readers covers absent, null and wrongly typed members alike. The
 * strict readers ask isMissing() first and hand a remaining mismatch to wrongType(), which throws.
 * Strings read from JSON leave through textOf(), numbers through truncatedInteger().
 */
#include "quorvel/client/models/json_read.h"

#include "quorvel/mail_format/pattern_text.h"
#include "quorvel_crypto/src/errors.h"

#include <cmath>
#include <limits>

namespace quorvel::json {

namespace {
// JSON may escape a lone surrogate ("\ud800"); the text goes on to regular expressions (search, previews, links),
// which match nothing in a text holding one, so it reads as U+FFFD.
QString textOf(const QJsonValue &value)
{
    return pattern_text::withoutLoneSurrogates(value.toString());
}
} // namespace

bool isMissing(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

qint64 truncatedInteger(const QJsonValue &value)
{
    // toInteger() gives this sentinel back for a number that is not whole or does not fit, so 2.9
    // goes on to the double path and becomes 2. A real minimum qint64 equals the sentinel and
    // takes that path too, where the lower bound returns the same number.
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(kNotWhole);
    if (exact != kNotWhole) {
        return exact;
    }
    const double number = value.toDouble();
    if (std::isnan(number)) {
        return 0;
    }
    // As a double this literal rounds to 2^63, one above the largest qint64, so equality must
    // saturate too. Casting a double outside the range is undefined behaviour, hence both bounds
    // come before the cast.
    if (number >= 9223372036854775807.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (number <= -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(number);
}

qint64 integerOr(const QJsonObject &json, QLatin1StringView key, qint64 fallback)
{
    const QJsonValue value = json.value(key);
    return value.isDouble() ? truncatedInteger(value) : fallback;
}

QString textOr(const QJsonObject &json, QLatin1StringView key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? textOf(value) : fallback;
}

std::optional<QString> optionalText(const QJsonObject &json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    if (value.isString()) {
        return textOf(value);
    }
    return std::nullopt;
}

std::optional<QString> nonEmptyTextOr(const QJsonObject &json, QLatin1StringView key, std::optional<QString> fallback)
{
    auto value = optionalText(json, key);
    return value && !value->isEmpty() ? value : fallback;
}

bool literalTrue(const QJsonObject &json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    return value.isBool() && value.toBool();
}

void wrongType(const char *owner, QLatin1StringView key, const char *expected)
{
    throw FormatError(QStringLiteral("%1: \"%2\" must be %3")
                          .arg(QLatin1StringView(owner), key, QLatin1StringView(expected)));
}

QString strictText(const QJsonObject &json, QLatin1StringView key, const char *owner)
{
    const QJsonValue value = json.value(key);
    if (isMissing(value)) {
        return {};
    }
    if (!value.isString()) {
        wrongType(owner, key, "text");
    }
    return textOf(value);
}

QJsonObject objectOrEmpty(const QJsonObject &json, QLatin1StringView key, const char *owner)
{
    const QJsonValue value = json.value(key);
    if (isMissing(value)) {
        return {};
    }
    if (!value.isObject()) {
        wrongType(owner, key, "an object");
    }
    return value.toObject();
}

QJsonArray arrayOrEmpty(const QJsonObject &json, QLatin1StringView key, const char *owner)
{
    const QJsonValue value = json.value(key);
    if (isMissing(value)) {
        return {};
    }
    if (!value.isArray()) {
        wrongType(owner, key, "an array");
    }
    return value.toArray();
}

QStringList stringList(const QJsonObject &json, QLatin1StringView key, const char *owner)
{
    QStringList out;
    // A null element is refused like any other non-string, though a null member reads as an empty
    // list. One bad element discards the strings already collected.
    for (const QJsonValue &element : arrayOrEmpty(json, key, owner)) {
        if (!element.isString()) {
            wrongType(owner, key, "a list of strings");
        }
        out.append(textOf(element));
    }
    return out;
}

} // namespace quorvel::json

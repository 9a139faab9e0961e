/*
 * Formats dates by asking ICU for the locale's best pattern for a skeleton. When ICU fails, Qt's
 * short format is used and the skeleton is ignored.
 */
#include "quorvel/core/date_skeletons.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorvel {

namespace {

// Both libraries store UTF-16, so the units are copied as they are, with the length counted in
// units.
icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString formatDateBySkeleton(const QDateTime &when, const QString &skeleton, const QLocale &locale)
{
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status) || !generator) {
        return locale.toString(when, QLocale::ShortFormat);
    }
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    // ICU calls do nothing once the status holds a failure, so one check covers both steps above.
    if (U_FAILURE(status)) {
        return locale.toString(when, QLocale::ShortFormat);
    }
    icu::UnicodeString out;
    // Only the instant is passed; the formatter applies its own default time zone.
    format.format(UDate(when.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

QString formatMessageDate(const QDateTime &when, const QLocale &locale)
{
    return formatDateBySkeleton(when, QStringLiteral("yMMMd"), locale) + u' ' +
           formatDateBySkeleton(when, QStringLiteral("Hm"), locale);
}

} // namespace quorvel

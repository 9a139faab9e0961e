/*
 * Formats dates by turning a skeleton into the locale's own pattern with ICU. formatSkeleton picks
 * the ICU locale name, asks formatterFor for a cached or newly built formatter, and carries text
 * across the Qt and ICU string types. Where ICU fails, the date still comes out, in ISO form.
 */
#include "quorvel/client/platform/date_format.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

namespace quorvel {

namespace {

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    // The length is passed because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString icuLocaleName(const QLocale &locale)
{
    if (locale.language() == QLocale::C) {
        return QStringLiteral("en_US");
    }
    return locale.name();
}

// Building a pattern generator takes milliseconds; a list of 200 dates must not pay that per row.
icu::SimpleDateFormat *formatterFor(const QString &localeName, const QString &skeleton)
{
    // The map owns the formatters, so callers get a borrowed pointer that stays valid as more
    // entries are added.
    static std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> formatters; // UI thread only
    // For example, locale "en_US" and skeleton "Hm" give the key "en_US|Hm".
    const QString key = localeName + QLatin1Char('|') + skeleton;
    if (auto found = formatters.find(key); found != formatters.end()) {
        return found->second.get();
    }
    const icu::Locale locale(localeName.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // Only a finished formatter is stored; the failure returns above leave no entry, so the next
    // call for that key tries again.
    return formatters.emplace(key, std::move(formatter)).first->second.get();
}

} // namespace

QString formatSkeleton(const QDateTime &when, const QString &skeleton, const QLocale &locale)
{
    if (!when.isValid()) {
        return {};
    }
    icu::SimpleDateFormat *formatter = formatterFor(icuLocaleName(locale), skeleton);
    if (formatter == nullptr) {
        return when.toLocalTime().toString(Qt::ISODate);
    }
    icu::UnicodeString out;
    // UDate counts milliseconds since the epoch, the same unit Qt returns, so no scaling is
    // needed.
    formatter->format(UDate(when.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

} // namespace quorvel

/*
 * Reads update manifests into releases for one platform and decides whether a release is newer
 * than the installed build. Two manifest shapes are accepted, an array whose entries name their
 * platform and an object keyed by platform, and both pass each entry through the same release
 * parser. A member of the wrong JSON type throws and so refuses the whole read, while a missing or
 * unusable required member only drops that entry. Ordering rests on integer build numbers, which
 * for the installed program are computed from its version string.
 */
#include "quorvel/client/models/app_update_models.h"

#include "quorvel_base/version.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

struct PlatformNames {
    UpdatePlatform platform;
    const char *key;
    const char *label;
};

// Row order matters: namesOf falls back to the row at index 3, so a platform inserted above Linux
// would change that fallback.
constexpr PlatformNames kPlatformNames[] = {
    {UpdatePlatform::android, "quorvelAndroid", "Android"},
    {UpdatePlatform::windows, "quorvelWindows", "Windows"},
    {UpdatePlatform::macos, "quorvelMacos", "macOS"},
    {UpdatePlatform::linux, "quorvelLinux", "Linux"},
    {UpdatePlatform::ubuntuTouch, "quorvelUbuntuTouch", "Ubuntu Touch"},
};

const PlatformNames &namesOf(UpdatePlatform platform)
{
    for (const PlatformNames &names : kPlatformNames) {
        if (names.platform == platform) {
            return names;
        }
    }
    // Reached only for an enum value that has no row in the table; it is then named as Linux.
    return kPlatformNames[3];
}

// The members of one entry, each read by its JSON type: absent gives none, another type refuses the manifest.
std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Only an absent member counts as missing. An explicit JSON null is not undefined, so it fails
    // the type check below and throws.
    if (value.isUndefined()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw ManifestFormatError(key);
    }
    return value.toString();
}

std::optional<double> numberMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        return std::nullopt;
    }
    if (!value.isDouble()) {
        throw ManifestFormatError(key);
    }
    return value.toDouble();
}

// Truncated towards zero, and kept inside what the program's integers hold (a hostile 1e300 reads as the cap).
qint64 truncated(double value, qint64 cap)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    // The clamp is done on the double, before the cast, because converting an out-of-range double
    // to qint64 is undefined behaviour.
    return qint64(std::clamp(std::trunc(value), double(-cap), double(cap)));
}

QStringList changelogMember(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("changelog"));
    if (value.isUndefined()) {
        return {};
    }
    if (!value.isArray()) {
        throw ManifestFormatError(QStringLiteral("changelog"));
    }
    QStringList lines;
    for (const QJsonValue &line : value.toArray()) {
        // Elements that are not strings are dropped silently, unlike a changelog that is not an
        // array, which throws.
        if (line.isString()) {
            lines << line.toString();
        }
    }
    return lines;
}

void sortHighestFirst(QList<RemoteRelease> &releases)
{
    // Stable, so releases with equal build numbers keep their manifest order.
    std::stable_sort(releases.begin(), releases.end(),
                     [](const RemoteRelease &a, const RemoteRelease &b) { return a.buildNumber > b.buildNumber; });
}

} // namespace

QString manifestKey(UpdatePlatform platform)
{
    return QString::fromLatin1(namesOf(platform).key);
}

QString platformLabel(UpdatePlatform platform)
{
    return QString::fromLatin1(namesOf(platform).label);
}

// The match is exact and case-sensitive; an unknown key gives none rather than the Linux fallback
// of namesOf.
std::optional<UpdatePlatform> updatePlatformFromManifestKey(const QString &key)
{
    for (const PlatformNames &names : kPlatformNames) {
        if (key == QLatin1String(names.key)) {
            return names.platform;
        }
    }
    return std::nullopt;
}

// Android has to be tested before Linux, since Qt defines Q_OS_LINUX on Android too.
std::optional<UpdatePlatform> currentUpdatePlatform()
{
#if defined(Q_OS_ANDROID)
    return UpdatePlatform::android;
#elif defined(Q_OS_WIN)
    return UpdatePlatform::windows;
#elif defined(Q_OS_MACOS)
    return UpdatePlatform::macos;
#elif defined(Q_OS_LINUX)
    // Ubuntu Touch runs click packages from a system image; its apps get a click application id of the form
    // "package_app_version".
    const bool systemImage = QFileInfo::exists(QStringLiteral("/etc/system-image/channel.ini"));
    const bool clickApp = qEnvironmentVariable("APP_ID").count(QLatin1Char('_')) >= 2;
    if (systemImage || clickApp) {
        return UpdatePlatform::ubuntuTouch;
    }
    return UpdatePlatform::linux;
#else
    return std::nullopt;
#endif
}

// Packs major.minor.patch into one comparable integer: "1.4.12" gives 10000 + 400 + 12 = 10412.
// The pattern is anchored only at the start, so a suffix is ignored and "1.4.12-beta" gives the
// same number.
std::optional<int> buildNumberFor(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(version.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool majorOk = false;
    bool minorOk = false;
    bool patchOk = false;
    const qint64 major = match.captured(1).toLongLong(&majorOk);
    const qint64 minor = match.captured(2).toLongLong(&minorOk);
    const qint64 patch = match.captured(3).toLongLong(&patchOk);
    // Minor and patch have two decimal digits each. Without the limit, 1.100.0 would give 20000
    // and collide with 2.0.0.
    if (!majorOk || !minorOk || !patchOk || minor > 99 || patch > 99) {
        return std::nullopt;
    }
    const qint64 number = major * 10000 + minor * 100 + patch;
    if (number > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(number);
}

int installedBuildNumber()
{
    // A version that does not parse counts as build 0, which is below each parsed release, as
    // those start at 1.
    return buildNumberFor(QString::fromLatin1(kAppVersion)).value_or(0);
}

// Accepts ASCII letters, digits, dot, hyphen and underscore, so a name can hold no path separator.
// Refusing a leading dot also rules out "." and "..", while dots further in, as in
// "app-1.2.0.apk", are fine.
bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
               u == '_';
    });
}

std::optional<RemoteRelease> RemoteRelease::fromJson(const QJsonObject &object, UpdatePlatform platform)
{
    // Every member is read first, so a mistyped one refuses the manifest even in an entry that is skipped.
    const std::optional<QString> file = stringMember(object, QStringLiteral("file"));
    const std::optional<QString> version = stringMember(object, QStringLiteral("version"));
    const std::optional<double> build = numberMember(object, QStringLiteral("buildNumber"));
    const std::optional<QString> label = stringMember(object, QStringLiteral("label"));
    const std::optional<double> size = numberMember(object, QStringLiteral("sizeBytes"));
    const std::optional<QString> sha = stringMember(object, QStringLiteral("sha256"));
    const std::optional<QString> published = stringMember(object, QStringLiteral("publishedAt"));
    const QStringList changelog = changelogMember(object);

    // File, version, build number and hash are required; label, size, date and changelog are
    // optional and have fallbacks below.
    if (!file || !isPlainFileName(*file) || !version || version->isEmpty() || !build || !sha || sha->isEmpty()) {
        return std::nullopt;
    }
    // Fractions are cut before the range test, so 12.7 reads as 12 and 0.9 becomes 0 and is
    // refused. The cap makes the later cast to int lossless.
    const qint64 buildNumber = truncated(*build, std::numeric_limits<int>::max());
    if (buildNumber < 1) {
        return std::nullopt;
    }
    RemoteRelease release;
    release.platform = platform;
    release.buildNumber = int(buildNumber);
    // The version is used only here, as "v1.4.2" when no label is given; it is not checked against
    // the build number.
    release.label = label ? *label : QStringLiteral("v") + *version;
    release.file = *file;
    // Half the maximum is 2^62 - 1, which rounds to 2^62 as a double and still fits in qint64. The
    // full maximum would round up to 2^63, which does not.
    release.sizeBytes = size ? truncated(*size, std::numeric_limits<qint64>::max() / 2) : 0;
    // Lower case is what isNewer relies on, as it lowers only the installed hash before comparing.
    release.sha256 = sha->toLower();
    if (published) {
        // A date that cannot be parsed leaves the field unset and does not refuse the release.
        const QDateTime at = QDateTime::fromString(*published, Qt::ISODateWithMs);
        if (at.isValid()) {
            release.publishedAt = at;
        }
    }
    release.changelog = changelog;
    return release;
}

// The version is not written, only the label made from it, so fromJson returns none for this
// object.
QJsonObject RemoteRelease::toJson() const
{
    QJsonObject object{
        {QStringLiteral("platform"), manifestKey(platform)},
        {QStringLiteral("buildNumber"), buildNumber},
        {QStringLiteral("label"), label},
        {QStringLiteral("file"), file},
        {QStringLiteral("sizeBytes"), QJsonValue(sizeBytes)},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("changelog"), QJsonArray::fromStringList(changelog)},
    };
    if (publishedAt) {
        object.insert(QStringLiteral("publishedAt"), publishedAt->toUTC().toString(Qt::ISODate));
    }
    return object;
}

// Returns the platform's releases, highest build first. A manifest that is not an array gives an
// empty list, and elements that are not objects are skipped.
QList<RemoteRelease> releasesFromManifest(const QJsonValue &manifest, UpdatePlatform platform)
{
    QList<RemoteRelease> releases;
    if (!manifest.isArray()) {
        return releases;
    }
    for (const QJsonValue &entry : manifest.toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        const QJsonObject object = entry.toObject();
        const std::optional<QString> key = stringMember(object, QStringLiteral("platform"));
        const std::optional<UpdatePlatform> entryPlatform = key ? updatePlatformFromManifestKey(*key) : std::nullopt;
        // Entries for other platforms are still read, so a mistyped member anywhere refuses the manifest.
        const std::optional<RemoteRelease> release = RemoteRelease::fromJson(object, entryPlatform.value_or(platform));
        // An entry with a missing or unknown platform was parsed under the requested one merely to
        // check its types. Its empty optional never equals a platform, so it is dropped here.
        if (release && entryPlatform == platform) {
            releases << *release;
        }
    }
    sortHighestFirst(releases);
    return releases;
}

// Only the entry under the requested platform's key is read, so a mistyped member under another
// key has no effect here, unlike in the array form.
std::optional<RemoteRelease> releaseFromVersionManifest(const QJsonValue &manifest, UpdatePlatform platform)
{
    if (!manifest.isObject()) {
        return std::nullopt;
    }
    const QJsonValue entry = manifest.toObject().value(manifestKey(platform));
    if (!entry.isObject()) {
        return std::nullopt;
    }
    return RemoteRelease::fromJson(entry.toObject(), platform);
}

// A higher build number is newer on any platform, and a lower one never is. For equal builds only
// Ubuntu Touch goes on to compare hashes, so a package rebuilt under the same number is still
// offered; if either hash is empty, the answer is no.
bool isNewer(int installedBuild, const QString &installedSha, const RemoteRelease &release)
{
    if (installedBuild < release.buildNumber) {
        return true;
    }
    if (installedBuild == release.buildNumber && release.platform == UpdatePlatform::ubuntuTouch &&
        !installedSha.isEmpty() && !release.sha256.isEmpty()) {
        return installedSha.trimmed().toLower() != release.sha256;
    }
    return false;
}

bool ChangelogSections::isEmpty() const
{
    return features.isEmpty() && improvements.isEmpty() && fixes.isEmpty() && security.isEmpty() && other.isEmpty();
}

ChangelogSections ChangelogSections::parse(const QStringList &lines)
{
    // Letting the dot match line breaks keeps a tagged entry of several lines whole; otherwise it
    // would not match and would land in the untagged section with its tag.
    static const QRegularExpression tagged(QStringLiteral("^\\[(feature|improvement|bugfix|security)\\]\\s*(.*)$"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    ChangelogSections sections;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const QRegularExpressionMatch match = tagged.match(line);
        // Untagged lines and unknown tags are kept as they are: "[note] Text" goes to other with
        // its bracket, while "[BugFix] Text" goes to fixes as "Text".
        if (!match.hasMatch()) {
            if (!line.isEmpty()) {
                sections.other << line;
            }
            continue;
        }
        const QString text = match.captured(2).trimmed();
        // A tag with nothing after it is dropped, so no section receives an empty line.
        if (text.isEmpty()) {
            continue;
        }
        const QString tag = match.captured(1).toLower();
        if (tag == QLatin1String("feature")) {
            sections.features << text;
        } else if (tag == QLatin1String("improvement")) {
            sections.improvements << text;
        } else if (tag == QLatin1String("bugfix")) {
            sections.fixes << text;
        } else {
            // The pattern admits just four tags, so security is the only one left here. A tag
            // added to the pattern needs its own branch above, or it would be filed as security.
            sections.security << text;
        }
    }
    return sections;
}

} // namespace quorvel

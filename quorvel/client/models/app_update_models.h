#pragma once
// What the downloads site publishes and how the program reads it: build numbers, the platforms with published
// builds, one release entry of a manifest, and a release's changelog sorted into sections.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// GNU modes (and moc's predefinitions) define "linux" as a macro; here it is the name of a platform value.
#ifdef linux
#undef linux
#endif

namespace quorvel {

/// A failure of updating whose message is shown to the user exactly as it stands.
class UpdateFailure : public std::runtime_error {
public:
    explicit UpdateFailure(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString message() const { return _message; }

private:
    QString _message;
};

/// A manifest member present with another JSON type than the one it must have: the whole manifest is refused.
class ManifestFormatError : public std::runtime_error {
public:
    explicit ManifestFormatError(const QString &member)
        : std::runtime_error(QStringLiteral("the release manifest's \"%1\" has the wrong type").arg(member).toStdString())
    {
    }
};

/// The platforms that have published builds, in the manifests' order.
enum class UpdatePlatform { android, windows, macos, linux, ubuntuTouch };

inline constexpr UpdatePlatform kAllUpdatePlatforms[] = {UpdatePlatform::android, UpdatePlatform::windows,
                                                         UpdatePlatform::macos, UpdatePlatform::linux,
                                                         UpdatePlatform::ubuntuTouch};

/// The member name of the platform in the manifests, such as "quorvelLinux".
QString manifestKey(UpdatePlatform platform);
/// The name shown to users, such as "Linux" or "Ubuntu Touch".
QString platformLabel(UpdatePlatform platform);
/// The platform whose manifest key equals `key` exactly (case matters), or none.
std::optional<UpdatePlatform> updatePlatformFromManifestKey(const QString &key);
/// The platform this program runs on, or none on a system without published builds.
std::optional<UpdatePlatform> currentUpdatePlatform();

/// major × 10000 + minor × 100 + patch of the "X.Y.Z" at the start of the trimmed text (anything after the third
/// number is ignored); none when the text does not start so or minor or patch is above 99.
std::optional<int> buildNumberFor(const QString &version);
/// The running build's number: buildNumberFor(kAppVersion), or 0 when it has none.
int installedBuildNumber();

/// True for a name that can only ever name a file inside the download folder: ASCII letters, digits, ".", "-" and
/// "_", not empty and not beginning with ".".
bool isPlainFileName(const QString &name);

/// One published build.
struct RemoteRelease {
    UpdatePlatform platform = UpdatePlatform::linux;
    int buildNumber = 0;
    QString label;
    QString file;
    qint64 sizeBytes = 0;
    QString sha256; // lower-case hexadecimal
    std::optional<QDateTime> publishedAt;
    QStringList changelog;

    /// Reads one manifest entry for `platform`. None when the entry breaks a rule that skips it (no usable file,
    /// version, build number or checksum); ManifestFormatError when a member has another JSON type than its own.
    static std::optional<RemoteRelease> fromJson(const QJsonObject &object, UpdatePlatform platform);
    QJsonObject toJson() const;

    bool operator==(const RemoteRelease &) const = default;
};

/// The releases of "/releases.json" (a JSON array) for `platform`, highest build first. Anything but an array gives
/// an empty list; members that are not objects, name no platform, or break an entry rule are skipped.
/// ManifestFormatError as RemoteRelease::fromJson.
QList<RemoteRelease> releasesFromManifest(const QJsonValue &manifest, UpdatePlatform platform);
/// The release of "/version.json" (an object keyed by manifest key) for `platform`, or none.
std::optional<RemoteRelease> releaseFromVersionManifest(const QJsonValue &manifest, UpdatePlatform platform);

/// Whether `release` should be offered to a device running `installedBuild`: a higher build always; on Ubuntu Touch
/// the same build too when both checksums are known and differ (a rebuild published under the same version).
bool isNewer(int installedBuild, const QString &installedSha, const RemoteRelease &release);

/// A release's changelog lines sorted by their tag ("[feature]", "[improvement]", "[bugfix]", "[security]").
struct ChangelogSections {
    QStringList features;
    QStringList improvements;
    QStringList fixes;
    QStringList security;
    QStringList other;

    bool isEmpty() const;
    /// Each line trimmed; a tagged line goes to its section without the tag (dropped when nothing follows it),
    /// any other non-blank line to `other` whole.
    static ChangelogSections parse(const QStringList &lines);

    bool operator==(const ChangelogSections &) const = default;
};

} // namespace quorvel

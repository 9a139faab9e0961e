// The downloads site's manifests ("/releases.json", an array, and "/version.json", an object), read as the update
// service reads them: for every platform, refusing a mistyped manifest with ManifestFormatError only.
#include "fuzz/fuzz_targets.h"

#include "quorvel/client/models/app_update_models.h"

#include <QJsonDocument>

namespace quorvel::fuzz {
namespace {

void runManifest(QByteArrayView input)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        return;
    }
    const QJsonValue manifest = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    for (const UpdatePlatform platform : kAllUpdatePlatforms) {
        try {
            for (const RemoteRelease &release : releasesFromManifest(manifest, platform)) {
                (void)ChangelogSections::parse(release.changelog);
                (void)isNewer(installedBuildNumber(), QStringLiteral("ab"), release);
                (void)release.toJson();
            }
            if (const std::optional<RemoteRelease> single = releaseFromVersionManifest(manifest, platform)) {
                (void)ChangelogSections::parse(single->changelog);
            }
        } catch (const ManifestFormatError &) {
        }
    }
    // Version texts come from the same manifests.
    if (input.size() < 64) {
        (void)buildNumberFor(QString::fromUtf8(input));
        (void)isPlainFileName(QString::fromUtf8(input));
    }
}

} // namespace

const FuzzTarget kUpdateManifest{"update_manifest", runManifest, nullptr};

} // namespace quorvel::fuzz

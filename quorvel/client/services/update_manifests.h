#pragma once
// What the downloads site publishes, read from its manifests: "releases.json" lists every published build,
// "version.json" the latest build of each platform. Both are plain GETs.

#include "quorvel/client/models/app_update_models.h"

#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class UpdateSiteClient;

class UpdateManifests {
public:
    /// Reads `site`'s manifests for the builds of `platform`; with none, there is nothing to read.
    UpdateManifests(UpdateSiteClient &site, std::optional<UpdatePlatform> platform);

    /// All releases for the platform, highest build first: those of "/releases.json", else the one of
    /// "/version.json", else none. ManifestFormatError when an entry has a member of the wrong JSON type.
    /// UpdateFailure "Could not reach the update server. ..." when no release was found and a manifest could not
    /// be fetched (no connection, time-out, status 500 or above), so "nothing published" is never a guess.
    QCoro::Task<QList<RemoteRelease>> fetchReleases();
    /// The first of fetchReleases(), or none. Fails as fetchReleases().
    QCoro::Task<std::optional<RemoteRelease>> fetchLatest();

private:
    struct ManifestRead;

    QCoro::Task<ManifestRead> _getJson(QUrl url);

    UpdateSiteClient &_site;
    std::optional<UpdatePlatform> _platform;
};

} // namespace quorvel

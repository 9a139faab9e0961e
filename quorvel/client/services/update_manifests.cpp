/*
 * Builds one platform's release list from two JSON manifests fetched over the site client.
 * _getJson folds what a fetch gave into a ManifestRead instead of raising network errors, so
 * fetchReleases can go on to the second manifest after the first one failed and judge at the end
 * whether that failure mattered.
 */
#include "quorvel/client/services/update_manifests.h"

#include "quorvel/client/services/update_site_client.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quorvel {

namespace {

const QString kUnreachable = QStringLiteral("Could not reach the update server. Check your connection and try again.");

} // namespace

struct UpdateManifests::ManifestRead {
    std::optional<QJsonValue> json;
    bool unreachable = false;
};

UpdateManifests::UpdateManifests(UpdateSiteClient &site, std::optional<UpdatePlatform> platform)
    : _site(site), _platform(platform)
{
}

QCoro::Task<UpdateManifests::ManifestRead> UpdateManifests::_getJson(QUrl url)
{
    QByteArray body;
    // The hook appends to body by reference; body lives in this coroutine's frame, so it stays
    // valid while the GET is suspended.
    UpdateSiteClient::Exchange exchange{{}, [&body](QNetworkReply &reply) { body += reply.readAll(); }};
    ManifestRead read;
    try {
        const int status = co_await _site.get(QNetworkRequest(url), exchange);
        if (status != 200 || body.trimmed().isEmpty()) {
            co_return read;
        }
    } catch (const UpdateNetworkError &) {
        // Only network errors set this. A 404, a blank body or invalid JSON leaves both members at
        // their defaults, which means "answered, but nothing usable".
        read.unreachable = true;
        co_return read;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        read.json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    co_return read;
}

QCoro::Task<QList<RemoteRelease>> UpdateManifests::fetchReleases()
{
    if (!_platform) {
        co_return QList<RemoteRelease>{};
    }
    const UpdatePlatform platform = *_platform;
    const ManifestRead releases = co_await _getJson(_site.url("releases.json"));
    if (releases.json) {
        const QList<RemoteRelease> list = releasesFromManifest(*releases.json, platform);
        // A manifest that parses but lists nothing for this platform falls through to
        // version.json, just like a missing one.
        if (!list.isEmpty()) {
            co_return list;
        }
    }
    const ManifestRead version = co_await _getJson(_site.url("version.json"));
    if (version.json) {
        if (std::optional<RemoteRelease> single = releaseFromVersionManifest(*version.json, platform)) {
            co_return QList<RemoteRelease>{*single};
        }
    }
    // Finding nothing is only a fact when both manifests were read.
    if (releases.unreachable || version.unreachable) {
        // For example, a time-out on releases.json and a 404 on version.json raises this, while
        // two 404s give the empty list below.
        throw UpdateFailure(kUnreachable);
    }
    co_return QList<RemoteRelease>{};
}

QCoro::Task<std::optional<RemoteRelease>> UpdateManifests::fetchLatest()
{
    const QList<RemoteRelease> releases = co_await fetchReleases();
    if (releases.isEmpty()) {
        co_return std::nullopt;
    }
    co_return releases.first();
}

} // namespace quorvel

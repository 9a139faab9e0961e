#pragma once
// Finding, fetching, proving and installing a newer build of the program from its downloads site: the one object
// the update controller and the screens hold. It composes the parts that do the work, one per job, over one
// connection to the site (UpdateSiteClient):
//   UpdateManifests   reads "releases.json" and "version.json";
//   UpdateDownload    fetches an archive in ranged pieces into a partial file and moves it to its final name only
//                     once its SHA-256 equals the published one;
//   UpdateInstaller   hands the verified archive to the platform's installation and clears old downloads.

#include "quorvel/client/models/app_update_models.h"
#include "quorvel/client/services/update_download.h"
#include "quorvel/client/services/update_installer.h"
#include "quorvel/client/services/update_manifests.h"
#include "quorvel/client/services/update_site_client.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvel {

struct AppUpdateServiceOptions {
    QUrl downloadsBaseUrl;                        // empty: the build-time downloads base URL
    QString downloadDir;                          // empty: the application-support folder's "updates"
    std::optional<UpdatePlatform> platform = currentUpdatePlatform();
    QString installDir;                           // empty: the folder of the running executable
    std::chrono::milliseconds connectTimeout{20'000};
    std::chrono::milliseconds receiveTimeout{600'000}; // the longest silence while an answer comes in
    DetachedLauncher startDetached;               // empty: QProcess::startDetached
    qint64 processId = 0;                         // 0: this process's id
};

class AppUpdateService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPieceBytes = UpdateDownload::kPieceBytes;

    explicit AppUpdateService(AppUpdateServiceOptions options = {}, QObject *parent = nullptr);
    ~AppUpdateService() override;

    /// The build-time downloads base URL.
    static QUrl defaultDownloadsBaseUrl();
    QUrl downloadsBaseUrl() const { return _options.downloadsBaseUrl; }
    /// The platform whose builds this service looks for, or none.
    std::optional<UpdatePlatform> platform() const { return _options.platform; }

    // What is published: see UpdateManifests.
    QCoro::Task<QList<RemoteRelease>> fetchReleases() { return _manifests.fetchReleases(); }
    QCoro::Task<std::optional<RemoteRelease>> fetchLatest() { return _manifests.fetchLatest(); }

    // Downloading: see UpdateDownload.
    /// The download folder (created on first use, owner-only).
    QString downloadDirectory() const { return _options.downloadDir; }
    qint64 partialBytes(const RemoteRelease &release) const { return _download.partialBytes(release); }
    QUrl downloadUrl(const RemoteRelease &release) const { return _download.downloadUrl(release); }
    QCoro::Task<std::optional<QString>> verifiedLocalCopy(RemoteRelease release)
    {
        return _download.verifiedLocalCopy(std::move(release));
    }
    QCoro::Task<QString> download(RemoteRelease release, UpdateProgress onProgress = {})
    {
        return _download.download(std::move(release), std::move(onProgress));
    }
    void cancel() { _download.cancel(); }
    static QString sha256OfFile(const QString &path) { return UpdateDownload::sha256OfFile(path); }

    // Installing: see UpdateInstaller.
    void install(const RemoteRelease &release, const QString &downloadedPath)
    {
        _installer.install(release, downloadedPath);
    }
    QString installDirectory() const { return _installer.installDirectory(); }
    std::optional<QString> installedReleaseSha256() const { return _installer.installedReleaseSha256(); }
    void cleanUp(int installedBuild) { _installer.cleanUp(installedBuild); }
    static QByteArray installScript(UpdatePlatform platform) { return UpdateInstaller::installScript(platform); }
    static QString scriptFileName(UpdatePlatform platform) { return UpdateInstaller::scriptFileName(platform); }
    static LaunchCommand installCommand(const RemoteRelease &release, const QString &scriptPath, qint64 processId,
                                        const QString &downloadedPath, const QString &installDir)
    {
        return UpdateInstaller::installCommand(release, scriptPath, processId, downloadedPath, installDir);
    }

private:
    AppUpdateServiceOptions _options; // with every default filled in
    UpdateSiteClient _site;
    UpdateManifests _manifests;
    UpdateDownload _download;
    UpdateInstaller _installer;
};

} // namespace quorvel

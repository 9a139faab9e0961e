#pragma once
// Finding, fetching, proving and installing a newer build of the program from its downloads site.
//
// The manifests are read with plain GETs. An archive is fetched in ranged pieces of 4 MiB, each streamed to a
// partial file beside its final name, so a broken connection loses at most the piece in flight and the next
// download resumes. Only a partial file whose SHA-256 equals the published one is moved to the final name: a file
// under that name has always passed verification. Installing on the desktop writes a small script of the program's
// own into a fresh owner-only temporary folder and starts it detached; it waits for this process to end, unpacks
// the archive over the install folder and starts the new build.

#include "quorvel/client/models/app_update_models.h"
#include "quorvel/client/net/api_client.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkRequest;
class QNetworkReply;

namespace quorvel {

/// The downloads site could not be used: no connection, a time-out, a status of 500 or above, a redirect to
/// another site, or the caller's cancellation. The text completes "The update could not be completed: ".
class UpdateNetworkError : public std::runtime_error {
public:
    enum class Kind { unreachable, timedOut, serverError, redirected, cancelled };
    UpdateNetworkError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), _kind(kind), _message(message)
    {
    }
    Kind kind() const { return _kind; }
    QString message() const { return _message; }

private:
    Kind _kind;
    QString _message;
};

/// Bytes of the archive received so far and its total (0 while no size is known).
using UpdateProgress = std::function<void(qint64 received, qint64 total)>;

/// Starts `program` with `arguments` as a process that outlives this one. False when it could not be started.
using DetachedLauncher = std::function<bool(const QString &program, const QStringList &arguments)>;

/// A program and its arguments, passed as a list: nothing goes through a shell's parsing of a command line.
struct LaunchCommand {
    QString program;
    QStringList arguments;
    bool operator==(const LaunchCommand &) const = default;
};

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
    static constexpr qint64 kPieceBytes = 4 * 1024 * 1024;

    explicit AppUpdateService(AppUpdateServiceOptions options = {}, QObject *parent = nullptr);
    ~AppUpdateService() override;

    /// The build-time downloads base URL.
    static QUrl defaultDownloadsBaseUrl();
    QUrl downloadsBaseUrl() const { return _options.downloadsBaseUrl; }
    /// The platform whose builds this service looks for, or none.
    std::optional<UpdatePlatform> platform() const { return _options.platform; }

    /// All releases for the platform, highest build first: those of "/releases.json", else the one of
    /// "/version.json", else none. ManifestFormatError when an entry has a member of the wrong JSON type.
    /// UpdateFailure "Could not reach the update server. ..." when no release was found and a manifest could not
    /// be fetched (no connection, time-out, status 500 or above), so "nothing published" is never a guess.
    QCoro::Task<QList<RemoteRelease>> fetchReleases();
    /// The first of fetchReleases(), or none. Fails as fetchReleases().
    QCoro::Task<std::optional<RemoteRelease>> fetchLatest();
    /// The checksum the installer of the running build recorded (Ubuntu Touch only), or none.
    std::optional<QString> installedReleaseSha256() const;

    /// The download folder (created on first use, owner-only).
    QString downloadDirectory() const { return _options.downloadDir; }
    /// Length of the release's partial file, or 0 when there is none.
    qint64 partialBytes(const RemoteRelease &release) const;
    /// The downloads base URL, "/", and the file name encoded as a URI component.
    QUrl downloadUrl(const RemoteRelease &release) const;
    /// The target's path when a copy that matches the release's size and checksum is already there, else none.
    /// The checksum is computed on a worker.
    QCoro::Task<std::optional<QString>> verifiedLocalCopy(RemoteRelease release);
    /// Downloads the release (resuming its partial file) and returns the path of the verified archive.
    /// UpdateFailure for an answer the download cannot use and for a checksum mismatch (the file is then deleted);
    /// UpdateNetworkError for transport failures, statuses of 500 and above, and cancel().
    QCoro::Task<QString> download(RemoteRelease release, UpdateProgress onProgress = {});
    /// Stops the download in progress, which then fails with the cancellation error. Nothing when none runs.
    void cancel();

    /// Hands the verified archive to the platform's installation and returns. Desktop platforms: the script is
    /// written into a fresh owner-only temporary folder and started detached. Throws std::runtime_error when the
    /// script cannot be written or started, UpdateFailure when Android refuses to open the package.
    void install(const RemoteRelease &release, const QString &downloadedPath);
    /// The folder of the running program's executable (on macOS the application bundle holding it).
    QString installDirectory() const;
    /// Deletes downloads (partial or whole) whose name carries "-vX.Y.Z-" of a build at most `installedBuild`.
    /// Never fails.
    void cleanUp(int installedBuild);

    /// The install script of a desktop platform, byte for byte; empty for Android.
    static QByteArray installScript(UpdatePlatform platform);
    /// "quorvel-update.sh", or "quorvel-update.cmd" on Windows; empty for Android.
    static QString scriptFileName(UpdatePlatform platform);
    /// What starts the script of `release`'s platform. Not meaningful for Android.
    static LaunchCommand installCommand(const RemoteRelease &release, const QString &scriptPath, qint64 processId,
                                        const QString &downloadedPath, const QString &installDir);
    /// SHA-256 of a file's content read as a stream, as 64 lower-case hexadecimal digits. Empty when unreadable.
    static QString sha256OfFile(const QString &path);

private:
    struct Exchange;
    struct ManifestRead;

    QCoro::Task<int> _run(QNetworkRequest request, Exchange &exchange);
    QCoro::Task<ManifestRead> _getJson(QUrl url);
    QCoro::Task<bool> _fetchPiece(const RemoteRelease &release, const QString &partPath, qint64 &offset,
                                  qint64 &total, const UpdateProgress &onProgress);
    QCoro::Task<QString> _finish(RemoteRelease release);
    QString _targetPath(const RemoteRelease &release) const;
    QString _writeScript(UpdatePlatform platform) const;
    void _ensureDownloadDir() const;

    AppUpdateServiceOptions _options;
    QNetworkAccessManager _network;
    std::unique_ptr<CancelToken> _cancel; // the download in progress, if any
};

} // namespace quorvel

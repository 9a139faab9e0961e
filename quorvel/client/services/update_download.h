#pragma once
// Fetching a release's archive from the downloads site and proving it.
//
// The archive is fetched in ranged pieces of 4 MiB, each streamed to a partial file ("<name>.part") beside its
// final name, so a broken connection loses at most the piece in flight and the next download resumes. Each answer's
// piece and total are checked before a byte of it is written. Only a partial file whose SHA-256 equals the
// published one is moved to the final name: a file under that name has always passed verification.

#include "quorvel/client/models/app_update_models.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvel {

class UpdateSiteClient;

/// Bytes of the archive received so far and its total (0 while no size is known).
using UpdateProgress = std::function<void(qint64 received, qint64 total)>;

class UpdateDownload {
public:
    static constexpr qint64 kPieceBytes = 4 * 1024 * 1024;

    /// Downloads from `site` into `downloadDir` (created owner-only on first use).
    UpdateDownload(UpdateSiteClient &site, QString downloadDir);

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

    /// SHA-256 of a file's content read as a stream, as 64 lower-case hexadecimal digits. Empty when unreadable.
    static QString sha256OfFile(const QString &path);

private:
    QCoro::Task<bool> _fetchPiece(const RemoteRelease &release, const QString &partPath, qint64 &offset,
                                  qint64 &total, const UpdateProgress &onProgress);
    QCoro::Task<QString> _finish(RemoteRelease release);
    QString _targetPath(const RemoteRelease &release) const;
    void _ensureDownloadDir() const;

    UpdateSiteClient &_site;
    QString _downloadDir;
};

} // namespace quorvel

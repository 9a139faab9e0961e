/*
 * Brings a release archive to its final path in resumable pieces and lets it take that name only
 * after its SHA-256 matches. download() first looks for a finished copy with verifiedLocalCopy(),
 * then loops over _fetchPiece(), which moves the caller's offset and total by reference, and ends
 * in _finish(), which hashes the ".part" file and renames it. The length of that ".part" file is
 * the whole resume state, so a failed or cancelled transfer leaves it in place while a checksum
 * mismatch deletes it. Requests and cancellation both go through the UpdateSiteClient held by
 * reference, which must outlive this object.
 */
#include "quorvel/client/services/update_download.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel/client/services/update_site_client.h"
#include "quorvel_base/worker.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/digest.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>

namespace quorvel {

namespace {

const QString kChecksumMismatch = QStringLiteral(
    "The download did not match the published checksum, so it was deleted without being opened. Try again on a "
    "different network.");
const QString kWrongPiece = QStringLiteral("The downloads site sent a different part of this download than was asked for.");
const QString kWrongTotal = QStringLiteral("The downloads site sent a different size than it published for this download.");

struct ContentRange {
    std::optional<qint64> first;
    std::optional<qint64> last;
    std::optional<qint64> total;
};

// "bytes 0-99/1000", "bytes */1000" or "bytes 0-99/*".
ContentRange parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    ContentRange range;
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch()) {
        return range;
    }
    bool ok = false;
    if (match.capturedLength(1) > 0) {
        if (const qint64 first = match.captured(1).toLongLong(&ok); ok) {
            range.first = first;
        }
        if (const qint64 last = match.captured(2).toLongLong(&ok); ok) {
            range.last = last;
        }
    }
    // "*" fails the conversion, so an unknown total stays empty and is not mistaken for 0.
    if (const qint64 total = match.captured(3).toLongLong(&ok); ok) {
        range.total = total;
    }
    return range;
}

void makeOwnerOnlyDir(const QString &path)
{
    if (!makeOwnerOnlyFolder(path)) {
        throw std::runtime_error(QStringLiteral("could not create the folder %1").arg(path).toStdString());
    }
}

// The lambda holds its own copy of the path, so the worker does not depend on the caller's string.
QCoro::Task<QString> hashOnWorker(const QString &path)
{
    return onWorker([path] { return UpdateDownload::sha256OfFile(path); });
}

} // namespace

UpdateDownload::UpdateDownload(UpdateSiteClient &site, QString downloadDir)
    : _site(site), _downloadDir(std::move(downloadDir))
{
}

QString UpdateDownload::_targetPath(const RemoteRelease &release) const
{
    // The manifest reader already refuses such names; a release built elsewhere must not escape the folder either.
    if (!isPlainFileName(release.file)) {
        throw UpdateFailure(QStringLiteral("The published file name \"%1\" cannot be used.").arg(release.file));
    }
    return _downloadDir + pathSeparator() + release.file;
}

// Returns 0 for an unusable name, where _targetPath() would throw, so asking for progress cannot
// fail on a bad release.
qint64 UpdateDownload::partialBytes(const RemoteRelease &release) const
{
    if (!isPlainFileName(release.file)) {
        return 0;
    }
    const QFileInfo info(_targetPath(release) + QStringLiteral(".part"));
    return info.isFile() ? info.size() : 0;
}

QUrl UpdateDownload::downloadUrl(const RemoteRelease &release) const
{
    // Encoded as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
    return _site.url(QUrl::toPercentEncoding(release.file, "!~*'()"));
}

QString UpdateDownload::sha256OfFile(const QString &path)
{
    const std::optional<QByteArray> digest = crypto::sha256OfFile(path);
    return digest ? crypto::toHex(*digest) : QString();
}

// The size is compared first because it is cheap and spares hashing an archive that cannot match;
// a sizeBytes below 1 means no size was published and leaves the decision to the checksum. An
// unreadable file gives an empty hash, which is refused explicitly so that it can never equal an
// empty published value.
QCoro::Task<std::optional<QString>> UpdateDownload::verifiedLocalCopy(RemoteRelease release)
{
    const QString target = _targetPath(release);
    const QFileInfo info(target);
    if (!info.isFile() || (release.sizeBytes >= 1 && info.size() != release.sizeBytes)) {
        co_return std::nullopt;
    }
    const QString sha = co_await hashOnWorker(target);
    if (sha.isEmpty() || sha != release.sha256.toLower()) {
        co_return std::nullopt;
    }
    co_return target;
}

void UpdateDownload::_ensureDownloadDir() const
{
    makeOwnerOnlyDir(_downloadDir);
}

// The release is taken by value because the coroutine outlives the call that starts it. The
// references handed to _fetchPiece() stay valid since they point into this frame, which waits for
// each piece.
QCoro::Task<QString> UpdateDownload::download(RemoteRelease release, UpdateProgress onProgress)
{
    const UpdateProgress report = onProgress ? std::move(onProgress) : [](qint64, qint64) {};
    if (const std::optional<QString> copy = co_await verifiedLocalCopy(release)) {
        report(release.sizeBytes, release.sizeBytes);
        co_return *copy;
    }
    _ensureDownloadDir();
    const QString partPath = _targetPath(release) + QStringLiteral(".part");
    qint64 offset = partialBytes(release);
    qint64 total = release.sizeBytes;
    // A partial file already at or past the full length leaves no range to ask for, so it is
    // dropped and the download starts again from byte 0.
    if (total > 0 && offset >= total) {
        QFile::remove(partPath);
        offset = 0;
    }

    const CancelToken *const handle = _site.beginCancellable();
    try {
        // With a total of 10,000,000 and no partial file the pieces are 0-4194303, 4194304-8388607
        // and 8388608-9999999. With no known total the first request still goes out, and its
        // answer may supply one.
        while (total < 1 || offset < total) {
            const qint64 before = offset;
            const bool more = co_await _fetchPiece(release, partPath, offset, total, report);
            // Catches a cancellation that arrives as a piece completes, before another request is
            // sent or the file is finished.
            _site.throwIfCancelled(handle);
            // Without a total nothing tells whether more bytes exist, so the loop stops here and
            // the checksum in _finish() decides.
            if (!more || total < 1) {
                break;
            }
            if (offset <= before) {
                // An empty piece would be asked for again and again.
                throw UpdateFailure(kWrongPiece);
            }
        }
    } catch (...) {
        _site.endCancellable(handle);
        throw;
    }
    // Both the normal and the throwing path give the handle back. It ends before _finish(), so
    // hashing and renaming lie outside the cancellable part.
    _site.endCancellable(handle);
    co_return co_await _finish(std::move(release));
}

// One ranged request. Returns whether another piece may follow (false after a 200 or a 416).
QCoro::Task<bool> UpdateDownload::_fetchPiece(const RemoteRelease &release, const QString &partPath, qint64 &offset,
                                              qint64 &total, const UpdateProgress &onProgress)
{
    // Both ends of an HTTP byte range are inclusive, hence the - 1 here and in the cap at total.
    qint64 end = offset + kPieceBytes - 1;
    if (total >= 1) {
        end = std::min(end, total - 1);
    }
    QNetworkRequest request(downloadUrl(release));
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(offset).arg(end).toLatin1());

    QFile file(partPath);
    qint64 limit = -1; // the most bytes this answer may add to the file; -1 for a whole file
    UpdateSiteClient::Exchange exchange;
    // Judges the answer by its headers and opens the file only for a 200 or 206; onData takes an
    // unopened file as the sign to discard the body. Throwing before the open leaves the existing
    // partial file untouched.
    exchange.onStatus = [&](QNetworkReply &reply, int status) {
        const ContentRange range = parseContentRange(reply.rawHeader("content-range"));
        // A 206 without a content-range is taken as the piece asked for.
        if (status == 206 && range.first && (*range.first != offset || !range.last || *range.last < *range.first)) {
            throw UpdateFailure(kWrongPiece);
        }
        if (status == 200 || status == 206 || status == 416) {
            if (range.total) {
                // A published size is binding. Without one, the server's total is adopted and,
                // through the reference, becomes the bound of the loop in download().
                if (release.sizeBytes >= 1 && *range.total != release.sizeBytes) {
                    throw UpdateFailure(kWrongTotal);
                }
                total = *range.total;
            }
        }
        if (status != 200 && status != 206) {
            return;
        }
        if (status == 200) {
            offset = 0; // the server sent the whole file: start over
        } else {
            // The server's own range sets the limit: "bytes 100-299/1000" allows 200 bytes. Its
            // end is not compared with the one requested, so a shorter piece is accepted and the
            // loop asks for the rest.
            limit = range.first ? *range.last - *range.first + 1 : end - offset + 1;
        }
        // Appending keeps the bytes already fetched. An offset of 0, also after a 200, truncates
        // instead, so old bytes cannot remain ahead of the new ones.
        const QIODevice::OpenMode mode = offset > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
        if (!file.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw std::runtime_error(
                QStringLiteral("could not write %1: %2").arg(partPath, file.errorString()).toStdString());
        }
        // The permissions given to open() apply only to a file it creates; this covers a partial
        // file that already existed.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    exchange.onData = [&](QNetworkReply &reply) {
        if (!file.isOpen()) {
            reply.readAll(); // the body of a refusal is not kept
            return;
        }
        const QByteArray chunk = reply.readAll();
        if (chunk.isEmpty()) {
            return;
        }
        // Checked before writing, so a body longer than its announced range never pushes surplus
        // bytes into the file, where they would shift every later piece.
        if (limit >= 0) {
            if (chunk.size() > limit) {
                throw UpdateFailure(kWrongPiece);
            }
            limit -= chunk.size();
        }
        if (file.write(chunk) != chunk.size()) {
            throw std::runtime_error(
                QStringLiteral("could not write %1: %2").arg(partPath, file.errorString()).toStdString());
        }
        // Advanced only after a full write, so offset stays the position the next request has to
        // start from.
        offset += chunk.size();
        onProgress(offset, total);
    };

    int status = 0;
    try {
        status = co_await _site.get(std::move(request), exchange);
    } catch (...) {
        file.close(); // what was written stays, for the next download to resume
        throw;
    }
    file.close();
    // 416 means the requested start lies beyond the data, so there is nothing more to fetch;
    // _finish() then judges the partial file as it stands.
    if (status == 416) {
        co_return false;
    }
    if (status != 200 && status != 206) {
        throw UpdateFailure(QStringLiteral("The server answered %1 for this download.").arg(status));
    }
    co_return status == 206;
}

// Deleting on a mismatch matters for resuming: a corrupt partial file left behind would be
// extended by the next download and fail again.
QCoro::Task<QString> UpdateDownload::_finish(RemoteRelease release)
{
    const QString target = _targetPath(release);
    const QString partPath = target + QStringLiteral(".part");
    const QString sha = co_await hashOnWorker(partPath);
    if (sha.isEmpty() || sha != release.sha256.toLower()) {
        QFile::remove(partPath);
        throw UpdateFailure(kChecksumMismatch);
    }
    // QFile::rename() does not overwrite, so an older file under the final name, one that
    // verifiedLocalCopy() did not accept, has to go first.
    if (QFileInfo::exists(target)) {
        QFile::remove(target);
    }
    if (!QFile::rename(partPath, target)) {
        throw std::runtime_error(QStringLiteral("could not move the download to %1").arg(target).toStdString());
    }
    co_return target;
}

void UpdateDownload::cancel()
{
    _site.cancel();
}

} // namespace quorvel

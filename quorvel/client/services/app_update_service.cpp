#include "quorvel/client/services/app_update_service.h"

#include "quorvel/client/platform/app_paths.h"
#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/platform/owner_only_files.h"
#include "quorvel/client/services/app_update_scripts.h"
#include "quorvel_base/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <openssl/evp.h>

#include <exception>
#include <memory>

namespace quorvel {

namespace {

const QString kUnreachable = QStringLiteral("Could not reach the update server. Check your connection and try again.");
const QString kChecksumMismatch = QStringLiteral(
    "The download did not match the published checksum, so it was deleted without being opened. Try again on a "
    "different network.");
const QString kWrongPiece = QStringLiteral("The downloads site sent a different part of this download than was asked for.");
const QString kCancelled = QStringLiteral("the download was cancelled");
const QString kWrongTotal = QStringLiteral("The downloads site sent a different size than it published for this download.");

// The reply's buffer between the socket and the partial file; it bounds what a fast connection holds in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qint64 kHashBlockBytes = 1024 * 1024;
constexpr int kMaxRedirects = 5;

// The reply of one exchange. The network manager deletes its replies when it goes first (the service destroyed
// while a request waits), so the reply is held weakly and deleted later only while it still exists.
class ReplyHandle {
public:
    explicit ReplyHandle(QNetworkReply *reply) : _reply(reply) {}
    ~ReplyHandle()
    {
        if (_reply) {
            _reply->deleteLater();
        }
    }
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }
    QNetworkReply &operator*() const { return *_reply; }
    void abort() const
    {
        if (_reply) {
            _reply->abort();
        }
    }

private:
    QPointer<QNetworkReply> _reply;
};

// Network-layer (1-99) and proxy (101-199) errors mean the exchange itself broke, even after a status line.
bool exchangeBroke(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return code >= 1 && code <= 199;
}

QUrl joined(const QUrl &base, const QByteArray &encodedName)
{
    QByteArray text = base.toEncoded();
    while (text.endsWith('/')) {
        text.chop(1);
    }
    return QUrl::fromEncoded(text + '/' + encodedName, QUrl::StrictMode);
}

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

QCoro::Task<QString> hashOnWorker(const QString &path)
{
    return onWorker([path] { return AppUpdateService::sha256OfFile(path); });
}

} // namespace

// What one GET does with its answer. Both hooks run on the UI thread as the answer arrives; a hook that throws
// aborts the exchange, and its exception is what the exchange raises.
struct AppUpdateService::Exchange {
    std::function<void(QNetworkReply &, int status)> onStatus;
    std::function<void(QNetworkReply &)> onData;
};

struct AppUpdateService::ManifestRead {
    std::optional<QJsonValue> json;
    bool unreachable = false;
};

AppUpdateService::AppUpdateService(AppUpdateServiceOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options))
{
    if (_options.downloadsBaseUrl.isEmpty()) {
        _options.downloadsBaseUrl = defaultDownloadsBaseUrl();
    }
    if (_options.downloadDir.isEmpty()) {
        _options.downloadDir = appSupportDir() + pathSeparator() + QStringLiteral("updates");
    }
    if (!_options.startDetached) {
        _options.startDetached = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (_options.processId == 0) {
        _options.processId = QCoreApplication::applicationPid();
    }
    // A redirect is followed only to the same scheme, host and port; certificate errors are never ignored.
    _network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

AppUpdateService::~AppUpdateService() = default;

QUrl AppUpdateService::defaultDownloadsBaseUrl()
{
#ifdef QUORVEL_DOWNLOADS_BASE_URL
    return QUrl(QStringLiteral(QUORVEL_DOWNLOADS_BASE_URL));
#else
    return QUrl(QStringLiteral("http://127.0.0.1:8787/downloads"));
#endif
}

QCoro::Task<int> AppUpdateService::_run(QNetworkRequest request, Exchange &exchange)
{
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    const ReplyHandle reply(_network.get(request));
    reply->setReadBufferSize(kReadBufferBytes);

    // The guard is the context of every connection below, so none outlives this frame.
    QObject guard;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(reply.get(), &QObject::destroyed, &guard, [&watchdog] { watchdog.stop(); });
    bool timedOut = false;
    bool cancelled = false;
    int status = 0;
    std::exception_ptr hookFailure;

    const auto runHook = [&](const auto &hook) {
        if (hookFailure) {
            return;
        }
        try {
            hook();
        } catch (...) {
            hookFailure = std::current_exception();
            reply.abort();
        }
    };
    QObject::connect(&watchdog, &QTimer::timeout, &guard, [&] {
        timedOut = true;
        reply.abort();
    });
    if (_cancel) {
        QObject::connect(_cancel.get(), &CancelToken::cancelled, &guard, [&] {
            cancelled = true;
            reply.abort();
        });
    }
    const auto statusArrived = [&] {
        watchdog.start(_options.receiveTimeout);
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
        if (status != 0 || !code.isValid() || redirect) {
            return;
        }
        status = code.toInt();
        if (status < 500 && exchange.onStatus) {
            runHook([&] { exchange.onStatus(*reply, status); });
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &guard, statusArrived);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &guard, [&] {
        statusArrived();
        if (status > 0 && status < 500 && exchange.onData) {
            runHook([&] { exchange.onData(*reply); });
        }
    });
    if (_cancel && _cancel->isCancelled()) {
        cancelled = true;
        reply->abort();
    } else {
        watchdog.start(_options.connectTimeout);
    }

    co_await reply.get();
    watchdog.stop();
    // What arrived with the end of the answer is still part of it.
    if (!hookFailure && status > 0 && status < 500 && exchange.onData && reply->bytesAvailable() > 0) {
        runHook([&] { exchange.onData(*reply); });
    }
    if (hookFailure) {
        std::rethrow_exception(hookFailure);
    }
    if (cancelled) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::cancelled, kCancelled);
    }
    if (timedOut) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::timedOut,
                                 QStringLiteral("the downloads site did not answer in time"));
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError ||
        reply->error() == QNetworkReply::TooManyRedirectsError) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::redirected,
                                 QStringLiteral("the downloads site sent it on to another address"));
    }
    if (status == 0 || exchangeBroke(reply->error())) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::unreachable,
                                 QStringLiteral("the connection to the downloads site failed (%1)")
                                     .arg(reply->errorString()));
    }
    if (status >= 500) {
        throw UpdateNetworkError(UpdateNetworkError::Kind::serverError,
                                 QStringLiteral("the downloads site answered %1").arg(status));
    }
    co_return status;
}

QCoro::Task<AppUpdateService::ManifestRead> AppUpdateService::_getJson(QUrl url)
{
    QByteArray body;
    Exchange exchange{{}, [&body](QNetworkReply &reply) { body += reply.readAll(); }};
    ManifestRead read;
    try {
        const int status = co_await _run(QNetworkRequest(url), exchange);
        if (status != 200 || body.trimmed().isEmpty()) {
            co_return read;
        }
    } catch (const UpdateNetworkError &) {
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

QCoro::Task<QList<RemoteRelease>> AppUpdateService::fetchReleases()
{
    if (!_options.platform) {
        co_return QList<RemoteRelease>{};
    }
    const UpdatePlatform platform = *_options.platform;
    const ManifestRead releases = co_await _getJson(joined(_options.downloadsBaseUrl, "releases.json"));
    if (releases.json) {
        const QList<RemoteRelease> list = releasesFromManifest(*releases.json, platform);
        if (!list.isEmpty()) {
            co_return list;
        }
    }
    const ManifestRead version = co_await _getJson(joined(_options.downloadsBaseUrl, "version.json"));
    if (version.json) {
        if (std::optional<RemoteRelease> single = releaseFromVersionManifest(*version.json, platform)) {
            co_return QList<RemoteRelease>{*single};
        }
    }
    // Finding nothing is only a fact when both manifests were read.
    if (releases.unreachable || version.unreachable) {
        throw UpdateFailure(kUnreachable);
    }
    co_return QList<RemoteRelease>{};
}

QCoro::Task<std::optional<RemoteRelease>> AppUpdateService::fetchLatest()
{
    const QList<RemoteRelease> releases = co_await fetchReleases();
    if (releases.isEmpty()) {
        co_return std::nullopt;
    }
    co_return releases.first();
}

std::optional<QString> AppUpdateService::installedReleaseSha256() const
{
    if (_options.platform != UpdatePlatform::ubuntuTouch) {
        return std::nullopt;
    }
    QFile file(installDirectory() + QLatin1Char('/') + QStringLiteral(".quorvel-release-sha256"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString sha = QString::fromLatin1(file.read(256)).trimmed().toLower();
    return sha.isEmpty() ? std::nullopt : std::optional<QString>(sha);
}

QString AppUpdateService::_targetPath(const RemoteRelease &release) const
{
    // The manifest reader already refuses such names; a release built elsewhere must not escape the folder either.
    if (!isPlainFileName(release.file)) {
        throw UpdateFailure(QStringLiteral("The published file name \"%1\" cannot be used.").arg(release.file));
    }
    return _options.downloadDir + pathSeparator() + release.file;
}

qint64 AppUpdateService::partialBytes(const RemoteRelease &release) const
{
    if (!isPlainFileName(release.file)) {
        return 0;
    }
    const QFileInfo info(_targetPath(release) + QStringLiteral(".part"));
    return info.isFile() ? info.size() : 0;
}

QUrl AppUpdateService::downloadUrl(const RemoteRelease &release) const
{
    // Encoded as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
    return joined(_options.downloadsBaseUrl, QUrl::toPercentEncoding(release.file, "!~*'()"));
}

QString AppUpdateService::sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    QByteArray block(kHashBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        if (read < 0) {
            return {};
        }
        if (read == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), block.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return {};
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QCoro::Task<std::optional<QString>> AppUpdateService::verifiedLocalCopy(RemoteRelease release)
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

void AppUpdateService::_ensureDownloadDir() const
{
    makeOwnerOnlyDir(_options.downloadDir);
}

QCoro::Task<QString> AppUpdateService::download(RemoteRelease release, UpdateProgress onProgress)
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
    if (total > 0 && offset >= total) {
        QFile::remove(partPath);
        offset = 0;
    }

    _cancel = std::make_unique<CancelToken>();
    CancelToken *const handle = _cancel.get();
    const auto dropHandle = [this, handle] {
        if (_cancel.get() == handle) {
            _cancel.reset();
        }
    };
    try {
        while (total < 1 || offset < total) {
            const qint64 before = offset;
            const bool more = co_await _fetchPiece(release, partPath, offset, total, report);
            if (_cancel.get() != handle) {
                throw UpdateNetworkError(UpdateNetworkError::Kind::cancelled, kCancelled);
            }
            if (!more || total < 1) {
                break;
            }
            if (offset <= before) {
                // An empty piece would be asked for again and again.
                throw UpdateFailure(kWrongPiece);
            }
        }
    } catch (...) {
        dropHandle();
        throw;
    }
    dropHandle();
    co_return co_await _finish(std::move(release));
}

// One ranged request. Returns whether another piece may follow (false after a 200 or a 416).
QCoro::Task<bool> AppUpdateService::_fetchPiece(const RemoteRelease &release, const QString &partPath,
                                                qint64 &offset, qint64 &total, const UpdateProgress &onProgress)
{
    qint64 end = offset + kPieceBytes - 1;
    if (total >= 1) {
        end = std::min(end, total - 1);
    }
    QNetworkRequest request(downloadUrl(release));
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(offset).arg(end).toLatin1());

    QFile file(partPath);
    qint64 limit = -1; // the most bytes this answer may add to the file; -1 for a whole file
    Exchange exchange;
    exchange.onStatus = [&](QNetworkReply &reply, int status) {
        const ContentRange range = parseContentRange(reply.rawHeader("content-range"));
        // A 206 without a content-range is taken as the piece asked for.
        if (status == 206 && range.first && (*range.first != offset || !range.last || *range.last < *range.first)) {
            throw UpdateFailure(kWrongPiece);
        }
        if (status == 200 || status == 206 || status == 416) {
            if (range.total) {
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
            limit = range.first ? *range.last - *range.first + 1 : end - offset + 1;
        }
        const QIODevice::OpenMode mode = offset > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
        if (!file.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            throw std::runtime_error(
                QStringLiteral("could not write %1: %2").arg(partPath, file.errorString()).toStdString());
        }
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
        offset += chunk.size();
        onProgress(offset, total);
    };

    int status = 0;
    try {
        status = co_await _run(std::move(request), exchange);
    } catch (...) {
        file.close(); // what was written stays, for the next download to resume
        throw;
    }
    file.close();
    if (status == 416) {
        co_return false;
    }
    if (status != 200 && status != 206) {
        throw UpdateFailure(QStringLiteral("The server answered %1 for this download.").arg(status));
    }
    co_return status == 206;
}

QCoro::Task<QString> AppUpdateService::_finish(RemoteRelease release)
{
    const QString target = _targetPath(release);
    const QString partPath = target + QStringLiteral(".part");
    const QString sha = co_await hashOnWorker(partPath);
    if (sha.isEmpty() || sha != release.sha256.toLower()) {
        QFile::remove(partPath);
        throw UpdateFailure(kChecksumMismatch);
    }
    if (QFileInfo::exists(target)) {
        QFile::remove(target);
    }
    if (!QFile::rename(partPath, target)) {
        throw std::runtime_error(QStringLiteral("could not move the download to %1").arg(target).toStdString());
    }
    co_return target;
}

void AppUpdateService::cancel()
{
    if (const std::unique_ptr<CancelToken> handle = std::move(_cancel)) {
        handle->cancel();
    }
}

QString AppUpdateService::installDirectory() const
{
    if (!_options.installDir.isEmpty()) {
        return _options.installDir;
    }
    QDir dir(QCoreApplication::applicationDirPath());
#if defined(Q_OS_MACOS)
    // The macOS script replaces the whole application bundle, so its target is the bundle holding the executable.
    for (QDir up = dir; !up.isRoot(); up.cdUp()) {
        if (up.dirName().endsWith(QLatin1String(".app"))) {
            return up.absolutePath();
        }
    }
#endif
    return dir.absolutePath();
}

QString AppUpdateService::scriptFileName(UpdatePlatform platform)
{
    switch (platform) {
    case UpdatePlatform::linux:
    case UpdatePlatform::ubuntuTouch:
    case UpdatePlatform::macos:
        return QStringLiteral("quorvel-update.sh");
    case UpdatePlatform::windows:
        return QStringLiteral("quorvel-update.cmd");
    case UpdatePlatform::android:
        break;
    }
    return {};
}

QByteArray AppUpdateService::installScript(UpdatePlatform platform)
{
    switch (platform) {
    case UpdatePlatform::linux:
    case UpdatePlatform::ubuntuTouch:
        return QByteArray(kLinuxInstallScript);
    case UpdatePlatform::macos:
        return QByteArray(kMacosInstallScript);
    case UpdatePlatform::windows:
        return QByteArray(kWindowsInstallScript);
    case UpdatePlatform::android:
        break;
    }
    return {};
}

LaunchCommand AppUpdateService::installCommand(const RemoteRelease &release, const QString &scriptPath,
                                               qint64 processId, const QString &downloadedPath,
                                               const QString &installDir)
{
    const QString pid = QString::number(processId);
    switch (release.platform) {
    case UpdatePlatform::linux:
    case UpdatePlatform::ubuntuTouch:
        return {QStringLiteral("/bin/sh"),
                {scriptPath, pid, downloadedPath, installDir, QStringLiteral("quorvel"), release.sha256}};
    case UpdatePlatform::macos:
        return {QStringLiteral("/bin/sh"), {scriptPath, pid, downloadedPath, installDir}};
    case UpdatePlatform::windows:
        return {QStringLiteral("cmd.exe"),
                {QStringLiteral("/c"), QStringLiteral("start"), QStringLiteral("\"\""), QStringLiteral("/min"),
                 scriptPath, pid, downloadedPath, installDir, QStringLiteral("quorvel.exe")}};
    case UpdatePlatform::android:
        break;
    }
    return {};
}

QString AppUpdateService::_writeScript(UpdatePlatform platform) const
{
    // A fresh folder of its own (mkdtemp: created new, owner-only), so no other local user can plant a link under
    // the script's name or swap the script before the shell reads it. It is left for the system's temporary-file
    // clean-up: the script still runs after this process has ended.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvel-update-XXXXXX"));
    if (!dir.isValid()) {
        throw std::runtime_error(
            QStringLiteral("could not create a folder for the update script: %1").arg(dir.errorString()).toStdString());
    }
    dir.setAutoRemove(false);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = dir.path() + QLatin1Char('/') + scriptFileName(platform);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::runtime_error(
            QStringLiteral("could not write the update script: %1").arg(file.errorString()).toStdString());
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray script = installScript(platform);
    if (file.write(script) != script.size() || !file.flush()) {
        throw std::runtime_error(
            QStringLiteral("could not write the update script: %1").arg(file.errorString()).toStdString());
    }
    file.close();
    return path;
}

void AppUpdateService::install(const RemoteRelease &release, const QString &downloadedPath)
{
    if (release.platform == UpdatePlatform::android) {
        if (!desktopLauncher().openFile(downloadedPath)) {
            throw UpdateFailure(QStringLiteral("Android would not open the installer: %1. Allow Quorvel to install "
                                               "apps in system settings and try again.")
                                    .arg(QStringLiteral("the package installer did not start")));
        }
        return;
    }
    const QString scriptPath = _writeScript(release.platform);
    const LaunchCommand command =
        installCommand(release, scriptPath, _options.processId, downloadedPath, installDirectory());
    if (!_options.startDetached(command.program, command.arguments)) {
        QDir(QFileInfo(scriptPath).path()).removeRecursively(); // nothing will run it
        throw std::runtime_error(QStringLiteral("could not start %1").arg(command.program).toStdString());
    }
}

void AppUpdateService::cleanUp(int installedBuild)
{
    try {
        const QDir dir(_options.downloadDir);
        if (!dir.exists()) {
            return;
        }
        static const QRegularExpression pattern(QStringLiteral("-v(\\d+)\\.(\\d+)\\.(\\d+)-"));
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : files) {
            const QRegularExpressionMatch match = pattern.match(info.fileName());
            if (!match.hasMatch()) {
                continue;
            }
            const qint64 build = match.captured(1).toLongLong() * 10000 + match.captured(2).toLongLong() * 100 +
                                 match.captured(3).toLongLong();
            if (build <= installedBuild) {
                QFile::remove(info.absoluteFilePath());
            }
        }
    } catch (...) {
        // A stale download left behind costs disk space only; the next start tries again.
    }
}

} // namespace quorvel

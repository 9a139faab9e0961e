#include "quorvel/client/platform/private_runtime_folder.h"

#include "quorvel/client/platform/owner_only_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

QString programFolderName()
{
    QString name = QCoreApplication::applicationName().toLower();
    name.replace(u'/', u'_');
    return name.isEmpty() || name.startsWith(u'.') ? QStringLiteral("quorvel") : name;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// Why the existing entry at `path` may not serve as the private folder, or "" when it may. Looked at without
/// following a link: a link planted at the path is refused, not followed to wherever it points.
QString refusalOf(const QString &path, const struct stat &status)
{
    if (!S_ISDIR(status.st_mode)) {
        return QStringLiteral("%1 is not a folder, so it is not used for opened files").arg(path);
    }
    if (status.st_uid != geteuid()) {
        return QStringLiteral("%1 belongs to another user, so it is not used for opened files").arg(path);
    }
    if ((status.st_mode & 07777) != kPrivateFolderMode) {
        return QStringLiteral("%1 is open to other users (mode %2 instead of 0700), so it is not used for opened files")
            .arg(path, QString::number(status.st_mode & 07777, 8).rightJustified(4, u'0'));
    }
    return {};
}

} // namespace

QString privateRuntimeFolderPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        return QDir::cleanPath(runtime) + u'/' + programFolderName();
    }
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) {
        cache = QDir::homePath() + QStringLiteral("/.cache/") + programFolderName();
    }
    return QDir::cleanPath(cache) + QStringLiteral("/runtime");
}

PrivateRuntimeFolder preparePrivateRuntimeFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return {path, QStringLiteral("There is no private folder for opened files")};
    }
    const QByteArray native = QFile::encodeName(path);
    // The parent of the cache's folder may not exist yet; the runtime folder's always does.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(parent) && !makeOwnerOnlyFolder(parent)) {
        return {path, QStringLiteral("The folder for opened files could not be created in %1").arg(parent)};
    }
    if (::mkdir(native.constData(), kPrivateFolderMode) == 0) {
        // Ours from the start: the mode given to mkdir loses what the umask takes, so it is set again.
        if (::chmod(native.constData(), kPrivateFolderMode) != 0) {
            return {path, QStringLiteral("The folder for opened files %1 could not be made private: %2")
                              .arg(path, systemError(errno))};
        }
    } else if (errno != EEXIST) {
        const QString reason = systemError(errno);
        return {path, QStringLiteral("The folder for opened files %1 could not be created: %2").arg(path, reason)};
    }
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) {
        const QString reason = systemError(errno);
        return {path, QStringLiteral("The folder for opened files %1 cannot be read: %2").arg(path, reason)};
    }
    return {path, refusalOf(path, status)};
}

bool sweepPrivateRuntimeFolder(const QString &path)
{
    if (path.isEmpty()) {
        return true;
    }
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return errno == ENOENT; // nothing there, nothing left behind
    }
    if (!refusalOf(path, status).isEmpty()) {
        return false; // not ours to empty
    }
    bool swept = true;
    const QDir folder(path);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link goes as a link; what it points at is not ours.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                   : QFile::remove(entry.filePath());
        swept = swept && removed;
    }
    return swept;
}

std::unique_ptr<PrivateCopyFolder> PrivateCopyFolder::create(const QString &runtimeFolder, QString *refusal)
{
    const PrivateRuntimeFolder folder = preparePrivateRuntimeFolder(runtimeFolder);
    if (!folder.usable()) {
        if (refusal) {
            *refusal = folder.refusal;
        }
        return nullptr;
    }
    // mkdtemp makes the folder 0700 under a name nobody can guess or plant beforehand.
    QByteArray pattern = QFile::encodeName(folder.path + QStringLiteral("/copy-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        if (refusal) {
            *refusal = QStringLiteral("A folder for an opened file could not be created in %1: %2")
                           .arg(folder.path, systemError(errno));
        }
        return nullptr;
    }
    return std::unique_ptr<PrivateCopyFolder>(new PrivateCopyFolder(QFile::decodeName(pattern)));
}

PrivateCopyFolder::~PrivateCopyFolder()
{
    // What cannot go now goes with the next sweep.
    QDir(_path).removeRecursively();
}

PrivateRuntimeSweep::PrivateRuntimeSweep(bool enabled) : _enabled(enabled)
{
    if (_enabled) {
        sweepPrivateRuntimeFolder(privateRuntimeFolderPath());
    }
}

PrivateRuntimeSweep::~PrivateRuntimeSweep()
{
    if (_enabled) {
        sweepPrivateRuntimeFolder(privateRuntimeFolderPath());
    }
}

} // namespace quorvel

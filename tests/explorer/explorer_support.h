#pragma once
// Real folders for the explorer tests: files with chosen names, sizes and times, links, and permission bits that
// hold even when the tests run as root.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace quorvel::test {

/// A fresh folder that other users may enter (so that a test dropping its privileges still reaches it), on a memory
/// file system where there is one.
inline std::unique_ptr<QTemporaryDir> explorerScratch()
{
    std::unique_ptr<QTemporaryDir> dir;
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quorvel-explorer-XXXXXX"));
    }
    if (!dir || !dir->isValid()) {
        dir = std::make_unique<QTemporaryDir>();
    }
    ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
    return dir;
}

/// Writes `size` bytes to `path` (creating folders on the way) and sets its modification time when given.
inline bool makeFile(const QString &path, qint64 size = 0, qint64 modifiedSecs = -1)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size) {
        return false;
    }
    file.close();
    if (modifiedSecs >= 0) {
        utimbuf times{modifiedSecs, modifiedSecs};
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }
    return true;
}

/// Sets a file's or folder's modification time.
inline bool setModified(const QString &path, qint64 modifiedSecs)
{
    utimbuf times{modifiedSecs, modifiedSecs};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

/// Root passes every permission check. While one of these lives, a root test process acts as the unprivileged
/// user "nobody" (on every thread), so that a folder without permissions is really closed to it.
class WithoutPrivileges {
public:
    WithoutPrivileges()
    {
        if (::geteuid() == 0) {
            _dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
        }
    }
    ~WithoutPrivileges()
    {
        if (_dropped) {
            [[maybe_unused]] const int uid = ::seteuid(0);
            [[maybe_unused]] const int gid = ::setegid(0);
        }
    }
    WithoutPrivileges(const WithoutPrivileges &) = delete;
    WithoutPrivileges &operator=(const WithoutPrivileges &) = delete;

private:
    bool _dropped = false;
};

} // namespace quorvel::test

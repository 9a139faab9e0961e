#include "quorvel/client/services/attachment_files.h"

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_base/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Enough for any real folder; past it the folder is treated as full rather than searched forever.
constexpr int kMaxNumberedNames = 10000;
// Progress is reported, and a stop honoured, after each piece: about every 10 ms on these disks.
constexpr qint64 kWritePieceBytes = 1024 * 1024;
// The sender's name in the temporary name is cut to this many characters, so that with its dot, random part and
// ".part" it stays within a file system's 255-byte name limit.
constexpr qsizetype kTemporaryNameChars = 64;

NewFileWrite failedWrite(QString error)
{
    return {NewFileWrite::Outcome::failed, {}, std::move(error)};
}

class SavePool : public QThreadPool {
public:
    SavePool() { setMaxThreadCount(1); }
};

enum class Publish { done, taken, failed };

/// The file being written under its private temporary name (".name.XXXXXX.part", 0600, created new by
/// mkostemps). Removed when it goes unless it was published under a final name.
class PendingFile {
public:
    PendingFile(const QString &folder, const QString &name)
    {
        const QByteArray pattern = QFile::encodeName(folder + pathSeparator() + u'.' + name.left(kTemporaryNameChars) +
                                                     QStringLiteral(".XXXXXX.part"));
        _path = pattern;
        _fd = ::mkostemps(_path.data(), int(std::strlen(".part")), O_CLOEXEC);
        if (_fd < 0) {
            remember();
            _path.clear();
        }
    }
    ~PendingFile()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
        if (!_path.isEmpty()) {
            ::unlink(_path.constData());
        }
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    bool isOpen() const { return _fd >= 0; }
    QString error() const { return _error; }

    bool write(const char *bytes, qint64 size)
    {
        while (size > 0) {
            const ssize_t done = ::write(_fd, bytes, size_t(size));
            if (done < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return remember();
            }
            bytes += done;
            size -= done;
        }
        return true;
    }

    /// On the disk before it takes a name: a crash after the rename finds the whole file under it.
    bool finish()
    {
        const bool synced = ::fsync(_fd) == 0 || remember();
        const bool closed = ::close(_fd) == 0 || remember();
        _fd = -1;
        return synced && closed;
    }

    /// Gives the written file the name `path` unless something already has that name.
    Publish publishAs(const QString &path)
    {
        const QByteArray target = QFile::encodeName(path);
#ifdef Q_OS_LINUX
        if (!_linkOnly) {
            if (::renameat2(AT_FDCWD, _path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
                _path.clear();
                syncFolder(path);
                return Publish::done;
            }
            if (errno == EEXIST) {
                return Publish::taken;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
                remember();
                return Publish::failed;
            }
            _linkOnly = true; // this file system cannot rename without replacing
        }
#endif
        // A second name for the file, created only where there is none, then the temporary name goes.
        if (::link(_path.constData(), target.constData()) != 0) {
            if (errno == EEXIST) {
                return Publish::taken;
            }
            remember();
            return Publish::failed;
        }
        ::unlink(_path.constData());
        _path.clear();
        syncFolder(path);
        return Publish::done;
    }

private:
    bool remember()
    {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    /// The new name on the disk too; a folder that cannot be flushed still holds the file.
    static void syncFolder(const QString &path)
    {
        const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

    QByteArray _path; // the temporary name while it is ours to remove
    int _fd = -1;
    bool _linkOnly = false;
    QString _error;
};

} // namespace

QString cleanAttachmentName(const QString &fileName)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString cleaned = fileName;
    cleaned.replace(reserved, QStringLiteral("_"));
    // A name is the sender's choice: control characters could hide its real ending, and ".." or "" would name
    // the folder itself rather than a file in it.
    cleaned.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    qsizetype dots = 0;
    while (dots < cleaned.size() && cleaned.at(dots) == u'.') {
        ++dots;
    }
    cleaned.remove(0, dots);
    return cleaned.isEmpty() ? QStringLiteral("attachment") : cleaned;
}

QString numberedFileName(const QString &name, int number)
{
    if (number <= 0) {
        return name;
    }
    // The extension is what follows the last dot, unless that dot starts the name or ends it.
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
}

NewFileWrite writeNewFile(const QString &folder, const QString &fileName, const QByteArray &data,
                          const WriteProgress &progress)
{
    const QString cleaned = cleanAttachmentName(fileName);
    PendingFile pending(folder, cleaned);
    if (!pending.isOpen()) {
        return failedWrite(QStringLiteral("Could not create a file in %1: %2").arg(folder, pending.error()));
    }
    qint64 written = 0;
    do {
        const qint64 piece = std::min<qint64>(kWritePieceBytes, data.size() - written);
        if (piece > 0 && !pending.write(data.constData() + written, piece)) {
            return failedWrite(QStringLiteral("Could not write %1: %2").arg(cleaned, pending.error()));
        }
        written += piece;
        if (progress && !progress(written)) {
            return {NewFileWrite::Outcome::cancelled, {}, {}};
        }
    } while (written < data.size());
    if (!pending.finish()) {
        return failedWrite(QStringLiteral("Could not write %1: %2").arg(cleaned, pending.error()));
    }
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const QString path = folder + pathSeparator() + numberedFileName(cleaned, number);
        switch (pending.publishAs(path)) {
        case Publish::done:
            return {NewFileWrite::Outcome::written, path, {}};
        case Publish::taken:
            continue; // a file, a folder or a link of the user's has that name (or got it meanwhile)
        case Publish::failed:
            return failedWrite(QStringLiteral("Could not save %1: %2").arg(cleaned, pending.error()));
        }
    }
    return failedWrite(QStringLiteral("Could not save %1: every numbered name is taken").arg(cleaned));
}

std::optional<QString> saveNewFile(const QString &folder, const QString &fileName, const QByteArray &data)
{
    const NewFileWrite write = writeNewFile(folder, fileName, data);
    return write.written() ? std::optional(write.path) : std::nullopt;
}

QThreadPool &attachmentSavePool()
{
    // Ends with the program, after the windows: it waits for a save still running, which by then was asked to
    // stop, so the save removes its temporary file instead of being cut off with it.
    static SavePool pool;
    return pool;
}

QCoro::Task<NewFileWrite> saveAttachmentToDocuments(MailAttachment attachment, std::shared_ptr<SaveProgress> progress)
{
    if (!progress) {
        progress = std::make_shared<SaveProgress>();
    }
    const QString folder = documentsDir();
    auto work = [folder, name = attachment.filename, data = attachment.data, progress] {
        return writeNewFile(folder, name, data, [&progress](qint64 written) {
            progress->written.store(written);
            return !progress->cancelRequested.load();
        });
    };
    QCoro::Task<NewFileWrite> writing = onWorker(std::move(work), &attachmentSavePool());
    try {
        NewFileWrite write = co_await writing;
        co_return write;
    } catch (const std::exception &e) {
        co_return failedWrite(QString::fromUtf8(e.what()));
    }
}

QString shownSaveLocation(const QString &path)
{
    const QFileInfo info(path);
    return info.absoluteDir().dirName() + u'/' + info.fileName();
}

QList<AttachmentInfo> attachmentsNotHeld(const QList<AttachmentInfo> &listed, const QList<MailAttachment> &held)
{
    QHash<QString, int> available;
    for (const MailAttachment &attachment : held) {
        ++available[attachment.filename];
    }
    QList<AttachmentInfo> missing;
    for (const AttachmentInfo &info : listed) {
        int &count = available[info.name];
        if (count > 0) {
            --count;
        } else {
            missing.append(info);
        }
    }
    return missing;
}

void showSavedFileFolder(const QString &path)
{
    // A folder's address opens in the desktop's file manager.
    desktopLauncher().openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace quorvel

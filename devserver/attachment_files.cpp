#include "devserver/attachment_files.h"

#include "devserver/dev_server.h"
#include "devserver/store_error.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace quorvel::devserver {

namespace {

const QString kFilesFolder = QStringLiteral("large-attachments");
const QString kSpoolFolder = QStringLiteral("uploads");

// Tokens are lower-case hex made by the server; nothing else may become a file name.
bool isToken(const QString &token)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{16,128}$"));
    return shape.match(token).hasMatch();
}

} // namespace

bool makePrivateFolder(const QString &path)
{
    return QDir().mkpath(path)
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

AttachmentFiles::AttachmentFiles(const QString &dataDir)
    : _dir(QDir(dataDir).filePath(kFilesFolder)), _spoolDir(QDir(dataDir).filePath(kSpoolFolder))
{
    for (const QString &folder : {_dir, _spoolDir}) {
        if (!makePrivateFolder(folder)) {
            throw DevServerError(QStringLiteral("Cannot make the folder %1 private.").arg(folder));
        }
    }
    // Nothing waits in the spool across runs: what is there belongs to uploads cut off by a stop.
    QDir spool(_spoolDir);
    for (const QString &name : spool.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        spool.remove(name);
    }
}

QString AttachmentFiles::pathOf(const QString &token) const
{
    if (!isToken(token)) {
        throw StoreError("a large attachment's token is not of the server's own shape");
    }
    return QDir(_dir).filePath(token);
}

void AttachmentFiles::write(const QString &token, const QByteArray &bytes)
{
    QTemporaryFile file(QDir(_spoolDir).filePath(QStringLiteral("upload-XXXXXX.part")));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        throw StoreError("cannot write a large attachment: " + file.errorString().toStdString());
    }
    adopt(token, file);
}

void AttachmentFiles::adopt(const QString &token, QTemporaryFile &spooled)
{
    // One rename (or link of a file that has no name yet) on the same file system, never over an existing file:
    // the file appears whole or not at all, and keeps the 0600 it was made with.
    if (!spooled.flush() || !spooled.rename(pathOf(token))) {
        throw StoreError("cannot move a large attachment into place: " + spooled.errorString().toStdString());
    }
    spooled.setAutoRemove(false);
}

std::shared_ptr<QFile> AttachmentFiles::open(const QString &token) const
{
    if (!isToken(token)) {
        return nullptr;
    }
    auto file = std::make_shared<QFile>(pathOf(token));
    if (!file->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return file;
}

void AttachmentFiles::remove(const QString &token)
{
    if (isToken(token)) {
        QFile::remove(pathOf(token));
    }
}

int AttachmentFiles::removeUnknown(const std::function<bool(const QString &)> &known)
{
    QDir dir(_dir);
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isToken(name) || !known(name)) {
            removed += dir.remove(name) ? 1 : 0;
        }
    }
    return removed;
}

} // namespace quorvel::devserver

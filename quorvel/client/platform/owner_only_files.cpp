#include "quorvel/client/platform/owner_only_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace quorvel {

namespace {
constexpr QFileDevice::Permissions kOwnerFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

bool makeOwnerOnlyFolder(const QString &path)
{
    // Created one level at a time with the mode given to mkdir, so no folder is ever open to others, even briefly.
    QStringList missing;
    for (QString at = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at) break;
        at = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder, kOwnerFolder) && !QFileInfo(folder).isDir()) return false;
    }
    return QFileInfo(path).isDir() && QFile::setPermissions(path, kOwnerFolder);
}

bool prepareOwnerOnlyFile(const QString &path)
{
    QFile file(path);
    // Opening for appending creates the file with the mode given and never changes what an existing one holds.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerFile)) return false;
    file.close();
    return QFile::setPermissions(path, kOwnerFile);
}

bool restrictToOwner(const QString &path)
{
    return !QFileInfo::exists(path) || QFile::setPermissions(path, kOwnerFile);
}

void prepareOwnerOnlySettings(const QSettings &settings)
{
    const QString path = settings.fileName();
    if (settings.format() == QSettings::NativeFormat && !QDir::isAbsolutePath(path)) return; // a registry key
    // The folder named after the organisation is the program's own; without one the file sits in the user's
    // configuration folder, which is not ours to change.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!QCoreApplication::organizationName().isEmpty() && folder.fileName() == QCoreApplication::organizationName()) {
        makeOwnerOnlyFolder(folder.filePath());
    } else {
        QDir().mkpath(folder.filePath());
    }
    prepareOwnerOnlyFile(path);
}

} // namespace quorvel

/*
 * Hands a downloaded archive to the platform for installation and later clears away old downloads.
 * On Android the package itself is opened; on the desktop install() writes a script, builds its
 * command line and starts it detached. The script comes first because its path, inside a freshly
 * made folder, is part of the command. It runs on after this process ends, so the folder is
 * removed here only when the launch fails. The archive must already be verified when install()
 * receives its path.
 */
#include "quorvel/client/services/update_installer.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/app_update_scripts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace quorvel {

// The platform given here is consulted only by installedReleaseSha256(); install() follows the
// platform of the release it is handed. startDetached must be callable, since install() invokes it
// without a check.
UpdateInstaller::UpdateInstaller(std::optional<UpdatePlatform> platform, QString installDir, QString downloadDir,
                                 DetachedLauncher startDetached, qint64 processId)
    : _platform(platform),
      _installDir(std::move(installDir)),
      _downloadDir(std::move(downloadDir)),
      _startDetached(std::move(startDetached)),
      _processId(processId)
{
}

std::optional<QString> UpdateInstaller::installedReleaseSha256() const
{
    // An empty optional also compares unequal, so an unknown platform returns none here.
    if (_platform != UpdatePlatform::ubuntuTouch) {
        return std::nullopt;
    }
    QFile file(installDirectory() + QLatin1Char('/') + QStringLiteral(".quorvel-release-sha256"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The read is capped because a SHA-256 in hexadecimal takes 64 characters; trimming drops a
    // trailing newline, and lower case matches the form UpdateDownload::sha256OfFile() returns. A
    // file holding only white space counts as none.
    const QString sha = QString::fromLatin1(file.read(256)).trimmed().toLower();
    return sha.isEmpty() ? std::nullopt : std::optional<QString>(sha);
}

QString UpdateInstaller::installDirectory() const
{
    if (!_installDir.isEmpty()) {
        return _installDir;
    }
    QDir dir(QCoreApplication::applicationDirPath());
#if defined(Q_OS_MACOS)
    // The macOS script replaces the whole application bundle, so its target is the bundle holding the executable.
    for (QDir up = dir; !up.isRoot(); up.cdUp()) {
        // From Name.app/Contents/MacOS the walk passes MacOS and Contents and returns Name.app.
        // When no parent is a bundle, the executable's own folder is used below.
        if (up.dirName().endsWith(QLatin1String(".app"))) {
            return up.absolutePath();
        }
    }
#endif
    return dir.absolutePath();
}

QString UpdateInstaller::scriptFileName(UpdatePlatform platform)
{
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a platform is added. installScript() and installCommand() follow the same pattern and
    // need the same new case.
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

QByteArray UpdateInstaller::installScript(UpdatePlatform platform)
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

// The arguments after the script path are positional, so their order here and in the scripts must
// change together. Linux and Ubuntu Touch also receive the program name and the checksum, Windows
// the program name only, macOS neither.
LaunchCommand UpdateInstaller::installCommand(const RemoteRelease &release, const QString &scriptPath,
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

QString UpdateInstaller::_writeScript(UpdatePlatform platform) const
{
    // A fresh folder of its own (mkdtemp: created new, owner-only), so no other local user can plant a link under
    // the script's name or swap the script before the shell reads it. It is left for the system's temporary-file
    // clean-up: the script still runs after this process has ended.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvel-update-XXXXXX"));
    if (!dir.isValid()) {
        throw std::runtime_error(
            QStringLiteral("could not create a folder for the update script: %1").arg(dir.errorString()).toStdString());
    }
    // Without this the folder would vanish when dir goes out of scope at the end of this function,
    // before the shell could read the script.
    dir.setAutoRemove(false);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = dir.path() + QLatin1Char('/') + scriptFileName(platform);
    QFile file(path);
    // NewOnly makes the open fail if the name already exists. Text mode is left off so the
    // script's line endings reach the disk unchanged. Read and write permission is enough, as the
    // script is passed to an interpreter and not executed directly.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::runtime_error(
            QStringLiteral("could not write the update script: %1").arg(file.errorString()).toStdString());
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray script = installScript(platform);
    // Writes are buffered, so a full disk may show only at the flush; checking it here keeps a
    // truncated script from being started.
    if (file.write(script) != script.size() || !file.flush()) {
        throw std::runtime_error(
            QStringLiteral("could not write the update script: %1").arg(file.errorString()).toStdString());
    }
    file.close();
    return path;
}

void UpdateInstaller::install(const RemoteRelease &release, const QString &downloadedPath)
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
        installCommand(release, scriptPath, _processId, downloadedPath, installDirectory());
    // Success means only that the script was started. It is given this process's id to wait for,
    // so the installation is not finished when install() returns.
    if (!_startDetached(command.program, command.arguments)) {
        QDir(QFileInfo(scriptPath).path()).removeRecursively(); // nothing will run it
        throw std::runtime_error(QStringLiteral("could not start %1").arg(command.program).toStdString());
    }
}

// The version becomes one number, major * 10000 + minor * 100 + patch: "-v1.4.2-" gives 10402.
// With installedBuild 10402 that file is removed, while "-v1.5.0-" (10500) stays and can still be
// resumed or installed. installedBuild must use the same scheme, and minor and patch must stay
// below 100, since 1.0.100 would equal 1.1.0.
void UpdateInstaller::cleanUp(int installedBuild)
{
    try {
        const QDir dir(_downloadDir);
        if (!dir.exists()) {
            return;
        }
        static const QRegularExpression pattern(QStringLiteral("-v(\\d+)\\.(\\d+)\\.(\\d+)-"));
        // Only regular files directly in the folder are considered; links and subfolders are
        // passed over.
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QFileInfo &info : files) {
            // The pattern is not anchored, so it finds the version in a finished archive and in
            // its ".part" file alike. Names without a version are left alone.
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

#pragma once
// Handing a verified archive to the platform's installation, and what is left around it.
//
// Installing on the desktop writes a small script of the program's own into a fresh owner-only temporary folder
// and starts it detached; it waits for this process to end, unpacks the archive over the install folder and starts
// the new build. On Android the package installer is opened with the package.

#include "quorvel/client/models/app_update_models.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvel {

/// Starts `program` with `arguments` as a process that outlives this one. False when it could not be started.
using DetachedLauncher = std::function<bool(const QString &program, const QStringList &arguments)>;

/// A program and its arguments, passed as a list: nothing goes through a shell's parsing of a command line.
struct LaunchCommand {
    QString program;
    QStringList arguments;
    bool operator==(const LaunchCommand &) const = default;
};

class UpdateInstaller {
public:
    /// Installs the builds of `platform` into `installDir` (empty: the running executable's folder), starting the
    /// script with `startDetached` and telling it to wait for `processId`. cleanUp() empties `downloadDir`.
    UpdateInstaller(std::optional<UpdatePlatform> platform, QString installDir, QString downloadDir,
                    DetachedLauncher startDetached, qint64 processId);

    /// Hands the verified archive to the platform's installation and returns. Desktop platforms: the script is
    /// written into a fresh owner-only temporary folder and started detached. Throws std::runtime_error when the
    /// script cannot be written or started, UpdateFailure when Android refuses to open the package.
    void install(const RemoteRelease &release, const QString &downloadedPath);
    /// The install folder given, else the folder of the running program's executable (on macOS the application
    /// bundle holding it).
    QString installDirectory() const;
    /// The checksum the installer of the running build recorded (Ubuntu Touch only), or none.
    std::optional<QString> installedReleaseSha256() const;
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

private:
    QString _writeScript(UpdatePlatform platform) const;

    std::optional<UpdatePlatform> _platform;
    QString _installDir;
    QString _downloadDir;
    DetachedLauncher _startDetached;
    qint64 _processId;
};

} // namespace quorvel

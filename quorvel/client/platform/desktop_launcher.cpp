/*
 * Passes URLs and local files to QDesktopServices unless a replacement launcher is installed, and
 * resolves the documents folder. The replacement sits in one static pointer, which desktopLauncher
 * reads on each call.
 */
#include "quorvel/client/platform/desktop_launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

namespace quorvel {

namespace {

class SystemLauncher final : public DesktopLauncher {
public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    bool openFile(const QString &path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

// An empty pointer means the system launcher is in use.
std::unique_ptr<DesktopLauncher> &installed()
{
    static std::unique_ptr<DesktopLauncher> launcher;
    return launcher;
}

} // namespace

DesktopLauncher &desktopLauncher()
{
    static SystemLauncher system;
    auto &custom = installed();
    return custom ? *custom : static_cast<DesktopLauncher &>(system);
}

void installDesktopLauncher(std::unique_ptr<DesktopLauncher> launcher)
{
    // The assignment destroys the launcher installed before, so references to it obtained from
    // desktopLauncher must not be used afterwards.
    installed() = std::move(launcher);
}

QString documentsDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) {
        dir = QDir::homePath();
    }
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
}

QChar pathSeparator()
{
    return QDir::separator();
}

} // namespace quorvel

#pragma once
// What the desktop does for the program outside it: opening an address in the browser (or mail program) and a
// file in its default application, and the folders files are saved to. One process-wide launcher; tests and the
// screenshot renderer put a recording one in its place so that nothing outside the machine is ever started.

#include <QString>
#include <QUrl>

#include <memory>

namespace quorvel {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    /// Hands `url` to the desktop's handler for its scheme. Returns false when the desktop refused it.
    virtual bool openUrl(const QUrl &url) = 0;
    /// Opens the local file at `path` with the desktop's default application. Returns false when it could not.
    virtual bool openFile(const QString &path) = 0;
};

/// The launcher in use: the desktop's own unless one was installed.
DesktopLauncher &desktopLauncher();
/// Replaces the launcher for the rest of the process (or until the next call); null puts the desktop's back.
void installDesktopLauncher(std::unique_ptr<DesktopLauncher> launcher);

/// The user's documents folder (created when missing). Falls back to the home folder when the desktop names none.
QString documentsDir();
/// The separator between a folder and a file name on this platform: a backslash on Windows, else a slash.
QChar pathSeparator();

} // namespace quorvel

#pragma once
// Stands in for the desktop in tests: records what would have been opened and never starts a program.

#include "quorvel/client/platform/desktop_launcher.h"

#include <QStringList>
#include <QList>
#include <QUrl>

namespace quorvel::test {

struct RecordingLauncher final : DesktopLauncher {
    QList<QUrl> urls;
    QStringList files;

    bool openUrl(const QUrl &url) override
    {
        urls.append(url);
        return true;
    }
    bool openFile(const QString &path) override
    {
        files.append(path);
        return true;
    }

    /// Installs a fresh recorder for the process and returns it.
    static RecordingLauncher &install()
    {
        auto recorder = std::make_unique<RecordingLauncher>();
        RecordingLauncher &ref = *recorder;
        installDesktopLauncher(std::move(recorder));
        return ref;
    }
};

} // namespace quorvel::test

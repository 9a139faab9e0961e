#include "quorvel/video/video_playback.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>
#include <QStringList>

namespace quorvel {

namespace {

Q_LOGGING_CATEGORY(lcVideo, "quorvel.video")

QuorvelOpenVideoPlayback loadModule()
{
    QStringList folders;
    const QString configured = qEnvironmentVariable("QUORVEL_MODULE_DIR");
    if (!configured.isEmpty()) {
        folders << configured;
    }
    // Beside the program in the release archive's folder, or in lib beside its bin folder once installed.
    const QString programFolder = QCoreApplication::applicationDirPath();
    folders << programFolder + QStringLiteral("/lib/quorvel") << programFolder + QStringLiteral("/../lib/quorvel");
    for (const QString &folder : folders) {
        // Only the program's own folders: never a path from the current folder or the library search path.
        auto *module = new QLibrary(QDir(folder).absoluteFilePath(QStringLiteral("quorvel-video")));
        if (module->load()) {
            if (auto open = reinterpret_cast<QuorvelOpenVideoPlayback>(module->resolve("quorvelOpenVideoPlayback"))) {
                return open; // the module stays loaded for the program's life
            }
        }
        delete module;
    }
    qCWarning(lcVideo) << "the video player module was not found in" << folders;
    return nullptr;
}

} // namespace

std::unique_ptr<VideoPlayback> openVideoPlayback(const QString &localFile, VideoPlaybackEvents events)
{
    static const QuorvelOpenVideoPlayback open = loadModule();
    if (open == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<VideoPlayback>(open(localFile, std::move(events)));
}

} // namespace quorvel

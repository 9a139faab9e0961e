#pragma once
// Playing a video attachment. The player lives in a module of its own, loaded the first time a video is opened:
// the media libraries, the sound server's client and its codecs then stay out of every start that shows no
// video (about a dozen libraries and 1.5 MB of memory).

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

/// What a player reports, always on the thread that opened it.
struct VideoPlaybackEvents {
    std::function<void(const QImage &)> frame;    // a new frame to show
    std::function<void()> loaded;                 // the length is known: it can play
    std::function<void()> ended;                  // played to the end
    std::function<void()> failed;                 // the file cannot be played
    std::function<void()> playingChanged;         // started, paused or stopped
    std::function<void(qint64)> durationChanged;  // milliseconds
    std::function<void(qint64)> positionChanged;  // milliseconds
};

/// One video file being played, with its sound, once (no loop). Deleting it stops it, and reports nothing more.
class VideoPlayback {
public:
    virtual ~VideoPlayback() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual qint64 duration() const = 0;
    virtual bool isPlaying() const = 0;
};

/// Opens `localFile`, loading the player module first when it is not loaded yet; null when the module is missing
/// or broken (the caller says the video cannot be played). The module is looked for in the folder
/// QUORVEL_MODULE_DIR names (the build's tests use it), then in `lib/quorvel` inside the program's folder (the
/// release archive) and beside it (installed under `bin`, and in the build).
std::unique_ptr<VideoPlayback> openVideoPlayback(const QString &localFile, VideoPlaybackEvents events);

} // namespace quorvel

/// The module's one entry point.
using QuorvelOpenVideoPlayback = quorvel::VideoPlayback *(*)(const QString &localFile, quorvel::VideoPlaybackEvents events);

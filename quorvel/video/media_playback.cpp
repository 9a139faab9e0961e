// The video player module: Qt Multimedia behind the program's own small playback interface. Loaded by the
// program the first time a video is opened.

#include "quorvel/video/video_playback.h"

#include <QAudioOutput>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QStringList>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <type_traits>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace {

QtMessageHandler previousMessageHandler = nullptr;

/// Whether a message is one of the notes the media plugin writes without a category of its own (hardware decoder
/// probing, the codec list, the converter it picked, a sound server that is not there).
bool isMediaChatter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg) {
        return false;
    }
    if (context.category != nullptr && qstrcmp(context.category, "default") != 0) {
        return false;
    }
    static const QStringList prefixes{
        QStringLiteral(">>>>"),          QStringLiteral("Checking HW"),           QStringLiteral("Could not create hw"),
        QStringLiteral("No HW accelerators"), QStringLiteral("Using HW"),        QStringLiteral("QRhi* initializeRHI"),
        QStringLiteral("PulseAudioService:"),
    };
    const QString text = message.trimmed();
    return std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &p) { return text.startsWith(p); });
}

void dropMediaChatter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (isMediaChatter(type, context, message)) {
        return;
    }
    if (previousMessageHandler) {
        previousMessageHandler(type, context, message);
    }
}

/// The media library writes its own notes (codec choices, stream probing) to the console. They are of no use to
/// the person reading mail, and a failure shows as "Could not play this video" anyway. Called before and after the
/// first player is made: the plugin may set the level when it loads.
void quietMediaLibraries()
{
    using SetLevel = void (*)(int);
    static const SetLevel setLevel = []() -> SetLevel {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*=false"));
        previousMessageHandler = qInstallMessageHandler(dropMediaChatter);
#if defined(Q_OS_LINUX)
        // FFmpeg logs straight to stderr. The library is shared with the media plugin, so setting its level here
        // quiets the plugin's use of it; the handle stays open, as the plugin's does.
        for (const char *name : {"libavutil.so.57", "libavutil.so.58", "libavutil.so.59", "libavutil.so.56"}) {
            if (void *library = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
                return reinterpret_cast<SetLevel>(dlsym(library, "av_log_set_level"));
            }
        }
#endif
        return nullptr;
    }();
    if (setLevel) {
        constexpr int kQuiet = -8; // AV_LOG_QUIET
        setLevel(kQuiet);
    }
}

class MediaPlayback final : public quorvel::VideoPlayback {
public:
    MediaPlayback(const QString &localFile, quorvel::VideoPlaybackEvents events) : _events(std::move(events))
    {
        quietMediaLibraries();
        // Frames come to a sink and are handed over as pictures: the page paints them itself, since a native
        // video surface would sit above the gallery's controls and hide them.
        _sink = new QVideoSink(&_context);
        QObject::connect(_sink, &QVideoSink::videoFrameChanged, &_context, [this](const QVideoFrame &frame) {
            if (frame.isValid()) {
                report(_events.frame, frame.toImage());
            }
        });
        _player = new QMediaPlayer(&_context);
        quietMediaLibraries();
        auto *audio = new QAudioOutput(_player);
        audio->setVolume(1.0);
        _player->setAudioOutput(audio);
        _player->setVideoSink(_sink);
        _player->setLoops(1);
        QObject::connect(_player, &QMediaPlayer::mediaStatusChanged, &_context, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia) {
                report(_events.failed);
            } else if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                report(_events.loaded);
            } else if (status == QMediaPlayer::EndOfMedia) {
                report(_events.ended);
            }
        });
        QObject::connect(_player, &QMediaPlayer::errorOccurred, &_context, [this](QMediaPlayer::Error error, const QString &) {
            if (error != QMediaPlayer::NoError) {
                report(_events.failed);
            }
        });
        QObject::connect(_player, &QMediaPlayer::playbackStateChanged, &_context, [this] { report(_events.playingChanged); });
        QObject::connect(_player, &QMediaPlayer::durationChanged, &_context, [this](qint64 ms) { report(_events.durationChanged, ms); });
        QObject::connect(_player, &QMediaPlayer::positionChanged, &_context, [this](qint64 ms) { report(_events.positionChanged, ms); });
        // Loading starts once the owner holds the player, so that nothing is reported while it is being opened.
        QMetaObject::invokeMethod(
            &_context, [this, source = QUrl::fromLocalFile(localFile)] { _player->setSource(source); },
            Qt::QueuedConnection);
    }

    ~MediaPlayback() override
    {
        // Nothing more is reported once the owner lets go.
        QObject::disconnect(_player, nullptr, &_context, nullptr);
        QObject::disconnect(_sink, nullptr, &_context, nullptr);
        _player->stop();
        _player->setVideoSink(nullptr);
        delete _player;
        delete _sink;
    }

    void play() override { _player->play(); }
    void pause() override { _player->pause(); }
    void stop() override { _player->stop(); }
    void setPosition(qint64 ms) override { _player->setPosition(ms); }
    qint64 duration() const override { return _player->duration(); }
    bool isPlaying() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }

private:
    // An event the owner did not ask for is left out.
    template <typename... Args>
    static void report(const std::function<void(Args...)> &event, const std::remove_cvref_t<Args> &...args)
    {
        if (event) {
            event(args...);
        }
    }

    quorvel::VideoPlaybackEvents _events;
    QObject _context; // the receiver of every connection, and the parent of the player and the sink
    QVideoSink *_sink = nullptr;
    QMediaPlayer *_player = nullptr;
};

} // namespace

extern "C" Q_DECL_EXPORT quorvel::VideoPlayback *quorvelOpenVideoPlayback(const QString &localFile,
                                                                          quorvel::VideoPlaybackEvents events)
{
    return new MediaPlayback(localFile, std::move(events));
}

#pragma once
// A video page of the media gallery and its position bar. The video plays from a decrypted copy in a folder of its
// own inside the private runtime folder (see PrivateCopyFolder), removed when the page goes.

#include "quorvel/ui/components/mail_gallery_item.h"

#include <QImage>
#include <QWidget>

#include <memory>

class QAbstractButton;

namespace vorn::ui {
class BirdLoader;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class PrivateCopyFolder;
class VideoPlayback;

/// The seekable position bar under a playing video: a thin track, the played part filled, and a knob.
class VideoPositionBar : public QWidget {
    Q_OBJECT
public:
    explicit VideoPositionBar(QWidget *parent = nullptr);

    void setRange(qint64 duration);
    void setPosition(qint64 position);
    qint64 duration() const { return _duration; }
    qint64 position() const { return _position; }
    /// The position a click at `x` asks for.
    qint64 positionAt(double x) const;
    QSize sizeHint() const override { return {200, 24}; }

signals:
    /// A click or drag on the bar asks to play from `position` (milliseconds).
    void seekRequested(qint64 position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRectF track() const;

    qint64 _duration = 0;
    qint64 _position = 0;
};

/// A video page: loads the first time it becomes the current page, pauses when it stops being current. Frames are
/// painted by the page itself, so the gallery's controls stay above the picture. A click or Space plays and pauses;
/// at the end a replay button starts it again.
class MailVideoPage : public QWidget {
    Q_OBJECT
public:
    MailVideoPage(const MailGalleryItem &item, bool current, QWidget *parent = nullptr);
    ~MailVideoPage() override;

    void setCurrent(bool current);
    bool isCurrent() const { return _current; }
    /// "Could not play this video" once loading failed, else empty.
    QString errorText() const { return _error; }
    bool hasPlayer() const { return _player != nullptr; }
    bool isReady() const { return _ready; }
    bool isPlaying() const;
    /// The video played to its end and waits for a replay.
    bool hasEnded() const { return _ended; }
    /// The temporary copy of the video while the page exists; empty before loading.
    QString tempFilePath() const { return _tempPath; }
    /// The last frame received, and where it is drawn (fitted and centred); null and empty before the first.
    const QImage &currentFrame() const { return _frame; }
    QRectF frameRect() const;

    void togglePlay();
    void replay();
    void seek(qint64 position);
    /// Shows or hides the playback bar with the gallery's other controls.
    void setControlsShown(bool shown);

    QAbstractButton *playButton() const { return _playButton; }
    QAbstractButton *replayButton() const { return _replayButton; }
    VideoPositionBar *positionBar() const { return _positionBar; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void load();
    void fail();
    void becomeReady();
    bool writeTemp();
    void releasePlayer();
    void placeParts();
    void refreshParts();

    MailGalleryItem _item;
    bool _current;
    bool _ready = false;
    bool _ended = false;
    bool _controlsShown = true;
    QString _error;
    QString _tempPath;
    std::unique_ptr<PrivateCopyFolder> _tempDir;
    std::unique_ptr<VideoPlayback> _player;
    QImage _frame;
    vorn::ui::BirdLoader *_loader;
    vorn::ui::VornText *_errorLabel;
    QWidget *_playbackBar;
    QAbstractButton *_playButton;
    VideoPositionBar *_positionBar;
    vorn::ui::VornText *_timeLabel;
    QAbstractButton *_replayButton;
};

} // namespace quorvel

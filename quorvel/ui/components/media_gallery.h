#pragma once
// The pictures and videos of one message, full window, one per page: pictures fit the page and can be panned and
// zoomed, videos play from a private temporary file that is removed when the page goes. The controls (close, the
// file name, save, the position) toggle with a click on the page.

#include "quorvel/mail_format/mime_parser.h"
#include "quorvel/ui/components/page_stack.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QTemporaryDir;
class QTimer;
class QAbstractButton;

namespace vorn::ui {
class BirdLoader;
class VornIconButton;
class VornText;
} // namespace vorn::ui

namespace quorvel {

class VideoPlayback;

/// One attachment the gallery shows.
struct MailGalleryItem {
    MailAttachment attachment;

    bool isImage() const;
    bool isVideo() const;
};

/// A picture page: fitted and centred; drag to pan, wheel to zoom, double-click for 2.5× and back.
class MailImagePage : public QWidget {
    Q_OBJECT
public:
    explicit MailImagePage(const MailGalleryItem &item, QWidget *parent = nullptr);

    bool decoded() const;
    /// The zoom and pan applied to the fitted picture; identity when none.
    QTransform zoom() const { return _zoom; }
    /// Where the picture sits at zoom none.
    QRectF fittedRect() const;

signals:
    /// A single click (not part of a double-click or a drag).
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    const QImage &picture() const;

    QByteArray _bytes;
    mutable QImage _image;
    mutable bool _decodeTried = false;
    QTransform _zoom;
    QPointF _dragFrom;
    bool _dragged = false;
    bool _pressed = false;
    QTimer *_tapTimer;
};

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
    std::unique_ptr<QTemporaryDir> _tempDir;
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

class MailMediaGalleryScreen : public Page {
    Q_OBJECT
public:
    /// `items` must not be empty; `index` is clamped into the list.
    MailMediaGalleryScreen(QList<MailGalleryItem> items, int index, QWidget *parent = nullptr);
    ~MailMediaGalleryScreen() override;

    int currentIndex() const { return _index; }
    void setCurrentIndex(int index);
    int count() const { return int(_items.size()); }
    QWidget *page(int index) const;
    bool controlsVisible() const { return _controlsVisible; }
    void setControlsVisible(bool visible);
    /// "{position} / {count}" while shown (more than one item, controls on), else empty.
    QString positionCaption() const;
    QString shownTitle() const;
    /// The short message on screen, or empty.
    QString shownMessage() const;
    vorn::ui::VornIconButton *closeButton() const { return _close; }
    vorn::ui::VornIconButton *saveButton() const { return _save; }
    /// The short message's "Show folder" action, shown after a save.
    QAbstractButton *messageAction() const { return _snackAction; }

    /// Leaves the gallery: the page stack removes it and deletes it with its pages and their temporary files.
    void closeGallery();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void saveCurrent();
    void showMessage(const QString &message, const QString &savedPath = {});
    void placeControls();
    void refreshControls();

    QList<MailGalleryItem> _items;
    int _index = 0;
    bool _controlsVisible = true;
    QStackedWidget *_pages;
    QWidget *_topBar;
    vorn::ui::VornIconButton *_close;
    vorn::ui::VornText *_title;
    vorn::ui::VornIconButton *_save;
    vorn::ui::VornIconButton *_previous;
    vorn::ui::VornIconButton *_next;
    vorn::ui::VornText *_caption;
    QWidget *_snack;
    vorn::ui::VornText *_snackText;
    QAbstractButton *_snackAction;
    QString _savedPath;
    QTimer *_snackTimer;
};

/// Shows the gallery at `index` (clamped) over everything. Returns null, showing nothing, when `items` is
/// empty. The gallery is a page of `pages`: Escape, its close button and sign-out end it.
MailMediaGalleryScreen *openMailMediaGallery(PageStack &pages, int index, const QList<MailGalleryItem> &items);

} // namespace quorvel

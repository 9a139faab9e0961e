/*
 * Plays one video attachment inside the gallery, from a temporary copy on disk to painted frames.
 * The page writes the copy, opens a player on it and receives everything back through callbacks:
 * frames go to paintEvent, while state changes go to refreshParts, which decides which controls
 * show. The ready flag, the ended flag and the error text drive all of this; once an error is set,
 * play, replay and seek do nothing. The position bar holds no player: it emits the position asked
 * for, and the page seeks and moves the bar. The player must go before the copy it reads.
 */
#include "quorvel/ui/components/mail_video_page.h"

#include "quorvel/client/platform/private_runtime_folder.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/video/video_playback.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

/// A round, borderless button drawing one glyph of the icon font, whose glyph can change (play and pause).
class GlyphButton : public QAbstractButton {
public:
    GlyphButton(const QString &glyph, const QString &label, double size, QWidget *parent)
        : QAbstractButton(parent), _size(size)
    {
        setCursor(Qt::PointingHandCursor);
        // Without focus of its own, a clicked button leaves the keyboard where it was, so Space
        // still reaches the page's or gallery's key handling instead of pressing the button.
        setFocusPolicy(Qt::NoFocus);
        setGlyph(glyph, label);
        // The extra 16 leaves 8 pixels around the glyph on each side: a size of 28 gives a 44
        // pixel button.
        const int side = int(size) + 16;
        resize(side, side);
        setFixedSize(side, side);
    }
    void setGlyph(const QString &glyph, const QString &label)
    {
        _glyph = glyph;
        setAccessibleName(label);
        setToolTip(label);
        update();
    }
    QString glyph() const { return _glyph; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(Qt::black, underMouse() ? 0.55 : 0.4));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        vorn::ui::paintIcon(painter, rect(), _glyph, _size, Qt::white);
    }

private:
    QString _glyph;
    double _size;
};

/// "m:ss" of a play position in milliseconds.
QString playTime(qint64 ms)
{
    // Negative positions count as zero and fractions of a second are dropped. Minutes are not
    // split into hours: 125000 ms gives "2:05", 3725000 ms gives "62:05".
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---- VideoPositionBar

VideoPositionBar::VideoPositionBar(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Position"));
}

void VideoPositionBar::setRange(qint64 duration)
{
    _duration = std::max<qint64>(0, duration);
    update();
}

void VideoPositionBar::setPosition(qint64 position)
{
    // While the duration is still 0 the upper bound is 0 too, so a position set before setRange
    // stays at the start.
    _position = std::clamp<qint64>(position, 0, std::max<qint64>(0, _duration));
    update();
}

QRectF VideoPositionBar::track() const
{
    // The inset of 6 on each side equals the knob's radius, so the knob is not cut off at either
    // end. The width stops at 0 on a bar narrower than 12.
    return {6, height() / 2.0 - 2, std::max(0.0, width() - 12.0), 4};
}

qint64 VideoPositionBar::positionAt(double x) const
{
    // Works in track coordinates, not widget ones. On a bar 212 wide the track starts at 6 and is
    // 200 wide, so x = 56 is a quarter of the way: 15000 of 60000 ms. An x outside the track, as
    // in a drag past the edge, gives the start or the end.
    const QRectF line = track();
    if (_duration <= 0 || line.width() <= 0) {
        return 0;
    }
    const double fraction = std::clamp((x - line.left()) / line.width(), 0.0, 1.0);
    return qint64(std::llround(fraction * double(_duration)));
}

void VideoPositionBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF line = track();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Qt::white, 0.3));
    painter.drawRoundedRect(line, 2, 2);
    // An unknown duration draws the knob at the start and avoids dividing by zero.
    const double fraction = _duration > 0 ? double(_position) / double(_duration) : 0.0;
    QRectF played = line;
    played.setWidth(line.width() * fraction);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(played, 2, 2);
    painter.drawEllipse(QPointF(played.right(), line.center().y()), 6, 6);
}

void VideoPositionBar::mousePressEvent(QMouseEvent *event)
{
    if (_duration > 0) {
        emit seekRequested(positionAt(event->position().x()));
    }
}

void VideoPositionBar::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept(); // a seek is not a click on the video
}

void VideoPositionBar::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && _duration > 0) {
        emit seekRequested(positionAt(event->position().x()));
    }
}

// ---- MailVideoPage

MailVideoPage::MailVideoPage(const MailGalleryItem &item, bool current, QWidget *parent)
    : QWidget(parent), _item(item), _current(current)
{
    const auto &theme = VornTheme::light();
    setFocusPolicy(Qt::ClickFocus); // clicked, Space plays and pauses here too
    _loader = new BirdLoader(28, QStringLiteral("Loading"), this);
    _errorLabel = new VornText(QString(), theme.text.bodyLarge.withColor(withOpacity(Qt::white, 0.7)), this);
    _errorLabel->setHorizontalAlignment(Qt::AlignHCenter);
    _errorLabel->hide();

    // The playback row sits above the gallery's position caption: play/pause, the seekable bar, the time.
    _playbackBar = new QWidget(this);
    auto *row = new QHBoxLayout(_playbackBar);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(8);
    _playButton = new GlyphButton(QStringLiteral("play_arrow"), QStringLiteral("Play"), 28, _playbackBar);
    _positionBar = new VideoPositionBar(_playbackBar);
    _timeLabel = new VornText(QString(), theme.text.bodySmall.withColor(withOpacity(Qt::white, 0.8)), _playbackBar);
    row->addWidget(_playButton);
    row->addWidget(_positionBar, 1);
    row->addWidget(_timeLabel);
    _playbackBar->hide();
    _playbackBar->setAttribute(Qt::WA_NoMousePropagation); // a click beside the buttons is not a click on the video
    connect(_playButton, &QAbstractButton::clicked, this, &MailVideoPage::togglePlay);
    connect(_positionBar, &VideoPositionBar::seekRequested, this, &MailVideoPage::seek);

    _replayButton = new GlyphButton(QStringLiteral("replay"), QStringLiteral("Replay"), 48, this);
    _replayButton->resize(72, 72);
    _replayButton->hide();
    connect(_replayButton, &QAbstractButton::clicked, this, &MailVideoPage::replay);

    placeParts();
    // Loading comes last because a failure reports through fail(), which touches the label,
    // buttons and bar created above. setCurrent does not load here, as it ignores an unchanged
    // value.
    if (_current) {
        load();
    }
}

MailVideoPage::~MailVideoPage()
{
    // The player is released before the file is removed, since some platforms refuse to delete a
    // file that is still open. It also ends the callbacks, which capture this page and its child
    // widgets.
    releasePlayer();
    if (!_tempPath.isEmpty()) {
        QFile::remove(_tempPath); // a failed removal is not worth a word; its folder goes next, or the next sweep
    }
}

void MailVideoPage::releasePlayer()
{
    _player.reset();
    _frame = QImage();
}

void MailVideoPage::setCurrent(bool current)
{
    if (current == _current) {
        return;
    }
    _current = current;
    // Loads at most once: a page with a player keeps it, and a failed page is not tried again.
    // Coming back to a paused video does not resume it; the user does.
    if (current && !_player && _error.isEmpty()) {
        load();
    } else if (!current && _player) {
        _player->pause();
    }
}

bool MailVideoPage::isPlaying() const
{
    return _player && _player->isPlaying();
}

bool MailVideoPage::writeTemp()
{
    // The name is the sender's choice: it goes inside a fresh folder of its own in the private runtime folder,
    // created new, so no file or link of that name is ever followed. The player reads the copy only once it is
    // whole, and nobody else can see it meanwhile.
    _tempDir = PrivateCopyFolder::create(privateRuntimeFolderPath());
    if (!_tempDir) {
        return false;
    }
    const QString path =
        _tempDir->path() + QDir::separator() + QStringLiteral("quorvel-") + cleanAttachmentName(_item.attachment.filename);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    // Set only once the file was created by this page, so the destructor removes a partly written
    // copy too, but never a file that could not be opened.
    _tempPath = path;
    // A short write and a failed flush both count as failure. The error is read after close(),
    // because closing can fail as well.
    const bool written = file.write(_item.attachment.data) == _item.attachment.data.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

void MailVideoPage::load()
{
    if (!writeTemp()) {
        fail();
        return;
    }
    VideoPlaybackEvents events;
    events.frame = [this](const QImage &frame) {
        _frame = frame;
        update();
    };
    events.loaded = [this] { becomeReady(); };
    events.ended = [this] {
        _ended = true;
        refreshParts();
    };
    events.failed = [this] { fail(); };
    events.playingChanged = [this] { refreshParts(); };
    events.durationChanged = [this](qint64 ms) { _positionBar->setRange(ms); };
    events.positionChanged = [this](qint64 position) {
        _positionBar->setPosition(position);
        _timeLabel->setText(playTime(position) + QStringLiteral(" / ") + playTime(_player->duration()));
    };
    _player = openVideoPlayback(_tempPath, std::move(events));
    // A null player means it could not be opened. fail() keeps only the first report, so it does
    // not matter if the failed callback also ran.
    if (!_player) {
        fail();
    }
}

void MailVideoPage::becomeReady()
{
    // A repeated loaded event, or one arriving after a failure, changes nothing.
    if (_ready || !_error.isEmpty()) {
        return;
    }
    _ready = true;
    _positionBar->setRange(_player->duration());
    _timeLabel->setText(playTime(0) + QStringLiteral(" / ") + playTime(_player->duration()));
    // The user may have moved to another page while this one loaded; the video then stays ready
    // but silent until played.
    if (_current) {
        _player->play();
    }
    refreshParts();
}

void MailVideoPage::fail()
{
    // The error text doubles as the failed flag, and it is never cleared.
    if (!_error.isEmpty()) {
        return;
    }
    _error = QStringLiteral("Could not play this video");
    _errorLabel->setText(_error);
    // Stopped but not destroyed: this can run from inside one of the player's own callbacks.
    if (_player) {
        _player->stop();
    }
    _frame = QImage();
    refreshParts();
}

void MailVideoPage::togglePlay()
{
    if (!_player || !_ready || !_error.isEmpty()) {
        return;
    }
    if (_ended) {
        replay();
    } else if (isPlaying()) {
        _player->pause();
    } else {
        _player->play();
    }
}

void MailVideoPage::replay()
{
    if (!_player || !_ready || !_error.isEmpty()) {
        return;
    }
    // Cleared before play() so that any refreshParts it triggers already sees a running video.
    _ended = false;
    _player->setPosition(0);
    _positionBar->setPosition(0);
    _player->play();
    refreshParts();
}

void MailVideoPage::seek(qint64 position)
{
    if (!_player || !_ready || !_error.isEmpty()) {
        return;
    }
    // Seeking back from the end resumes playing: with a duration of 10000, asking for 4000 clears
    // the ended state, while asking for 10000 keeps it and the replay button. Before the end, a
    // seek leaves a paused video paused.
    if (_ended && position < _player->duration()) {
        _ended = false;
        _player->setPosition(position);
        _player->play();
    } else {
        _player->setPosition(position);
    }
    // Moves the knob at once, without waiting for the player to report its position.
    _positionBar->setPosition(position);
    refreshParts();
}

void MailVideoPage::setControlsShown(bool shown)
{
    _controlsShown = shown;
    refreshParts();
}

QRectF MailVideoPage::frameRect() const
{
    if (_frame.isNull() || width() <= 0 || height() <= 0) {
        return {};
    }
    // Scales up as well as down, keeping the proportions: a 1920 x 1080 frame on an 800 x 600 page
    // becomes 800 x 450, placed 75 from the top.
    const QSizeF fitted = QSizeF(_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void MailVideoPage::refreshParts()
{
    const bool failed = !_error.isEmpty();
    _loader->setVisible(!failed && !_ready);
    _errorLabel->setVisible(failed);
    _playbackBar->setVisible(!failed && _ready && _controlsShown);
    // Independent of the controls' visibility, so an ended video can be replayed even with the bar
    // hidden.
    _replayButton->setVisible(!failed && _ready && _ended);
    // The cast holds because the constructor makes this button a GlyphButton; the header only
    // knows the base class.
    auto *play = static_cast<GlyphButton *>(_playButton);
    if (isPlaying() && !_ended) {
        play->setGlyph(QStringLiteral("pause"), QStringLiteral("Pause"));
    } else {
        play->setGlyph(QStringLiteral("play_arrow"), QStringLiteral("Play"));
    }
    placeParts();
}

void MailVideoPage::placeParts()
{
    const QSize loader = _loader->sizeHint();
    _loader->setGeometry((width() - loader.width()) / 2, (height() - loader.height()) / 2, loader.width(),
                         loader.height());
    const int errorHeight = _errorLabel->heightForWidth(width() - 32);
    _errorLabel->setGeometry(16, (height() - errorHeight) / 2, width() - 32, errorHeight);
    // Above the gallery's "{position} / {count}" caption, which stands 28 from the bottom edge.
    _playbackBar->setGeometry(0, height() - 28 - 24 - 16 - 40, width(), 40);
    _replayButton->move((width() - _replayButton->width()) / 2, (height() - _replayButton->height()) / 2);
    _replayButton->raise();
    // Raised last, so the bar stays usable where a low window makes it overlap the replay button.
    _playbackBar->raise();
}

void MailVideoPage::paintEvent(QPaintEvent *)
{
    if (_frame.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(frameRect(), _frame);
    if (_ended) {
        // Dims the whole page, margins included, behind the replay button.
        painter.fillRect(rect(), withOpacity(Qt::black, 0.35));
    }
}

void MailVideoPage::resizeEvent(QResizeEvent *)
{
    placeParts();
}

void MailVideoPage::keyPressEvent(QKeyEvent *event)
{
    // Space stops here; passed on, it would reach the gallery, which toggles the same video again.
    // Other keys go to the base class, which lets the arrows travel up to the gallery.
    if (event->key() == Qt::Key_Space) {
        togglePlay();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MailVideoPage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Once the video plays, a click plays and pauses it; before that (loading, or a video that failed) it shows
    // and hides the controls as on a picture.
    if (_player && _ready && _error.isEmpty()) {
        togglePlay();
    } else {
        emit tapped();
    }
}

} // namespace quorvel

#include "quorvel/ui/components/media_gallery.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/mail_image_thumb.h"
#include "quorvel/video/video_playback.h"
#include "quorvel_base/process_tuning.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QStringList>

#include <algorithm>
#include <cmath>

#if defined(__GLIBC__)
#endif

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

constexpr double kMinZoom = 0.8;
constexpr double kMaxZoom = 2.5;
constexpr double kDoubleClickZoom = 2.5;
constexpr int kMessageMs = 4000;

/// The controls' strip: a dark fade so white controls read over a bright picture.
class TopScrim : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, withOpacity(Qt::black, 0.55));
        fade.setColorAt(1, withOpacity(Qt::black, 0));
        painter.fillRect(rect(), fade);
    }
};

VornIconButton *whiteButton(const QString &icon, const QString &label, QWidget *parent)
{
    auto *button = new VornIconButton(icon, label, 24, parent);
    button->setIconColor(Qt::white);
    return button;
}

/// A round, borderless button drawing one glyph of the icon font, whose glyph can change (play and pause).
class GlyphButton : public QAbstractButton {
public:
    GlyphButton(const QString &glyph, const QString &label, double size, QWidget *parent)
        : QAbstractButton(parent), _size(size)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setGlyph(glyph, label);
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

/// The action of the short message at the bottom ("Show folder"): its text in the notice's action colour.
class SnackAction : public QAbstractButton {
public:
    SnackAction(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFont(VornTheme::light().snackBar.content.withWeight(700).font());
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(VornTheme::light().snackBar.action);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

/// "m:ss" of a play position in milliseconds.
QString playTime(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---- MailGalleryItem

bool MailGalleryItem::isImage() const
{
    return isImageFile(attachment.filename, attachment.contentType);
}

bool MailGalleryItem::isVideo() const
{
    return isVideoFile(attachment.filename, attachment.contentType);
}

// ---- MailImagePage

MailImagePage::MailImagePage(const MailGalleryItem &item, QWidget *parent)
    : QWidget(parent), _bytes(item.attachment.data), _tapTimer(new QTimer(this))
{
    // A click waits out the double-click interval, so that a double-click zooms without toggling the controls.
    _tapTimer->setSingleShot(true);
    _tapTimer->setInterval(QApplication::doubleClickInterval());
    connect(_tapTimer, &QTimer::timeout, this, &MailImagePage::tapped);
}

bool MailImagePage::decoded() const
{
    return !picture().isNull();
}

const QImage &MailImagePage::picture() const
{
    // Decoded when first shown, not when the gallery opens: a message with many photos costs one at a time.
    if (!_decodeTried) {
        _decodeTried = true;
        _image = decodeMailImage(_bytes);
    }
    return _image;
}

QRectF MailImagePage::fittedRect() const
{
    if (picture().isNull() || width() <= 0 || height() <= 0) {
        return {};
    }
    const QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void MailImagePage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (picture().isNull()) {
        vorn::ui::paintIcon(painter, rect(), QStringLiteral("broken_image"), 64, withOpacity(Qt::white, 0.54));
        return;
    }
    painter.setTransform(_zoom);
    painter.drawImage(fittedRect(), _image);
}

void MailImagePage::mousePressEvent(QMouseEvent *event)
{
    _pressed = true;
    _dragged = false;
    _dragFrom = event->position();
}

void MailImagePage::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed) {
        return;
    }
    const QPointF delta = event->position() - _dragFrom;
    if (!_dragged && delta.manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    _dragged = true;
    _dragFrom = event->position();
    if (!_zoom.isIdentity()) {
        _zoom = _zoom * QTransform::fromTranslate(delta.x(), delta.y());
        update();
    }
}

void MailImagePage::mouseReleaseEvent(QMouseEvent *)
{
    if (_pressed && !_dragged) {
        _tapTimer->start();
    }
    _pressed = false;
}

void MailImagePage::mouseDoubleClickEvent(QMouseEvent *)
{
    _tapTimer->stop();
    _pressed = false;
    if (std::max(_zoom.m11(), _zoom.m22()) > 1.05) {
        _zoom = QTransform();
    } else {
        _zoom = QTransform::fromScale(kDoubleClickZoom, kDoubleClickZoom);
    }
    update();
}

void MailImagePage::wheelEvent(QWheelEvent *event)
{
    const double current = std::max(_zoom.m11(), 0.01);
    const double wanted = std::clamp(current * std::pow(1.0015, event->angleDelta().y()), kMinZoom, kMaxZoom);
    const double factor = wanted / current;
    const QPointF at = event->position();
    // Zoom about the pointer: the picture point under it stays under it.
    _zoom = _zoom * QTransform::fromTranslate(-at.x(), -at.y()) * QTransform::fromScale(factor, factor) *
            QTransform::fromTranslate(at.x(), at.y());
    if (std::abs(_zoom.m11() - 1) < 1e-3) {
        _zoom = QTransform();
    }
    update();
}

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
    _position = std::clamp<qint64>(position, 0, std::max<qint64>(0, _duration));
    update();
}

QRectF VideoPositionBar::track() const
{
    return {6, height() / 2.0 - 2, std::max(0.0, width() - 12.0), 4};
}

qint64 VideoPositionBar::positionAt(double x) const
{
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
    if (_current) {
        load();
    }
}

MailVideoPage::~MailVideoPage()
{
    releasePlayer();
    if (!_tempPath.isEmpty()) {
        QFile::remove(_tempPath); // a failed removal is not worth a word; the private folder goes next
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
    // The name is the sender's choice: it goes inside a folder of our own with a unique name (mode 0700), created
    // new, so an existing file or link of that name elsewhere in the shared folder is never followed.
    _tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvel-video-XXXXXX"));
    if (!_tempDir->isValid()) {
        return false;
    }
    const QString path =
        _tempDir->path() + QDir::separator() + QStringLiteral("quorvel-") + cleanAttachmentName(_item.attachment.filename);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    _tempPath = path;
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
    if (!_player) {
        fail();
    }
}

void MailVideoPage::becomeReady()
{
    if (_ready || !_error.isEmpty()) {
        return;
    }
    _ready = true;
    _positionBar->setRange(_player->duration());
    _timeLabel->setText(playTime(0) + QStringLiteral(" / ") + playTime(_player->duration()));
    if (_current) {
        _player->play();
    }
    refreshParts();
}

void MailVideoPage::fail()
{
    if (!_error.isEmpty()) {
        return;
    }
    _error = QStringLiteral("Could not play this video");
    _errorLabel->setText(_error);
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
    if (_ended && position < _player->duration()) {
        _ended = false;
        _player->setPosition(position);
        _player->play();
    } else {
        _player->setPosition(position);
    }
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
    const QSizeF fitted = QSizeF(_frame.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void MailVideoPage::refreshParts()
{
    const bool failed = !_error.isEmpty();
    _loader->setVisible(!failed && !_ready);
    _errorLabel->setVisible(failed);
    _playbackBar->setVisible(!failed && _ready && _controlsShown);
    _replayButton->setVisible(!failed && _ready && _ended);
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
        painter.fillRect(rect(), withOpacity(Qt::black, 0.35));
    }
}

void MailVideoPage::resizeEvent(QResizeEvent *)
{
    placeParts();
}

void MailVideoPage::keyPressEvent(QKeyEvent *event)
{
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

// ---- MailMediaGalleryScreen

MailMediaGalleryScreen::MailMediaGalleryScreen(QList<MailGalleryItem> items, int index, QWidget *parent)
    : Page(parent), _items(std::move(items))
{
    const auto &theme = VornTheme::light();
    setFocusPolicy(Qt::StrongFocus);
    _index = std::clamp(index, 0, std::max(0, int(_items.size()) - 1));

    _pages = new QStackedWidget(this);
    for (int i = 0; i < _items.size(); ++i) {
        const MailGalleryItem &item = _items.at(i);
        // A file that is both (a picture by type, a video by name) plays as a video.
        if (item.isVideo()) {
            auto *page = new MailVideoPage(item, i == _index, _pages);
            connect(page, &MailVideoPage::tapped, this, [this] { setControlsVisible(!_controlsVisible); });
            _pages->addWidget(page);
        } else {
            auto *page = new MailImagePage(item, _pages);
            connect(page, &MailImagePage::tapped, this, [this] { setControlsVisible(!_controlsVisible); });
            _pages->addWidget(page);
        }
    }
    _pages->setCurrentIndex(_index);

    _topBar = new TopScrim(this);
    auto *bar = new QHBoxLayout(_topBar);
    bar->setContentsMargins(8, 8, 8, 8);
    _close = whiteButton(QStringLiteral("close"), QStringLiteral("Close"), _topBar);
    _title = new VornText(QString(), theme.text.titleMedium.withColor(Qt::white).withWeight(700), _topBar);
    _title->setHorizontalAlignment(Qt::AlignHCenter);
    _title->setMaxLines(1);
    _save = whiteButton(QStringLiteral("download"), QStringLiteral("Save"), _topBar);
    bar->addWidget(_close);
    bar->addWidget(_title, 1, Qt::AlignVCenter);
    bar->addWidget(_save);
    connect(_close, &QAbstractButton::clicked, this, &MailMediaGalleryScreen::closeGallery);
    connect(_save, &QAbstractButton::clicked, this, &MailMediaGalleryScreen::saveCurrent);

    // The desktop's stand-ins for swiping: arrows at the sides and the arrow keys.
    _previous = whiteButton(QStringLiteral("chevron_left"), QStringLiteral("Previous"), this);
    _next = whiteButton(QStringLiteral("chevron_right"), QStringLiteral("Next"), this);
    connect(_previous, &QAbstractButton::clicked, this, [this] { setCurrentIndex(_index - 1); });
    connect(_next, &QAbstractButton::clicked, this, [this] { setCurrentIndex(_index + 1); });

    _caption = new VornText(QString(), theme.text.bodyMedium.withColor(withOpacity(Qt::white, 0.8)), this);
    _caption->setHorizontalAlignment(Qt::AlignHCenter);

    _snack = new QWidget(this);
    _snack->setAutoFillBackground(true);
    QPalette snackPalette = _snack->palette();
    snackPalette.setColor(QPalette::Window, theme.snackBar.background);
    _snack->setPalette(snackPalette);
    auto *snackRow = new QHBoxLayout(_snack);
    snackRow->setContentsMargins(16, 12, 16, 12);
    _snackText = new VornText(QString(), theme.snackBar.content, _snack);
    _snackAction = new SnackAction(QStringLiteral("Show folder"), _snack);
    snackRow->addWidget(_snackText, 1);
    snackRow->addWidget(_snackAction);
    connect(_snackAction, &QAbstractButton::clicked, this, [this] {
        if (!_savedPath.isEmpty()) {
            showSavedFileFolder(_savedPath);
        }
    });
    _snack->hide();
    _snackTimer = new QTimer(this);
    _snackTimer->setSingleShot(true);
    _snackTimer->setInterval(kMessageMs);
    connect(_snackTimer, &QTimer::timeout, _snack, &QWidget::hide);

    refreshControls();
}

QWidget *MailMediaGalleryScreen::page(int index) const
{
    return _pages->widget(index);
}

void MailMediaGalleryScreen::setCurrentIndex(int index)
{
    const int clamped = std::clamp(index, 0, count() - 1);
    if (clamped == _index) {
        return;
    }
    if (auto *leaving = qobject_cast<MailVideoPage *>(page(_index))) {
        leaving->setCurrent(false);
    }
    _index = clamped;
    _pages->setCurrentIndex(_index);
    if (auto *arriving = qobject_cast<MailVideoPage *>(page(_index))) {
        arriving->setCurrent(true);
    }
    refreshControls();
}

void MailMediaGalleryScreen::setControlsVisible(bool visible)
{
    _controlsVisible = visible;
    refreshControls();
}

QString MailMediaGalleryScreen::positionCaption() const
{
    return _caption->isVisibleTo(this) ? _caption->text() : QString();
}

QString MailMediaGalleryScreen::shownTitle() const
{
    return _title->text();
}

QString MailMediaGalleryScreen::shownMessage() const
{
    return _snack->isVisibleTo(this) ? _snackText->text() : QString();
}

void MailMediaGalleryScreen::refreshControls()
{
    _title->setText(_items.at(_index).attachment.filename);
    _caption->setText(QStringLiteral("%1 / %2").arg(_index + 1).arg(count()));
    const bool several = count() > 1;
    if (auto *video = qobject_cast<MailVideoPage *>(page(_index))) {
        video->setControlsShown(_controlsVisible);
    }
    _topBar->setVisible(_controlsVisible);
    _caption->setVisible(_controlsVisible && several);
    _previous->setVisible(_controlsVisible && several && _index > 0);
    _next->setVisible(_controlsVisible && several && _index < count() - 1);
    placeControls();
}

void MailMediaGalleryScreen::placeControls()
{
    _pages->setGeometry(rect());
    _topBar->setGeometry(0, 0, width(), 56);
    const int captionHeight = _caption->heightForWidth(width());
    _caption->setGeometry(0, height() - 28 - captionHeight, width(), captionHeight);
    _previous->setGeometry(12, (height() - 40) / 2, 40, 40);
    _next->setGeometry(width() - 52, (height() - 40) / 2, 40, 40);
    const QSize snack = _snack->sizeHint();
    const int snackWidth = std::min(snack.width(), width() - 32);
    _snack->setGeometry((width() - snackWidth) / 2, height() - 28 - snack.height() - 36, snackWidth, snack.height());
    _topBar->raise();
    _caption->raise();
    _previous->raise();
    _next->raise();
    _snack->raise();
}

void MailMediaGalleryScreen::saveCurrent()
{
    const MailAttachment &attachment = _items.at(_index).attachment;
    const std::optional<QString> path = saveAttachmentToDocuments(attachment);
    if (!path) {
        showMessage(QStringLiteral("Could not save %1").arg(attachment.filename));
        return;
    }
    desktopLauncher().openFile(*path);
    // A free name was taken rather than replacing a file of the user's: the notice says which one, and where.
    showMessage(QStringLiteral("Saved to %1").arg(shownSaveLocation(*path)), *path);
}

void MailMediaGalleryScreen::showMessage(const QString &message, const QString &savedPath)
{
    _savedPath = savedPath;
    _snackText->setText(message);
    _snackAction->setVisible(!savedPath.isEmpty());
    _snack->show();
    placeControls();
    _snackTimer->start();
}

MailMediaGalleryScreen::~MailMediaGalleryScreen()
{
    // The pages go first (players, sinks, decoded pictures); then the heap they used is handed back, so a closed
    // gallery leaves the process about where it was before it opened.
    delete _pages;
    _pages = nullptr;
    tuning::releaseFreedMemory();
}

void MailMediaGalleryScreen::closeGallery()
{
    finish();
}

void MailMediaGalleryScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void MailMediaGalleryScreen::resizeEvent(QResizeEvent *)
{
    placeControls();
}

void MailMediaGalleryScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentIndex(_index - 1);
        break;
    case Qt::Key_Right:
        setCurrentIndex(_index + 1);
        break;
    case Qt::Key_Space:
        if (auto *video = qobject_cast<MailVideoPage *>(page(_index))) {
            video->togglePlay();
        }
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

MailMediaGalleryScreen *openMailMediaGallery(PageStack &pages, int index, const QList<MailGalleryItem> &items)
{
    if (items.isEmpty()) {
        return nullptr;
    }
    auto *gallery = new MailMediaGalleryScreen(items, index);
    pages.showPage(gallery);
    return gallery;
}

} // namespace quorvel

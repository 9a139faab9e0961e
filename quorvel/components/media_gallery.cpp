/*
 * Shows mail attachments full-window, one stacked page per item, with the controls laid over them.
 * A picture page keeps its zoom and pan in one transform applied while painting. A video page
 * writes its attachment to a private temporary file the first time it becomes current, then moves
 * from loading to playing or to an error as the player's signals arrive. Both page kinds report a
 * click as tapped, which toggles the controls. Index changes go through setCurrentIndex, which
 * tells video pages when they leave or arrive and then refreshes the controls. The page order must
 * match the item order, because one index serves both.
 */
#include "quorvel/components/media_gallery.h"

#include "quorvel/components/mail_image_thumb.h"
#include "quorvel/core/file_kinds.h"
#include "quorvel/platform/desktop_launcher.h"
#include "quorvel/services/attachment_files.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>

namespace quorvel {

using vorn::ui::BirdLoader;
using vorn::ui::VornIconButton;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

// These limits hold for the wheel only; a double-click sets its own scale directly.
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
        // The gradient spans the widget's own height, so the black is strongest at the top edge
        // and gone exactly at the lower one, whatever height the strip is given.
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
    : QWidget(parent), _image(decodeMailImage(item.attachment.data)), _tapTimer(new QTimer(this))
{
    // A click waits out the double-click interval, so that a double-click zooms without toggling the controls.
    _tapTimer->setSingleShot(true);
    _tapTimer->setInterval(QApplication::doubleClickInterval());
    connect(_tapTimer, &QTimer::timeout, this, &MailImagePage::tapped);
}

// The picture's place before any zoom: centred and as large as fits with its proportions kept, so
// small pictures are enlarged too. A 400 x 200 picture in an 800 x 600 page becomes 800 x 400 at
// (0, 100). Empty when there is no picture or the page has no area.
QRectF MailImagePage::fittedRect() const
{
    if (_image.isNull() || width() <= 0 || height() <= 0) {
        return {};
    }
    const QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void MailImagePage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // A null image, the result when nothing could be decoded, gets an icon instead, drawn before
    // the zoom is applied so it stays centred.
    if (_image.isNull()) {
        vorn::ui::paintIcon(painter, rect(), QStringLiteral("broken_image"), 64, withOpacity(Qt::white, 0.54));
        return;
    }
    // The zoom lies on top of the fitted place, which is worked out again at each paint, so a
    // resize refits the picture without touching the zoom.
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
    // Also covers the movement after a double-click, which clears the flag although the button is
    // still down, so that such a movement does not pan.
    if (!_pressed) {
        return;
    }
    const QPointF delta = event->position() - _dragFrom;
    // Small jitter still counts as a click. The start point is left alone here, so the first step
    // past the threshold pans by the whole distance moved so far.
    if (!_dragged && delta.manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // Set even when the picture is not zoomed and nothing will move, so that releasing after a
    // drag does not count as a tap.
    _dragged = true;
    _dragFrom = event->position();
    if (!_zoom.isIdentity()) {
        // The shift is multiplied on the right, so it applies after the scale and the picture
        // follows the pointer pixel for pixel at any zoom.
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
    // Qt sends press, release, double-click, release. The first release has started the timer, so
    // it is stopped here, and clearing the flag keeps the second release from starting it again.
    _tapTimer->stop();
    _pressed = false;
    // Anything clearly enlarged goes back to the fitted view, losing its pan as well. At 1.04 or
    // 0.8 the picture counts as not enlarged and jumps to 2.5.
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
    // The exponent makes equal wheel steps multiply the scale equally. A usual notch of 120 gives
    // 1.0015^120, about 1.2, so 1.0 becomes about 1.2 and the next notch about 1.43. The new scale
    // is clamped first and the factor derived from it, so at a limit the factor is 1 and nothing
    // shifts.
    const double wanted = std::clamp(current * std::pow(1.0015, event->angleDelta().y()), kMinZoom, kMaxZoom);
    const double factor = wanted / current;
    const QPointF at = event->position();
    // Zoom about the pointer: the picture point under it stays under it.
    _zoom = _zoom * QTransform::fromTranslate(-at.x(), -at.y()) * QTransform::fromScale(factor, factor) *
            QTransform::fromTranslate(at.x(), at.y());
    // Repeated factors rarely land on exactly 1. Snapping to the identity also drops any leftover
    // pan, which centres the picture again and turns dragging off, since mouseMoveEvent tests for
    // the identity.
    if (std::abs(_zoom.m11() - 1) < 1e-3) {
        _zoom = QTransform();
    }
    update();
}

// ---- MailVideoPage

MailVideoPage::MailVideoPage(const MailGalleryItem &item, bool current, QWidget *parent)
    : QWidget(parent), _item(item), _current(current)
{
    // The stack's order matters: loading is index 0, the error is index 1, which fail() selects by
    // number, and load() adds the video after them.
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    auto *loading = new QWidget(this);
    auto *loadingColumn = new QVBoxLayout(loading);
    _loader = new BirdLoader(28, QStringLiteral("Loading"), loading);
    loadingColumn->addWidget(_loader, 0, Qt::AlignCenter);
    _stack->addWidget(loading);

    auto *failed = new QWidget(this);
    auto *failedColumn = new QVBoxLayout(failed);
    _errorLabel = new VornText(QString(), VornTheme::light().text.bodyLarge.withColor(withOpacity(Qt::white, 0.7)),
                               failed);
    _errorLabel->setHorizontalAlignment(Qt::AlignHCenter);
    failedColumn->addStretch(1);
    failedColumn->addWidget(_errorLabel);
    failedColumn->addStretch(1);
    _stack->addWidget(failed);

    // Must come last, since load() can fail at once and fail() writes to the label and the stack.
    // Pages that are not current write no file and create no player until they are shown.
    if (_current) {
        load();
    }
}

MailVideoPage::~MailVideoPage()
{
    if (_player) {
        // Disconnected first so that signals raised by stopping cannot call into a page being
        // destroyed. The player is deleted here rather than with the other children, so that it
        // has let go of the file before the file is removed.
        _player->disconnect(this);
        _player->stop();
        delete _player;
        _player = nullptr;
    }
    if (!_tempPath.isEmpty()) {
        QFile::remove(_tempPath); // a failed removal is not worth a word; the private folder goes next
    }
}

void MailVideoPage::setCurrent(bool current)
{
    if (current == _current) {
        return;
    }
    _current = current;
    // A page loads at most once: an existing player or a recorded error rules out another attempt.
    if (current && !_player && _error.isEmpty()) {
        load();
    } else if (!current && _player) {
        _player->pause();
    }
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
    // NewOnly makes the open fail if the file exists, and the permissions limit it to the current
    // user.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    // Recorded as soon as the file exists, so the destructor removes it even when the write below
    // fails halfway.
    _tempPath = path;
    // QFile buffers writes, so a full count alone does not prove the data reached the disk; the
    // flush brings out errors such as a full disk.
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
    _video = new QVideoWidget(this);
    // Clicks pass through the video to the page, whose release handler turns them into tapped.
    _video->setAttribute(Qt::WA_TransparentForMouseEvents);
    _stack->addWidget(_video);
    _player = new QMediaPlayer(this);
    auto *audio = new QAudioOutput(_player);
    audio->setVolume(1.0);
    _player->setAudioOutput(audio);
    _player->setVideoOutput(_video);
    _player->setLoops(1);
    // Loaded and buffered may both arrive for one video, and a bad file may raise both a status
    // and an error. becomeReady() and fail() each ignore repeats.
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) {
            fail();
        } else if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            becomeReady();
        }
    });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &) {
        if (error != QMediaPlayer::NoError) {
            fail();
        }
    });
    // Set after the signals are connected, so no early status or error is missed.
    _player->setSource(QUrl::fromLocalFile(_tempPath));
}

void MailVideoPage::becomeReady()
{
    if (_ready || !_error.isEmpty()) {
        return;
    }
    _ready = true;
    _stack->setCurrentWidget(_video);
    // Loading may finish after the user has moved on; the page then shows its video but stays
    // silent.
    if (_current) {
        _player->play();
    }
}

void MailVideoPage::fail()
{
    if (!_error.isEmpty()) {
        return;
    }
    // Set before the player is stopped, because a non-empty error is what makes becomeReady()
    // ignore any later status. An error during playback also ends here and replaces the picture.
    _error = QStringLiteral("Could not play this video");
    _errorLabel->setText(_error);
    _stack->setCurrentIndex(1);
    if (_player) {
        _player->stop();
    }
}

void MailVideoPage::mouseReleaseEvent(QMouseEvent *)
{
    emit tapped();
}

// ---- MailMediaGalleryScreen

MailMediaGalleryScreen::MailMediaGalleryScreen(QList<MailGalleryItem> items, int index, QWidget *parent)
    : Page(parent), _items(std::move(items))
{
    const auto &theme = VornTheme::light();
    setFocusPolicy(Qt::StrongFocus);
    // An index outside the list goes to the nearest end: 7 of 3 items gives 2, and -1 gives 0. The
    // inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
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
    snackRow->addWidget(_snackText);
    _snack->hide();
    _snackTimer = new QTimer(this);
    _snackTimer->setSingleShot(true);
    _snackTimer->setInterval(kMessageMs);
    connect(_snackTimer, &QTimer::timeout, _snack, &QWidget::hide);

    // Needs every control built above, as it fills, shows and places them all.
    refreshControls();
}

QWidget *MailMediaGalleryScreen::page(int index) const
{
    return _pages->widget(index);
}

void MailMediaGalleryScreen::setCurrentIndex(int index)
{
    // The buttons and arrow keys pass the index plus or minus one unchecked and rely on this
    // clamp, so a step past either end changes nothing.
    const int clamped = std::clamp(index, 0, count() - 1);
    if (clamped == _index) {
        return;
    }
    // The cast gives null for picture pages. The leaving video is paused before the arriving one
    // starts, so their sounds do not overlap.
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
    // Asks for visibility relative to the gallery, so the answer holds even while the gallery
    // itself is not on screen.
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

// Brings title, caption and arrows in line with the index and the visibility flag. With three
// items, index 0 reads "1 / 3" and offers only Next, and index 2 only Previous; a single item has
// neither caption nor arrows. The list must not be empty.
void MailMediaGalleryScreen::refreshControls()
{
    _title->setText(_items.at(_index).attachment.filename);
    _caption->setText(QStringLiteral("%1 / %2").arg(_index + 1).arg(count()));
    const bool several = count() > 1;
    _topBar->setVisible(_controlsVisible);
    _caption->setVisible(_controlsVisible && several);
    _previous->setVisible(_controlsVisible && several && _index > 0);
    _next->setVisible(_controlsVisible && several && _index < count() - 1);
    placeControls();
}

// Places everything by hand, because the controls overlap the pages. Must run again after a resize
// or a text change, since the caption's height and the message's width depend on both.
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
    // The message ends 64 pixels above the lower edge and the caption 28, which leaves 36 for the
    // caption between them.
    _snack->setGeometry((width() - snackWidth) / 2, height() - 28 - snack.height() - 36, snackWidth, snack.height());
    // Raised after the pages so the controls stay on top, with the message above them all.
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
    // Saving also opens the stored copy on the desktop; a failed save returns before this.
    desktopLauncher().openFile(*path);
    showMessage(QStringLiteral("Saved %1").arg(attachment.filename));
}

void MailMediaGalleryScreen::showMessage(const QString &message)
{
    _snackText->setText(message);
    _snack->show();
    // The new text changes the size hint, so the message is placed again.
    placeControls();
    // Starting a running timer restarts it: a second message after 3 seconds still gets its full
    // 4.
    _snackTimer->start();
}

void MailMediaGalleryScreen::closeGallery()
{
    finish();
}

void MailMediaGalleryScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The pages paint no background of their own, so this black fills the space around a fitted
    // picture.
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
    default:
        QWidget::keyPressEvent(event);
    }
}

MailMediaGalleryScreen *openMailMediaGallery(PageStack &pages, int index, const QList<MailGalleryItem> &items)
{
    // The gallery reads its current item while it is being built, so it needs at least one;
    // callers must expect null for an empty list.
    if (items.isEmpty()) {
        return nullptr;
    }
    auto *gallery = new MailMediaGalleryScreen(items, index);
    pages.showPage(gallery);
    return gallery;
}

} // namespace quorvel

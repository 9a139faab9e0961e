/*
 * Shows a picture fitted to the widget and turns mouse input into a zoom and pan transform laid
 * over that fit. Bytes are decoded through picture() when first needed, and a failed decode paints
 * an icon instead. Press, move and release share _pressed, _dragged and _dragFrom to tell a click
 * from a drag; a click only starts _tapTimer, and tapped() is emitted when it runs out.
 */
#include "quorvel/ui/components/mail_image_page.h"

#include "quorvel/ui/components/mail_image_thumb.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace quorvel {

using vorn::ui::withOpacity;

namespace {

constexpr double kMinZoom = 0.8;
constexpr double kMaxZoom = 2.5;
constexpr double kDoubleClickZoom = 2.5;

} // namespace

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
        // Kept apart from the null check so that bytes which do not decode are tried once, not at
        // every paint.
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
    // An 800×400 picture in a 400×300 widget becomes 400×200 and sits at (0, 50). picture() above
    // has already filled _image.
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
    // _dragFrom stays at the press point until the threshold is passed, so small moves add up;
    // after that each event pans by its own step.
    if (!_dragged && delta.manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    _dragged = true;
    _dragFrom = event->position();
    // At no zoom the picture stays put, but the move still counts as a drag and suppresses the
    // tap.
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
    // The first click's release has started the timer. Clearing _pressed keeps the second release
    // from starting it again.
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
    // The floor keeps the division below away from zero.
    const double current = std::max(_zoom.m11(), 0.01);
    // One usual wheel notch of 120 scales by about 1.2; at a limit the factor comes out as 1.
    const double wanted = std::clamp(current * std::pow(1.0015, event->angleDelta().y()), kMinZoom, kMaxZoom);
    const double factor = wanted / current;
    const QPointF at = event->position();
    // Zoom about the pointer: the picture point under it stays under it.
    _zoom = _zoom * QTransform::fromTranslate(-at.x(), -at.y()) * QTransform::fromScale(factor, factor) *
            QTransform::fromTranslate(at.x(), at.y());
    // Snaps to an exact identity, which mouseMoveEvent tests for, and drops any leftover pan.
    if (std::abs(_zoom.m11() - 1) < 1e-3) {
        _zoom = QTransform();
    }
    update();
}

} // namespace quorvel

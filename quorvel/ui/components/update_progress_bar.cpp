/*
 * Paints a rounded bar in one of two modes, chosen by whether `_value` holds a number: a fill from
 * the left edge, or a segment placed by a looping animation whose current value paintEvent()
 * reads. setValue() and showEvent() both go through runAnimation(), the one place that starts the
 * loop; hiding stops it, so a hidden bar asks for no repaints.
 */
#include "quorvel/ui/components/update_progress_bar.h"

#include "quorvel/ui/components/update_style.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {
constexpr double kSegmentShare = 0.3; // the sliding segment's share of the bar
} // namespace

UpdateProgressBar::UpdateProgressBar(QWidget *parent) : QWidget(parent), _slide(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Download progress"));
    _slide->setStartValue(0.0);
    _slide->setEndValue(1.0);
    _slide->setDuration(UpdateStyle::standard().progressSlideMs);
    _slide->setLoopCount(-1);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void UpdateProgressBar::setValue(std::optional<double> value)
{
    // Out-of-range input is pulled to the nearer end, 1.2 to 1.0, so the fill cannot outgrow the
    // track; an empty value selects the sliding segment.
    _value = value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
    // A painted bar has no value of its own for screen readers: its description carries the percentage, and
    // each change of it is announced.
    setAccessibleDescription(_value ? QStringLiteral("%1%").arg(qRound(*_value * 100)) : QString());
    runAnimation();
    update();
}

void UpdateProgressBar::runAnimation()
{
    // The motion preference is read here only, so a change to it takes effect at the next
    // setValue() or show.
    const bool slide = !_value && isVisible() && !vorn::ui::DisplayPreferences::instance().reduceMotion();
    if (slide && _slide->state() != QAbstractAnimation::Running) {
        _slide->start();
    } else if (!slide) {
        _slide->stop();
    }
}

void UpdateProgressBar::showEvent(QShowEvent *)
{
    runAnimation();
}

void UpdateProgressBar::hideEvent(QHideEvent *)
{
    _slide->stop();
}

QSize UpdateProgressBar::sizeHint() const
{
    // Under the constructor's size policy the height is binding, while 200 is just a preferred
    // width that a layout may stretch.
    return {200, int(UpdateStyle::standard().progressHeight)};
}

void UpdateProgressBar::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.setBrush(vorn::ui::withOpacity(theme.brand, 0.14));
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(theme.brand);
    if (_value) {
        if (*_value > 0) {
            painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * *_value, track.height())), radius,
                                    radius);
        }
        return;
    }
    const double segment = track.width() * kSegmentShare;
    // Maps 0 to 1 onto a run that starts and ends out of sight, which hides the jump between
    // loops. On a 200 px track the segment is 60, so its left edge goes from -60 through 70 at the
    // halfway point to 200.
    const double at = _slide->currentValue().toDouble() * (track.width() + segment) - segment;
    painter.setClipRect(track);
    painter.drawRoundedRect(QRectF(at, track.top(), segment, track.height()), radius, radius);
}

} // namespace quorvel

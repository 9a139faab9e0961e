/*
 * Draws a clickable strip that mirrors the update controller's snapshot. The controller's changed
 * signal runs follow(), which sets the label, the accessible name and the visibility together, so
 * the three agree. "Not now" only tells the controller to skip; the strip itself reacts when a
 * change is signalled. Mouse presses and releases are paired by hand into the click that runs the
 * callback.
 */
#include "quorvel/ui/components/update_banner.h"

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/update_style.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace quorvel {

using vorn::ui::VornTheme;

UpdateBanner::UpdateBanner(AppUpdateController &updates, std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent), _updates(updates), _onOpen(std::move(onOpen))
{
    const auto &theme = VornTheme::light();
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 4, 6, 4);
    row->setSpacing(10);
    row->addWidget(new vorn::ui::VornIcon(QStringLiteral("system_update"), 20, UpdateStyle::standard().available, this), 0,
                   Qt::AlignVCenter);
    _text = new vorn::ui::VornText(QString(), theme.text.bodyMedium.withWeight(600).withColor(theme.ink), this);
    _text->setMaxLines(1);
    row->addWidget(_text, 1, Qt::AlignVCenter);
    auto *notNow = new TextButton(QStringLiteral("Not now"), QString(), this);
    connect(notNow, &QAbstractButton::clicked, this, [this] { _updates.skip(); });
    row->addWidget(notNow, 0, Qt::AlignVCenter);

    connect(&_updates, &AppUpdateController::changed, this, &UpdateBanner::follow);
    // The connection reports later changes only, so this call takes over the state the controller
    // already holds.
    follow();
}

void UpdateBanner::follow()
{
    const UpdateSnapshot &snapshot = _updates.snapshot();
    const bool nudge = snapshot.shouldNudge();
    // `latest` is read only when the snapshot nudges, so shouldNudge() must imply that it is set.
    // A label "Build 7" gives "Build 7 is available."
    _text->setText(nudge ? snapshot.latest->label + QStringLiteral(" is available.") : QString());
    setAccessibleName(_text->text());
    setVisible(nudge);
}

QString UpdateBanner::text() const
{
    return _text->text();
}

void UpdateBanner::mousePressEvent(QMouseEvent *event)
{
    _pressed = event->button() == Qt::LeftButton;
}

void UpdateBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the strip and released outside does not count, nor does a release whose
    // press was with another button.
    const bool click = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    if (click && _onOpen) {
        _onOpen();
    }
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(vorn::ui::withOpacity(UpdateStyle::standard().available, 0.22), 1));
    painter.setBrush(vorn::ui::withOpacity(UpdateStyle::standard().available, UpdateStyle::standard().bannerTintOpacity));
    const double radius = UpdateStyle::standard().bannerRadius;
    // The half-pixel inset puts the 1 px outline on pixel centres, whole inside the widget: at a
    // width of 300 it runs from 0.5 to 299.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace quorvel

/*
 * Paints a push button by hand in two forms whose height, side room, corner radius and shadow
 * follow from the flag given at construction. QAbstractButton handles clicks and keys;
 * paintEvent() only reads the enabled, hover and down states. sizeHint() and paintEvent() add up
 * the same content width, so a change to icon, gap or label must be made in both.
 */
#include "quorvel/ui/components/write_button.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {
constexpr double kFloatingRadius = 18;
constexpr int kFloatingHeight = 56;
constexpr int kRailHeight = 48;
} // namespace

WriteButton::WriteButton(bool floating, QWidget *parent) : QAbstractButton(parent), _floating(floating)
{
    setText(QStringLiteral("Write"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFont(VornTheme::light().text.labelLarge.withWeight(600).font());
    if (_floating) {
        new vorn::ui::ShadowCaster(this, kFloatingRadius,
                                   {vorn::ui::Shadow{VornTheme::light().dialog.shadow, {0, 6}, 18}});
    }
}

QSize WriteButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int content = 22 + 10 + metrics.horizontalAdvance(text());
    // The 40 or 44 is the room on both sides together. With a 40 px label the content is 72, so
    // the button asks for 112 floating and 116 in the rail.
    return {content + (_floating ? 40 : 44), _floating ? kFloatingHeight : kRailHeight};
}

void WriteButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Disabled until composing arrives: the brand fades rather than turning grey, so the layout keeps its accent.
    QColor ground = enabled ? theme.brand : vorn::ui::mix(theme.brand, theme.pageBackground, 0.45);
    // isDown() is tested besides the hover because a key can hold the button down with the mouse
    // elsewhere; when both apply, the stronger pressed tint wins.
    if (enabled && (underMouse() || isDown())) {
        ground = vorn::ui::mix(theme.white, theme.brand, isDown() ? 0.16 : 0.08);
    }
    const double radius = _floating ? kFloatingRadius : theme.filledButton.radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const QFontMetrics metrics(font());
    const double contentWidth = 22 + 10 + metrics.horizontalAdvance(text());
    // Extra width is split evenly: a 200 px button with 72 px of content starts its icon at 64 and
    // its label 32 further on, at 96.
    const double left = (width() - contentWidth) / 2;
    vorn::ui::paintIcon(painter, QRectF(left, (height() - 22) / 2.0, 22, 22), QStringLiteral("edit"), 20, theme.white);
    painter.setPen(theme.white);
    painter.setFont(font());
    painter.drawText(QRectF(left + 32, 0, width() - left - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace quorvel

/*
 * Draws a clear button with an outlined, centred label, taking its colours, padding and corner
 * radius from the theme. The enabled, hovered, pressed and focused states are read anew at each
 * paint.
 */
#include "quorvel/ui/components/outlined_button.h"

#include "vorn_ui/src/theme.h"

#include <QPainter>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornTheme;

OutlinedButton::OutlinedButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(VornTheme::light().text.labelLarge.font());
}

QSize OutlinedButton::sizeHint() const
{
    const auto &padding = VornTheme::light().filledButton.padding;
    const QFontMetrics metrics(font());
    // The label's height counts as at least 20 before padding: a font 17 high still gets 20, one
    // 24 high gets 24.
    return {metrics.horizontalAdvance(text()) + padding.left() + padding.right(),
            std::max(metrics.height(), 20) + padding.top() + padding.bottom()};
}

void OutlinedButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? theme.brand : vorn::ui::withOpacity(theme.ink, 0.38);
    const double radius = theme.filledButton.radius;
    const bool active = isEnabled() && (underMouse() || isDown());
    // Pressing wins over hovering, 0.12 against 0.06 opacity; a disabled button gets no tint even
    // under the mouse.
    painter.setBrush(active ? vorn::ui::withOpacity(theme.brand, isDown() ? 0.12 : 0.06) : QColor(Qt::transparent));
    painter.setPen(QPen(vorn::ui::withOpacity(color, 0.6), hasFocus() ? 2 : 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quorvel

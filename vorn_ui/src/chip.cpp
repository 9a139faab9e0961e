/*
 * Draws two small labels, a tinted chip with an optional icon and a badge with fixed text. Both
 * measure themselves in sizeHint and draw themselves in paintEvent from the same theme entry and
 * text scale, so that the drawing fits the space asked for; a change to padding, gap or font has
 * to keep the two in step.
 */
#include "vorn_ui/src/chip.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

double textScale() { return DisplayPreferences::instance().textScale(); }

} // namespace

VornChip::VornChip(const QString &label, const QColor &color, const QString &icon, QWidget *parent)
    : QWidget(parent), _label(label), _color(color), _icon(icon)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A new text scale changes the measured size as well as the picture, so the layout has to ask
    // for the size again.
    connect(&DisplayPreferences::instance(), &DisplayPreferences::changed, this, [this] {
        updateGeometry();
        update();
    });
}

void VornChip::setLabel(const QString &label)
{
    if (label == _label) {
        return;
    }
    // sizeHint measures _label, so the new text is stored before the layout is told.
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

QSize VornChip::sizeHint() const
{
    const auto &chip = VornTheme::light().chip;
    const QFontMetricsF metrics(chip.label.font(textScale()));
    const double icon = _icon.isEmpty() ? 0 : chip.iconSize + chip.gap;
    const double width = chip.padding.left() + icon + metrics.horizontalAdvance(_label) + chip.padding.right();
    // The taller of icon and text line sets the height. Both sides are rounded up, as a width of
    // 61.2 cut to 61 would clip the last letter.
    const double height = chip.padding.top() + std::max(_icon.isEmpty() ? 0.0 : chip.iconSize, metrics.height()) +
                          chip.padding.bottom();
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void VornChip::paintEvent(QPaintEvent *)
{
    const auto &chip = VornTheme::light().chip;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(_color, chip.backgroundOpacity));
    painter.drawRoundedRect(QRectF(rect()), chip.radius, chip.radius);

    const QRectF inner = QRectF(rect()).marginsRemoved(QMarginsF(chip.padding));
    double x = inner.left();
    if (!_icon.isEmpty()) {
        paintIcon(painter, QRectF(x, inner.top(), chip.iconSize, inner.height()), _icon, chip.iconSize, _color);
        x += chip.iconSize + chip.gap;
    }
    painter.setFont(chip.label.font(textScale()));
    painter.setPen(_color);
    // The extra pixel of width gives the text a little room beyond the inner edge.
    painter.drawText(QRectF(x, inner.top(), inner.right() - x + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     _label);
}

TeamBadge::TeamBadge(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("TEAM"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TeamBadge::sizeHint() const
{
    const auto &badge = VornTheme::light().teamBadge;
    const QFontMetricsF metrics(badge.label.font(textScale()));
    // The added 2 is one pixel of border on each side.
    return {int(std::ceil(badge.padding.left() + metrics.horizontalAdvance(QStringLiteral("TEAM")) +
                          badge.padding.right() + 2)),
            int(std::ceil(badge.padding.top() + metrics.height() + badge.padding.bottom() + 2))};
}

void TeamBadge::paintEvent(QPaintEvent *)
{
    const auto &badge = VornTheme::light().teamBadge;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(badge.border, 1));
    painter.setBrush(badge.background);
    // The one-pixel pen is centred on its path, so moving the path in by half a pixel keeps the
    // whole line inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), badge.radius, badge.radius);
    painter.setFont(badge.label.font(textScale()));
    painter.setPen(badge.label.color);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, QStringLiteral("TEAM"));
}

} // namespace vorn::ui

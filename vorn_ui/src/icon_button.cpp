/*
 * Draws icon-font glyphs in two forms: a passive icon in its own colour and a clickable round
 * button whose background follows its state. Both pass their stored colour to paintIcon() at paint
 * time, so the colour setters just store and schedule a repaint.
 */
#include "vorn_ui/src/icon_button.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>

#include <cmath>

namespace vorn::ui {

VornIcon::VornIcon(const QString &name, double size, const QColor &color, QWidget *parent)
    : QWidget(parent), _name(name), _size(size), _color(color)
{
    // Rounded up so a fractional size is not clipped: 18.5 gives a box of 19.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void VornIcon::setColor(const QColor &color)
{
    _color = color;
    update();
}

void VornIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintIcon(painter, QRectF(rect()), _name, _size, _color);
}

VornIconButton::VornIconButton(const QString &icon, const QString &label, double iconSize, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _iconSize(iconSize), _color(VornTheme::light().ink)
{
    setFixedSize(40, 40);
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // Tab alone gives focus, so a mouse click does not leave the focus highlight behind.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent needs.
    setAttribute(Qt::WA_Hover);
}

void VornIconButton::setIconColor(const QColor &color)
{
    _color = color;
    update();
}

void VornIconButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double highlight = 0;
    if (isDown()) {
        highlight = 0.12;
    } else if (underMouse() || hasFocus()) {
        highlight = 0.08;
    }
    if (highlight > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(theme.ink, highlight));
        painter.drawEllipse(QRectF(rect()));
    }
    paintIcon(painter, QRectF(rect()), _icon, _iconSize, isEnabled() ? _color : withOpacity(_color, 0.38));
}

} // namespace vorn::ui

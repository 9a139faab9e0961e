/*
 * Draws a bordered rounded box and gives its single child a padded place in a one-item layout. The
 * shadow comes from a ShadowCaster and is rendered on the parent widget, so paintEvent fills and
 * strokes the box alone.
 */
#include "vorn_ui/src/panel.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vorn::ui {

VornPanel::VornPanel(QWidget *child, double padding, double radius, QWidget *parent)
    : QWidget(parent), _padding(padding), _radius(radius)
{
    const auto &theme = VornTheme::light();
    auto *layout = new QVBoxLayout(this);
    const int p = int(std::lround(padding));
    layout->setContentsMargins(p, p, p, p);
    layout->setSpacing(0);
    new ShadowCaster(this, radius, {theme.panelStyle.shadow});
    setChild(child);
}

void VornPanel::setChild(QWidget *child)
{
    if (child == _child) {
        return;
    }
    // Deleting the child also removes it from the layout; passing null leaves the panel empty.
    delete _child;
    _child = child;
    if (child) {
        layout()->addWidget(child);
    }
}

void VornPanel::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = theme.panelStyle.borderWidth;
    // The border lies inside the box, as the box's size is what the layout gave it.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(theme.stroke, border));
    painter.setBrush(theme.panel);
    // The pen is centred on the path, so radius 26 with a border of 1 needs a path radius of 25.5
    // for the outer edge to curve at 26.
    painter.drawRoundedRect(box, _radius - border / 2, _radius - border / 2);
}

} // namespace vorn::ui

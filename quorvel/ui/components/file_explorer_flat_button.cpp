/*
 * Gives flat buttons a hand cursor, keyboard focus, Enter as a click and a shared highlight, which
 * a subclass draws by calling paintHover from its own paintEvent.
 */
#include "quorvel/ui/components/file_explorer_flat_button.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

FileExplorerFlatButton::FileExplorerFlatButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void FileExplorerFlatButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void FileExplorerFlatButton::paintHover(QPainter &painter, double radius)
{
    // Focus counts as well, so keyboard users see where they are. Pressed tints at 12%, hover or
    // focus at 7%, otherwise nothing is drawn.
    if (underMouse() || isDown() || hasFocus()) {
        const auto &theme = vorn::ui::VornTheme::light();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
        painter.fillPath(shape, vorn::ui::withOpacity(theme.brand, isDown() ? 0.12 : 0.07));
    }
}

} // namespace quorvel

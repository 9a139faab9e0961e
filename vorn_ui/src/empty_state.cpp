/*
 * Builds the centred column shown when there is nothing to list: a painted round figure, a title
 * and, where given, a message. The constructor lays everything out once, with equal stretches
 * above and below holding the group at mid-height. The figure is a private widget of fixed size
 * that paints the theme's empty-state values in layers, back to front: tinted disc, shadow, white
 * disc, icon, then badge.
 */
#include "vorn_ui/src/empty_state.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vorn::ui {

namespace {

class EmptyStateFigure : public QWidget {
public:
    EmptyStateFigure(const QString &icon, const QString &badgeIcon, QWidget *parent)
        : QWidget(parent), _icon(icon), _badgeIcon(badgeIcon)
    {
        const int side = int(VornTheme::light().emptyState.figure);
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        const auto &e = theme.emptyState;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);

        const QRectF outer(0, 0, e.figure, e.figure);
        painter.setBrush(diagonalGradient(outer, {withOpacity(theme.brand, 0.16), withOpacity(e.gradientEnd, 0.12)}));
        painter.drawEllipse(outer);

        const QRectF inner(outer.center().x() - e.innerCircle / 2, outer.center().y() - e.innerCircle / 2,
                           e.innerCircle, e.innerCircle);
        // The inner circle is not a widget, so its shadow is painted here directly; it must come
        // before the white disc, which covers the shadow's middle.
        paintShadow(painter, inner, e.innerCircle / 2, Shadow{withOpacity(theme.brand, 0.18), {0, 8}, 18});
        painter.setBrush(theme.white);
        painter.drawEllipse(inner);
        paintIcon(painter, inner, _icon, e.iconSize, theme.brand);

        if (!_badgeIcon.isEmpty()) {
            // The badge is placed from the figure's right and bottom edges: a figure of 100 with
            // badgeRight 4 and badgeSize 30 would start it at x = 66.
            const QRectF badge(e.figure - e.badgeRight - e.badgeSize, e.figure - e.badgeBottom - e.badgeSize,
                               e.badgeSize, e.badgeSize);
            painter.setBrush(theme.white);
            // A white disc larger by badgeRim on each side goes down first, leaving a rim that
            // separates the badge from the discs behind.
            painter.drawEllipse(badge.adjusted(-e.badgeRim, -e.badgeRim, e.badgeRim, e.badgeRim));
            painter.setBrush(theme.secondary);
            painter.drawEllipse(badge);
            paintIcon(painter, badge, _badgeIcon, e.badgeIconSize, theme.white);
        }
    }

private:
    QString _icon;
    QString _badgeIcon;
};

} // namespace

EmptyState::EmptyState(const QString &icon, const QString &title, const QString &message, const QString &badgeIcon,
                       QWidget *parent)
    : QWidget(parent)
{
    const auto &e = VornTheme::light().emptyState;
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(e.padding);
    column->addStretch(1);

    _figure = new EmptyStateFigure(icon, badgeIcon, this);
    column->addWidget(_figure, 0, Qt::AlignHCenter);
    column->addSpacing(int(e.titleGap));

    _title = new VornText(title, e.title, this);
    _title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(_title);

    // No message also means no gap, and _message stays null for messageText().
    if (!message.isEmpty()) {
        column->addSpacing(int(e.messageGap));
        _message = new VornText(message, e.message, this);
        _message->setHorizontalAlignment(Qt::AlignHCenter);
        column->addWidget(_message);
    }
    column->addStretch(1);
}

void EmptyState::setPadding(const QMargins &padding) { layout()->setContentsMargins(padding); }

} // namespace vorn::ui

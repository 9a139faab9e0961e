/*
 * Draws a ring around the focused control by watching the events of the whole application. A
 * filter on qApp sees each focus change; follow() takes a new target or none, place() lays the
 * ring over the target, and paintEvent() draws it. The ring is a child of the window it serves, so
 * positions are in that window's coordinates. The target is held weakly and may be destroyed at
 * any time.
 */
#include "quorvel/ui/components/focus_ring.h"

#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {

constexpr int kGap = 2;        // between the control and the ring
constexpr double kWidth = 2.0; // the ring's line

// The kit's controls that paint a focus state of their own.
constexpr const char *kSelfDrawn[] = {
    "vorn::ui::VornIconButton", "vorn::ui::SettingsChoicePicker", "quorvel::FilledButton",
    "quorvel::TextButton",      "quorvel::OutlinedIconButton",     "quorvel::OutlinedButton",
    "quorvel::SettingsDoorTile", "quorvel::FileExplorerListView",
};

} // namespace

bool FocusRing::drawsOwnFocus(const QWidget *widget)
{
    for (const char *name : kSelfDrawn) {
        // This matches subclasses too, as inherits() walks up the meta-object chain.
        if (widget->inherits(name)) {
            return true;
        }
    }
    // Qt's own widgets (fields, lists, boxes) are drawn by the style, focus included.
    const QByteArray className = widget->metaObject()->className();
    // A subclass of a Qt widget without Q_OBJECT reports its Qt base's name, so it counts as drawn
    // by the style as well.
    return className.startsWith('Q') && !className.contains("::");
}

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
    // The ring lies on top of the control, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing()
{
    qApp->removeEventFilter(this);
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Focus in another window is ignored. The check also ensures that the window is an
        // ancestor of the target, which mapTo() requires.
        if (widget == nullptr || widget->window() != parentWidget() || widget == this) {
            break;
        }
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                reason == Qt::ShortcutFocusReason;
        // Focus gained by a click or set by the program clears the ring as well.
        follow(byKeyboard && !drawsOwnFocus(widget) ? widget : nullptr);
        break;
    }
    case QEvent::MouseButtonPress:
        if (isVisible()) {
            follow(nullptr);
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // The control itself, or anything around it: a scroll area bringing it into view moves its content.
        if (_target != nullptr && watched->isWidgetType() &&
            (watched == _target || static_cast<QWidget *>(watched)->isAncestorOf(_target))) {
            // Moving the ring sends its own Move and Resize through this filter; it is neither the
            // target nor an ancestor of it, so that does not loop.
            place();
        }
        break;
    case QEvent::Hide:
        if (watched == _target) {
            follow(nullptr);
        }
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::follow(QWidget *target)
{
    _target = target;
    if (target == nullptr) {
        hide();
        return;
    }
    place();
    show();
    raise();
}

void FocusRing::place()
{
    if (_target == nullptr) {
        return;
    }
    const QPoint topLeft = _target->mapTo(parentWidget(), QPoint(0, 0));
    // The margin is 3 on each side: a 100 × 30 control at (20, 10) gets a 106 × 36 ring at (17,
    // 7).
    setGeometry(QRect(topLeft, _target->size()).adjusted(-kGap - 1, -kGap - 1, kGap + 1, kGap + 1));
    update();
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(vorn::ui::VornTheme::light().brand, kWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so half its width is taken off to keep the whole line inside
    // the widget.
    const QRectF ring = QRectF(rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
    painter.drawRoundedRect(ring, 6, 6);
}

} // namespace quorvel

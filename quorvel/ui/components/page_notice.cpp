#include "quorvel/ui/components/page_notice.h"

#include "vorn_ui/src/theme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

constexpr int kMaxWidth = 480;
constexpr int kSideMargin = 16; // at least this much of the stack shows on each side
constexpr int kBottom = 24;
constexpr QMargins kPadding{18, 12, 18, 12};
// The action's label stands this far inside its button, so its text lines up with the notice's padding.
constexpr int kActionInset = 8;

/// The notice's action: its label in the notice's action colour, outlined while it has the keyboard.
class ActionButton : public QAbstractButton {
public:
    explicit ActionButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("noticeAction"));
        setCursor(Qt::PointingHandCursor);
        // Tab reaches it; a click does not take the keyboard from the field the user is typing in.
        setFocusPolicy(Qt::TabFocus);
        setFont(VornTheme::light().snackBar.content.withWeight(700).font());
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * kActionInset, metrics.height() + kActionInset};
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Space is the button's own key; Enter chooses too, as on the dialogs' buttons.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hasFocus()) {
            painter.setPen(QPen(theme.snackBar.action, 2));
            const double radius = std::min(theme.snackBar.radius, height() / 2.0) - 1;
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
        }
        painter.setFont(font());
        painter.setPen(theme.snackBar.action);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

PageNotice::PageNotice(QWidget *stack)
    : QLabel(stack), _action(new ActionButton(this)), _timer(new QTimer(this))
{
    const auto &theme = VornTheme::light();
    setWordWrap(true);
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; }")
                      .arg(theme.snackBar.background.name(), theme.white.name())
                      .arg(theme.snackBar.radius));
    _action->hide();
    connect(_action, &QAbstractButton::clicked, this, &PageNotice::choose);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &PageNotice::dismiss);
    hide();
}

void PageNotice::present(const QString &text, int ms, NoticeAction action)
{
    const bool offered = !action.label.isEmpty();
    _run = offered ? std::move(action.run) : nullptr;
    setText(text);
    setAccessibleName(text);
    if (!offered) {
        giveBackKeyboard();
    }
    _action->setText(action.label);
    _action->setAccessibleName(action.label);
    _action->setVisible(offered);
    // With an action the text reads from the start and the action stands at its end, in the right padding's
    // place; alone the text stands in the middle.
    setAlignment(offered ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    QMargins padding = kPadding;
    if (offered) {
        padding.setRight(kPadding.right() + _action->sizeHint().width());
    }
    setContentsMargins(padding);
    place();
    show();
    raise();
    if (offered) {
        offerToKeyboard();
    }
    _timer->start(ms);
}

void PageNotice::offerToKeyboard()
{
    QWidget *focused = window()->focusWidget();
    if (focused == nullptr || focused == _action || !parentWidget()->isAncestorOf(focused)) {
        return;
    }
    _returnFocus = focused;
    setTabOrder(focused, _action);
}

void PageNotice::dismiss()
{
    _timer->stop();
    _run = nullptr;
    giveBackKeyboard();
    hide();
}

void PageNotice::giveBackKeyboard()
{
    // Before the action hides: a hidden focus widget would otherwise pass the keyboard on to whatever follows it.
    if (window()->focusWidget() == _action && _returnFocus != nullptr && _returnFocus->isVisible()) {
        _returnFocus->setFocus(Qt::OtherFocusReason);
    }
}

void PageNotice::choose()
{
    // Taken before the notice goes (which drops it), so a second click or Enter runs nothing; run last, as it may
    // raise a notice of its own.
    std::function<void()> run = std::exchange(_run, nullptr);
    dismiss();
    if (run) {
        run();
    }
}

void PageNotice::place()
{
    const QWidget *stack = parentWidget();
    const int noticeWidth = std::min(stack->width() - 2 * kSideMargin, kMaxWidth);
    int noticeHeight = heightForWidth(noticeWidth);
    const QSize action = _action->sizeHint();
    if (_action->isVisibleTo(this)) {
        noticeHeight = std::max(noticeHeight, action.height() + kPadding.top() + kPadding.bottom());
    }
    setGeometry((stack->width() - noticeWidth) / 2, stack->height() - noticeHeight - kBottom, noticeWidth,
                noticeHeight);
    _action->setGeometry(noticeWidth - (kPadding.right() - kActionInset) - action.width(),
                         (noticeHeight - action.height()) / 2, action.width(), action.height());
}

} // namespace quorvel

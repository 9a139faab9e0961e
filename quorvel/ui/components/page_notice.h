#pragma once
// The short notice at the bottom of the page stack ("Draft saved."), over whatever page is shown. It may offer one
// action ("Show folder"), chosen by a click or from the keyboard: the action comes next in the tab order after the
// control that had the keyboard when the notice appeared, and Space or Enter chooses it.

#include <QLabel>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QTimer;

namespace quorvel {

/// What a notice offers besides its text: the action's label and what choosing it does. No label, no action.
struct NoticeAction {
    QString label;
    std::function<void()> run;
};

class PageNotice : public QLabel {
    Q_OBJECT
public:
    /// A hidden notice over `stack`, which places it again when its size changes (`place()`).
    explicit PageNotice(QWidget *stack);

    /// Shows `text` for `ms` milliseconds, with `action` when it has a label, in place of whatever notice was shown.
    void present(const QString &text, int ms, NoticeAction action = {});
    /// Hides the notice without choosing its action. When the action had the keyboard, the keyboard goes back to
    /// the control that had it before.
    void dismiss();
    /// Centres the notice at the bottom of the stack, at most 480 wide.
    void place();

private:
    void choose();
    void offerToKeyboard();
    void giveBackKeyboard();

    QAbstractButton *_action;
    std::function<void()> _run;
    QTimer *_timer;
    QPointer<QWidget> _returnFocus;
};

} // namespace quorvel

#pragma once
// Keeps the keyboard focus visible: after a keyboard move (Tab, Shift+Tab, a shortcut) a ring in the brand colour
// surrounds the focused control, unless the control shows its focus itself (the kit's buttons, fields and tiles,
// and Qt's own widgets, which the style draws). A mouse click hides it again: the pointer shows where the user is.

#include <QPointer>
#include <QWidget>

namespace quorvel {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    /// Watches the focus inside `window` (a top-level widget) and draws over it.
    explicit FocusRing(QWidget *window);
    ~FocusRing() override;

    /// The control the ring surrounds now, or null while it is hidden.
    QWidget *target() const { return isVisible() ? _target.data() : nullptr; }

    /// Whether `widget` shows its own focus, so needs no ring.
    static bool drawsOwnFocus(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *target);
    void place();

    QPointer<QWidget> _target;
};

} // namespace quorvel

#pragma once
// The file explorer's flat buttons (its breadcrumbs and shortcut tiles): no frame, a soft brand tint under the
// mouse, while pressed and while focused.

#include <QAbstractButton>

class QPainter;

namespace quorvel {

/// A flat, focusable button that Enter presses too. Subclasses paint their face and call paintHover() first.
class FileExplorerFlatButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FileExplorerFlatButton(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    /// Fills the button's rounded shape with the brand tint while it is hovered, pressed or focused.
    void paintHover(QPainter &painter, double radius);
};

} // namespace quorvel

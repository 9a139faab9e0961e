#pragma once
// The white rounded panel the screens group their content in.

#include <QWidget>

namespace vorn::ui {

/// A white box with a 1-wide stroke border, rounded corners and one soft shadow, holding one child inside its padding.
class VornPanel : public QWidget {
    Q_OBJECT
public:
    /// `child` may be null and set later; `padding` applies on every side (the screens use 22, 18 or 16).
    explicit VornPanel(QWidget *child = nullptr, double padding = 22, double radius = 26, QWidget *parent = nullptr);

    /// Replaces the child (the old one is deleted).
    void setChild(QWidget *child);
    QWidget *child() const { return _child; }
    double radius() const { return _radius; }
    double padding() const { return _padding; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_child = nullptr;
    double _padding;
    double _radius;
};

} // namespace vorn::ui

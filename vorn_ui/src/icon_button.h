#pragma once
// An icon from the icon font as a widget, and a round icon button.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace vorn::ui {

/// An icon-font ligature ("settings") drawn at `size` in `color`, in a size × size box.
class VornIcon : public QWidget {
    Q_OBJECT
public:
    VornIcon(const QString &name, double size, const QColor &color, QWidget *parent = nullptr);
    QString name() const { return _name; }
    QColor color() const { return _color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _name;
    double _size;
    QColor _color;
};

/// A 40 × 40 round button holding one icon; hovered or pressed it shows a faint ink circle.
/// `label` names it for assistive technology (its tooltip text, which never pops up).
class VornIconButton : public QAbstractButton {
    Q_OBJECT
public:
    VornIconButton(const QString &icon, const QString &label, double iconSize = 24, QWidget *parent = nullptr);
    void setIconColor(const QColor &color);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _icon;
    double _iconSize;
    QColor _color;
};

} // namespace vorn::ui

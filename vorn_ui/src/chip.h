#pragma once
// Small tinted labels: the coloured chip and the "TEAM" badge.

#include <QColor>
#include <QWidget>

namespace vorn::ui {

/// A row sized to its content: an icon and a label in `color`, on the colour at 12 % opacity with rounded corners.
class VornChip : public QWidget {
    Q_OBJECT
public:
    /// `icon` is an icon-font ligature name ("shield"); an empty name leaves the icon and its gap out.
    VornChip(const QString &label, const QColor &color, const QString &icon, QWidget *parent = nullptr);

    QString label() const { return _label; }
    /// Replaces the label (a countdown, for instance); the chip resizes to it.
    void setLabel(const QString &label);
    QColor color() const { return _color; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _label;
    QColor _color;
    QString _icon;
};

/// The word "TEAM" on a light amber badge.
class TeamBadge : public QWidget {
    Q_OBJECT
public:
    explicit TeamBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vorn::ui

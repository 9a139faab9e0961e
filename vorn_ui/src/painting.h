#pragma once
// Drawing helpers shared by the kit's painted widgets: soft shadows, icons from the icon font, built-in pictures,
// gradients.

#include "vorn_ui/src/theme.h"

#include <QObject>
#include <QPointer>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QWidget;

namespace vorn::ui {

/// Paints `shadow` under a rounded rectangle (`radius` clamped to half the shorter side; a square with radius half
/// its side is a circle). The blurred mask is cached per size class, so repaints cost a few image copies.
void paintShadow(QPainter &painter, const QRectF &rect, double radius, const Shadow &shadow);

/// How far a shadow reaches beyond its shape on each side (blur extent plus offset), in logical pixels.
QMarginsF shadowExtent(const Shadow &shadow);

/// The icon font at `size` logical pixels.
QFont iconFont(double size);

/// Draws the icon named `name` (a ligature of the icon font, e.g. "check") at `size`, centred in `box`.
void paintIcon(QPainter &painter, const QRectF &box, const QString &name, double size, const QColor &color);

/// A PNG picture built into the program (a ":/" path), decoded at `scaledSize` when it is given. Read as PNG
/// and nothing else: a reader allowed to guess the format loads every image plugin to ask each one.
QImage readBuiltInPng(const QString &path, QSize scaledSize = {});

/// A linear gradient from the top-left to the bottom-right corner of `rect` through `colors`, evenly spaced.
QLinearGradient diagonalGradient(const QRectF &rect, const QList<QColor> &colors);

/// Casts soft shadows from its widget's rounded shape onto the widget's parent, so a shadow reaches past the
/// widget's own rectangle as far as the parent's. The parent paints the shadows right after its own background and
/// before its children; nested casters work at any depth. Owned by the widget.
class ShadowCaster : public QObject {
    Q_OBJECT
public:
    /// `radius` is the corner radius of the widget's shape (half the side for a circle).
    ShadowCaster(QWidget *widget, double radius, QList<Shadow> shadows);
    ~ShadowCaster() override;

    void setShadows(QList<Shadow> shadows);
    void setRadius(double radius);
    const QList<Shadow> &shadows() const { return _shadows; }
    double radius() const { return _radius; }
    QWidget *widget() const { return _widget; }
    /// The area the shadows cover, in the parent's coordinates.
    QRect shadowBounds() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach(QWidget *parent);
    void detach();
    void repaintParent();

    QWidget *_widget;
    double _radius;
    QList<Shadow> _shadows;
    QWidget *_parent = nullptr;
    QPointer<QObject> _host;
    QRect _painted;
};

} // namespace vorn::ui

#pragma once
// A picture page of the media gallery: the picture fitted and centred, decoded the first time it is shown.

#include "quorvel/ui/components/mail_gallery_item.h"

#include <QImage>
#include <QTransform>
#include <QWidget>

class QTimer;

namespace quorvel {

/// A picture page: fitted and centred; drag to pan, wheel to zoom, double-click for 2.5× and back.
class MailImagePage : public QWidget {
    Q_OBJECT
public:
    explicit MailImagePage(const MailGalleryItem &item, QWidget *parent = nullptr);

    bool decoded() const;
    /// The zoom and pan applied to the fitted picture; identity when none.
    QTransform zoom() const { return _zoom; }
    /// Where the picture sits at zoom none.
    QRectF fittedRect() const;

signals:
    /// A single click (not part of a double-click or a drag).
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    const QImage &picture() const;

    QByteArray _bytes;
    mutable QImage _image;
    mutable bool _decodeTried = false;
    QTransform _zoom;
    QPointF _dragFrom;
    bool _dragged = false;
    bool _pressed = false;
    QTimer *_tapTimer;
};

} // namespace quorvel

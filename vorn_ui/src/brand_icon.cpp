#include "vorn_ui/src/brand_icon.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QFuture>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <map>

namespace vorn::ui {

namespace {

// The decoded pictures by side in pixels, shared by every icon (and used on the interface thread only). Decoding
// the 512-pixel picture takes a few milliseconds, which prepare() lets a worker spend before the first paint.
QFuture<QImage> pictureFor(int pixels)
{
    static std::map<int, QFuture<QImage>> pictures;
    auto found = pictures.find(pixels);
    if (found == pictures.end()) {
        found = pictures
                    .emplace(pixels, QtConcurrent::run([pixels] {
                                 return readBuiltInPng(QString::fromLatin1(kAppIconPath), QSize(pixels, pixels));
                             }))
                    .first;
    }
    return found->second;
}

} // namespace

int brandIconDecodeSize(double size, double devicePixelRatio)
{
    // 34 × 1.5 is exactly 51 but floating point may land a hair above; do not let that round up to 52.
    return int(std::ceil(size * devicePixelRatio - 1e-9));
}

void AppBrandIcon::prepare(double size, double devicePixelRatio)
{
    pictureFor(brandIconDecodeSize(size, devicePixelRatio));
}

AppBrandIcon::AppBrandIcon(double size, QWidget *parent) : QWidget(parent), _size(size)
{
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Quorvel"));
}

QSize AppBrandIcon::sizeHint() const
{
    const int side = int(std::ceil(_size));
    return {side, side};
}

void AppBrandIcon::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const int pixels = brandIconDecodeSize(_size, dpr);
    if (_image.width() != pixels) {
        // Decoding straight at the target size keeps the picture sharp and the memory small.
        _image = pictureFor(pixels).result();
        _image.setDevicePixelRatio(dpr);
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    QPainterPath clip;
    const double corner = VornTheme::light().brandIcon.cornerFactor * _size;
    clip.addRoundedRect(box, corner, corner);
    painter.setClipPath(clip);
    if (!_image.isNull()) {
        painter.drawImage(box, _image);
    }
}

} // namespace vorn::ui

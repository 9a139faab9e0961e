#include "vorn_ui/src/brand_icon.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vorn::ui {

int brandIconDecodeSize(double size, double devicePixelRatio)
{
    // 34 × 1.5 is exactly 51 but floating point may land a hair above; do not let that round up to 52.
    return int(std::ceil(size * devicePixelRatio - 1e-9));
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
        _image = readBuiltInPng(QString::fromLatin1(kAppIconPath), QSize(pixels, pixels));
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

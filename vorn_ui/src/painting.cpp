/*
 * Paints soft shadows, font icons and gradients for the kit's widgets and decodes built-in PNGs.
 * paintShadow() blurs a reduced rounded shape in software, keeps the coloured result in a shared
 * cache and stretches it to the wanted size. Widgets get shadows through two cooperating event
 * filters: a ShadowCaster watches its widget and asks the parent to repaint, while one ShadowHost
 * per parent takes over the parent's Paint event and draws the registered casters' shadows. The
 * cache is one static without a lock, so shadow painting has to stay on one thread.
 */
#include "vorn_ui/src/painting.h"

#include <QCache>
#include <QEvent>
#include <QWidget>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn::ui {

namespace {

// Blur radius to Gaussian sigma, as design tools and the usual box-shadow renderers convert it.
double sigmaFor(double blur) { return blur > 0 ? blur * 0.57735 + 0.5 : 0; }

// One box blur of `radius` along rows (stride 1) or columns (stride = width) of an alpha buffer.
void boxBlurPass(std::vector<float> &data, std::vector<float> &scratch, int width, int height, int radius,
                 bool horizontal)
{
    if (radius <= 0) {
        return;
    }
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int step = horizontal ? 1 : width;
    const float scale = 1.0f / float(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        const int base = horizontal ? line * width : line;
        auto at = [&](int i) { return (i < 0 || i >= length) ? 0.0f : data[size_t(base + i * step)]; };
        // Running sum: it starts as the window around index 0, then each step adds the sample
        // entering on the right and drops the one leaving on the left, so the cost does not grow
        // with the radius. Samples outside the line count as transparent.
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            sum += at(i);
        }
        for (int i = 0; i < length; ++i) {
            // Written to scratch because later positions still read the unblurred samples from
            // data.
            scratch[size_t(base + i * step)] = sum * scale;
            sum += at(i + radius + 1) - at(i - radius);
        }
    }
    data.swap(scratch);
}

// Three box blurs whose widths approximate a Gaussian of `sigma` (the classic boxes-for-Gauss construction).
void gaussianBlur(std::vector<float> &data, int width, int height, double sigma)
{
    const int passes = 3;
    // Box widths must be odd to have a centre pixel, so the ideal width is bracketed by two odd
    // ones and lowerCount passes use the smaller. For sigma 10.89 the ideal is 21.8, lower 21,
    // upper 23 and lowerCount 2, giving boxes of 21, 21 and 23.
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const int lowerCount =
        int(std::lround((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
                        (-4 * lower - 4)));
    std::vector<float> scratch(data.size());
    for (int pass = 0; pass < passes; ++pass) {
        const int box = pass < lowerCount ? lower : upper;
        const int radius = (box - 1) / 2;
        boxBlurPass(data, scratch, width, height, radius, true);
        boxBlurPass(data, scratch, width, height, radius, false);
    }
}

struct Mask {
    QImage image;  // premultiplied, already in the shadow's colour
    int extent = 0; // device pixels of blur on each side
};

// A blurred rounded rectangle of device size w × h (already reduced to its smallest faithful size).
QImage blurredShape(int w, int h, double radius, double sigma, int extent, const QColor &color)
{
    // Room for the blur to fade out on each side; without it the shadow would end in a hard edge.
    const int iw = w + 2 * extent;
    const int ih = h + 2 * extent;
    QImage shape(iw, ih, QImage::Format_Alpha8);
    shape.fill(0);
    {
        // The inner scope ends the painter before the pixels are read back.
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(extent, extent, w, h), radius, radius);
    }
    std::vector<float> alpha(size_t(iw) * size_t(ih));
    for (int y = 0; y < ih; ++y) {
        const uchar *line = shape.constScanLine(y);
        for (int x = 0; x < iw; ++x) {
            alpha[size_t(y) * size_t(iw) + size_t(x)] = line[x] / 255.0f;
        }
    }
    if (sigma > 0) {
        gaussianBlur(alpha, iw, ih, sigma);
    }
    QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
    const float r = color.redF(), g = color.greenF(), b = color.blueF(), a = color.alphaF();
    for (int y = 0; y < ih; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < iw; ++x) {
            // Clamped because the running float sums can drift slightly past 0 or 1. The format is
            // premultiplied, so each channel is scaled by the coverage too: full cover at opacity
            // 0.18 gives alpha 46, and a full red channel also 46.
            const float cover = std::clamp(alpha[size_t(y) * size_t(iw) + size_t(x)], 0.0f, 1.0f) * a;
            line[x] = qRgba(int(std::lround(r * cover * 255)), int(std::lround(g * cover * 255)),
                            int(std::lround(b * cover * 255)), int(std::lround(cover * 255)));
        }
    }
    return out;
}

QCache<QString, Mask> &maskCache()
{
    // Each entry is a small image (about 230 × 230 for a panel); cost is counted in kilobytes.
    static QCache<QString, Mask> cache(4096);
    return cache;
}

} // namespace

QMarginsF shadowExtent(const Shadow &shadow)
{
    // Three sigma holds practically the whole blur. For blur 18 sigma is 10.89 and e is 33, so an
    // offset of (0, 8) gives 33 left and right, 25 above and 41 below.
    const double e = std::ceil(3 * sigmaFor(shadow.blur));
    return QMarginsF(std::max(0.0, e - shadow.offset.x()), std::max(0.0, e - shadow.offset.y()),
                     std::max(0.0, e + shadow.offset.x()), std::max(0.0, e + shadow.offset.y()));
}

void paintShadow(QPainter &painter, const QRectF &rect, double radius, const Shadow &shadow)
{
    if (rect.isEmpty() || shadow.color.alpha() == 0) {
        return;
    }
    // Sizes are converted to device pixels here so the mask matches the screen's resolution; the
    // targets below divide by dpr again.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double sigma = sigmaFor(shadow.blur) * dpr;
    const int extent = int(std::ceil(3 * sigma));
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2) * dpr;
    const int fullW = int(std::ceil(rect.width() * dpr));
    const int fullH = int(std::ceil(rect.height() * dpr));
    // Along a straight stretch of the edge every column of the blurred picture is the same, so a shape just wide
    // enough to hold both corners and their blur is blurred once and its middle column stretched.
    const int core = 2 * int(std::ceil(r + extent)) + 2;
    const int w = std::min(fullW, core);
    const int h = std::min(fullH, core);

    // The offset is left out of the key since it moves only the target; shadows that differ in
    // nothing else share a mask.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5").arg(w).arg(h).arg(r, 0, 'f', 2).arg(sigma, 0, 'f', 2).arg(
        shadow.color.rgba(), 0, 16);
    Mask *mask = maskCache().object(key);
    if (!mask) {
        mask = new Mask{blurredShape(w, h, r, sigma, extent, shadow.color), extent};
        maskCache().insert(key, mask, std::max<qsizetype>(1, mask->image.sizeInBytes() / 1024));
        mask = maskCache().object(key);
    }
    const QImage &img = mask->image;
    const int iw = img.width();
    const int ih = img.height();
    // Index of the column to stretch, or the whole width when nothing was cut away. A box 400 wide
    // with radius 26 and extent 33 at dpr 1 has w = core = 120, iw = 186 and sx = 93: 93 columns
    // are copied, 1 is stretched to 281 and 92 are copied, together 466, which is 400 plus 33 on
    // each side.
    const int sx = w < fullW ? iw / 2 : iw;
    const int sy = h < fullH ? ih / 2 : ih;
    const int stretchX = fullW - w + 1;
    const int stretchY = fullH - h + 1;

    // Source spans and their device-pixel widths in the target.
    struct Span { int src0, srcLen, dstLen; };
    QList<Span> cols{{0, sx, sx}};
    if (sx < iw) {
        cols.append({sx, 1, stretchX});
        cols.append({sx + 1, iw - sx - 1, iw - sx - 1});
    }
    QList<Span> rows{{0, sy, sy}};
    if (sy < ih) {
        rows.append({sy, 1, stretchY});
        rows.append({sy + 1, ih - sy - 1, ih - sy - 1});
    }

    painter.save();
    // Smoothing would blend the single stretched column with its neighbours and show seams where
    // the pieces meet.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QPointF origin = rect.topLeft() + shadow.offset - QPointF(extent / dpr, extent / dpr);
    double y = origin.y();
    for (const Span &row : rows) {
        double x = origin.x();
        for (const Span &col : cols) {
            const QRectF target(x, y, col.dstLen / dpr, row.dstLen / dpr);
            if (col.srcLen > 0 && row.srcLen > 0) {
                painter.drawImage(target, img, QRectF(col.src0, row.src0, col.srcLen, row.srcLen));
            }
            x += col.dstLen / dpr;
        }
        y += row.dstLen / dpr;
    }
    painter.restore();
}

QFont iconFont(double size)
{
    QFont font(VornTheme::light().iconFontFamily);
    // Pixels to points at 96 dots per inch: size 24 becomes 18 points. The floor of 1 keeps the
    // size above zero, which QFont requires.
    font.setPointSizeF(std::max(1.0, size) * 0.75);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void paintIcon(QPainter &painter, const QRectF &box, const QString &name, double size, const QColor &color)
{
    if (name.isEmpty()) {
        return;
    }
    painter.save();
    painter.setFont(iconFont(size));
    painter.setPen(color);
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    // The name is drawn as plain text; the font's ligatures turn it into one glyph, so a font
    // without them would show the word itself.
    painter.drawText(square, Qt::AlignCenter, name);
    painter.restore();
}

QImage readBuiltInPng(const QString &path, QSize scaledSize)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    if (scaledSize.isValid()) {
        reader.setScaledSize(scaledSize); // PNG cannot decode smaller, so the reader scales smoothly after
    }
    return reader.read();
}

QLinearGradient diagonalGradient(const QRectF &rect, const QList<QColor> &colors)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    // One colour is set at both ends, because the even spacing below divides by size - 1. Three
    // colours land at 0, 0.5 and 1.
    if (colors.size() == 1) {
        gradient.setColorAt(0, colors.front());
        gradient.setColorAt(1, colors.front());
    }
    for (qsizetype i = 0; colors.size() > 1 && i < colors.size(); ++i) {
        gradient.setColorAt(double(i) / double(colors.size() - 1), colors[i]);
    }
    return gradient;
}

namespace {

// One per parent that receives shadows: paints them between the parent's own paint and its children's.
class ShadowHost : public QObject {
public:
    explicit ShadowHost(QWidget *parent) : QObject(parent) { parent->installEventFilter(this); }

    static ShadowHost *of(QWidget *parent, bool create)
    {
        ShadowHost *host = nullptr;
        for (QObject *child : parent->children()) {
            if ((host = dynamic_cast<ShadowHost *>(child))) {
                break;
            }
        }
        if (!host && create) {
            host = new ShadowHost(parent);
        }
        return host;
    }

    void add(ShadowCaster *caster) { _casters.append(caster); }
    void remove(ShadowCaster *caster) { _casters.removeAll(caster); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent()) {
            return false;
        }
        if (event->type() == QEvent::ChildRemoved) {
            // A deleted child's shadow would otherwise stay painted until something else repaints there.
            static_cast<QWidget *>(watched)->update();
            return false;
        }
        if (event->type() != QEvent::Paint) {
            return false;
        }
        // QWidget::event() is protected but QObject's is public, so the call goes through the base
        // type and still reaches the widget's override.
        auto *widget = static_cast<QWidget *>(watched);
        // Let the parent paint itself first (event() goes straight to it), then lay the shadows over that.
        static_cast<QObject *>(widget)->event(event);
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing);
        // Shadows in stacking order, as the children will be painted.
        for (QObject *child : widget->children()) {
            for (ShadowCaster *caster : std::as_const(_casters)) {
                if (caster->widget() == child && caster->widget()->isVisibleTo(widget)) {
                    for (const Shadow &shadow : caster->shadows()) {
                        paintShadow(painter, QRectF(caster->widget()->geometry()), caster->radius(), shadow);
                    }
                }
            }
        }
        // The parent has already painted; passing the event on would paint its background over the
        // shadows.
        return true;
    }

private:
    QList<ShadowCaster *> _casters;
};

} // namespace

ShadowCaster::ShadowCaster(QWidget *widget, double radius, QList<Shadow> shadows)
    : QObject(widget), _widget(widget), _radius(radius), _shadows(std::move(shadows))
{
    widget->installEventFilter(this);
    if (widget->parentWidget()) {
        attach(widget->parentWidget());
    }
}

ShadowCaster::~ShadowCaster()
{
    // Only unregister: the parent may itself be going away, and when it is not its host repaints it.
    if (_host) {
        static_cast<ShadowHost *>(_host.data())->remove(this);
    }
}

void ShadowCaster::attach(QWidget *parent)
{
    _parent = parent;
    auto *host = ShadowHost::of(parent, true);
    host->add(this);
    // Held in a QPointer, because the host belongs to the parent and can be destroyed before this
    // caster.
    _host = host;
    repaintParent();
}

void ShadowCaster::detach()
{
    if (_host) {
        static_cast<ShadowHost *>(_host.data())->remove(this);
    }
    _host = nullptr;
    if (_parent) {
        // Clears the shadow from the old parent, over the area last recorded there.
        _parent->update(_painted);
        _parent = nullptr;
    }
}

// Unites the widget's geometry grown by each shadow's extent, then rounds outwards so partly
// covered pixels are included; no shadows give an empty rectangle.
QRect ShadowCaster::shadowBounds() const
{
    QRectF bounds;
    const QRectF shape(_widget->geometry());
    for (const Shadow &shadow : _shadows) {
        bounds = bounds.united(shape.marginsAdded(shadowExtent(shadow)));
    }
    return bounds.toAlignedRect();
}

void ShadowCaster::repaintParent()
{
    if (!_parent) {
        return;
    }
    const QRect now = shadowBounds();
    // Both the old and the new area are repainted, otherwise a moved or shrunken widget would
    // leave its former shadow behind.
    _parent->update(_painted.united(now));
    _painted = now;
}

void ShadowCaster::setShadows(QList<Shadow> shadows)
{
    _shadows = std::move(shadows);
    repaintParent();
}

void ShadowCaster::setRadius(double radius)
{
    _radius = radius;
    repaintParent();
}

bool ShadowCaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _widget) {
        switch (event->type()) {
        // parentWidget() is already the new parent at this point, which is why the old one is
        // remembered in _parent.
        case QEvent::ParentChange:
            detach();
            if (_widget->parentWidget()) {
                attach(_widget->parentWidget());
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            repaintParent();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace vorn::ui

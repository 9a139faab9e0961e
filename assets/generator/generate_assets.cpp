// Draws the program's pictures: the bird loader's three layers and the two application icons.
// Usage: vorn-ui-assets [ASSETS_DIR]   (default: the assets folder next to this generator)
// The PNG files it writes are kept in the repository; run it again after changing a drawing.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// Paints the bird and its icons with QPainter into in-memory images and writes them out as five
// PNG files. The three draw functions work through a Canvas that turns -1..1 coordinates into
// pixels, so the same code serves the 512 px layers and the smaller bird inside an icon. layer()
// gives one part a transparent picture of its own, while drawBird() stacks all three parts for
// icon(). A failed write does not stop the later ones, but it makes the exit status 1.
constexpr int kLayerSide = 512;
constexpr int kIconSide = 512;

const QColor kBrand{0x7C, 0x6F, 0xF0};
const QColor kBrandDeep{0x5E, 0x50, 0xD8};
const QColor kBrandLight{0xA8, 0x9F, 0xF7};
const QColor kInk{0x1A, 0x14, 0x30};
const QColor kLavender{0xED, 0xE9, 0xFF};
const QColor kAmber{0xF6, 0xB9, 0x64};
const QColor kPink{0xF3, 0x8F, 0xB6};
const QColor kSky{0x6F, 0xB1, 0xF0};
const QColor kMint{0x5C, 0xCB, 0xB4};

// Drawings are made in the loader's alignment coordinates: -1..1 on each axis, 0 at the centre of the square.
// The wing pivots the loader turns about are (-0.0238, -0.0289) for the far wing and (0.2015, -0.0239) for the near.
class Canvas {
public:
    // Keeps a reference to the painter, which must outlive the canvas. `side` is the length in
    // pixels of the square that -1..1 spans; any offset has to be set on the painter beforehand.
    Canvas(QPainter &painter, double side) : _p(painter), _side(side) {}
    // y grows downwards, as in Qt. With a side of 512, (-1, -1) lands on (0, 0), (0, 0) on (256,
    // 256) and (0.5, 0) on (384, 256).
    QPointF at(double x, double y) const { return {(x + 1) / 2 * _side, (y + 1) / 2 * _side}; }
    // Lengths get no +1 shift, unlike positions: two units span the side, so a pen of 0.07 on a
    // 512 px side is 17.92 px wide.
    double len(double a) const { return a / 2 * _side; }
    QRectF ellipse(double cx, double cy, double rx, double ry) const
    {
        return {at(cx - rx, cy - ry), at(cx + rx, cy + ry)};
    }
    QPainter &p() { return _p; }

private:
    QPainter &_p;
    double _side;
};

// The outline is built apart from the painting because drawBody needs it twice, as the shape to
// fill and as the clip for the belly.
QPainterPath bodyPath(const Canvas &c)
{
    QPainterPath body;
    body.addEllipse(c.ellipse(-0.04, 0.2, 0.58, 0.5));
    QPainterPath head;
    head.addEllipse(c.ellipse(0.36, -0.3, 0.36, 0.36));
    QPainterPath neck;
    neck.moveTo(c.at(0.02, -0.22));
    neck.cubicTo(c.at(0.2, -0.5), c.at(0.55, -0.1), c.at(0.5, 0.2));
    neck.lineTo(c.at(-0.1, 0.3));
    neck.closeSubpath();
    // The overlapping shapes are merged into one outline. Added as separate subpaths to a single
    // path, they would leave holes where they overlap under the default odd-even fill.
    return body.united(head).united(neck);
}

// The wing's root, around (0.02, -0.02) to (-0.16, 0.08), lies inside the body's ellipse, so the
// body hides the straight closing edge when the layers are stacked at rest. The gradient runs from
// the dark tip to that root.
void drawFarWing(Canvas &c)
{
    QPainterPath wing;
    wing.moveTo(c.at(0.02, -0.02));
    wing.cubicTo(c.at(-0.02, -0.42), c.at(-0.34, -0.8), c.at(-0.7, -0.78));
    wing.cubicTo(c.at(-0.62, -0.5), c.at(-0.5, -0.18), c.at(-0.16, 0.08));
    wing.closeSubpath();
    QLinearGradient fill(c.at(-0.7, -0.78), c.at(0.0, 0.0));
    fill.setColorAt(0, kBrandDeep);
    fill.setColorAt(1, kBrand);
    c.p().setPen(Qt::NoPen);
    c.p().setBrush(fill);
    c.p().drawPath(wing);
}

void drawBody(Canvas &c)
{
    QPainter &p = c.p();
    p.setPen(Qt::NoPen);

    // Tail first, so the body's outline covers its root.
    QPainterPath tail;
    tail.moveTo(c.at(-0.4, 0.18));
    tail.cubicTo(c.at(-0.7, 0.2), c.at(-0.86, 0.3), c.at(-0.96, 0.46));
    tail.cubicTo(c.at(-0.8, 0.56), c.at(-0.6, 0.56), c.at(-0.36, 0.48));
    tail.closeSubpath();
    p.setBrush(kBrandDeep);
    p.drawPath(tail);

    // Little feet under the body.
    QPen foot(kAmber, c.len(0.07), Qt::SolidLine, Qt::RoundCap);
    // The legs start at y 0.62, above the body's lower edge near 0.7, so the body painted next
    // covers their tops. The round cap adds half the pen's width, which takes the feet from 0.8
    // down to about 0.835.
    p.setPen(foot);
    p.drawLine(c.at(-0.12, 0.62), c.at(-0.14, 0.8));
    p.drawLine(c.at(0.12, 0.62), c.at(0.14, 0.8));
    // Without this reset the body, belly, beak and face would all get a thick amber outline.
    p.setPen(Qt::NoPen);

    const QPainterPath body = bodyPath(c);
    QLinearGradient fill(c.at(-0.3, -0.6), c.at(0.4, 0.7));
    fill.setColorAt(0, kBrandLight);
    fill.setColorAt(1, kBrand);
    p.setBrush(fill);
    p.drawPath(body);

    // Belly, kept inside the body's outline.
    p.save();
    // The belly's circle reaches y 0.78, below the body, so it is cut at the outline. The restore
    // below has to come before the beak, which sticks out of the head and would be cut as well.
    p.setClipPath(body);
    QRadialGradient belly(c.at(0.12, 0.38), c.len(0.4));
    belly.setColorAt(0, kLavender);
    // The red, green and blue repeat kLavender and only the alpha falls, to 0 at the rim, so the
    // belly has no visible edge. A change to kLavender must be repeated in these two stops.
    belly.setColorAt(0.7, QColor(0xED, 0xE9, 0xFF, 230));
    belly.setColorAt(1, QColor(0xED, 0xE9, 0xFF, 0));
    p.setBrush(belly);
    p.drawEllipse(c.ellipse(0.12, 0.38, 0.4, 0.4));
    p.restore();

    // Beak.
    QPainterPath beak;
    beak.moveTo(c.at(0.64, -0.38));
    beak.quadTo(c.at(0.84, -0.34), c.at(0.94, -0.25));
    beak.quadTo(c.at(0.82, -0.16), c.at(0.64, -0.16));
    beak.closeSubpath();
    p.setBrush(kAmber);
    p.drawPath(beak);

    // Cheek, eye and its highlight.
    p.setBrush(QColor(kPink.red(), kPink.green(), kPink.blue(), 150));
    p.drawEllipse(c.ellipse(0.47, -0.14, 0.09, 0.06));
    p.setBrush(kInk);
    p.drawEllipse(c.ellipse(0.44, -0.36, 0.075, 0.085));
    p.setBrush(Qt::white);
    p.drawEllipse(c.ellipse(0.465, -0.395, 0.028, 0.028));
}

void drawNearWing(Canvas &c)
{
    QPainter &p = c.p();
    QPainterPath wing;
    wing.moveTo(c.at(0.22, -0.06));
    wing.cubicTo(c.at(0.08, -0.36), c.at(-0.3, -0.5), c.at(-0.62, -0.36));
    wing.cubicTo(c.at(-0.48, -0.06), c.at(-0.2, 0.24), c.at(0.18, 0.12));
    // This curve ends on the starting point, so closing the path adds no extra edge. That matters
    // here because this wing, unlike the far one, is drawn with an outline.
    wing.cubicTo(c.at(0.26, 0.08), c.at(0.28, 0.0), c.at(0.22, -0.06));
    wing.closeSubpath();
    QLinearGradient fill(c.at(-0.62, -0.36), c.at(0.22, 0.1));
    fill.setColorAt(0, QColor(0xC9, 0xC2, 0xFB));
    fill.setColorAt(1, QColor(0x93, 0x88, 0xF5));
    p.setPen(QPen(QColor(0x6A, 0x5C, 0xE6, 120), c.len(0.018)));
    p.setBrush(fill);
    p.drawPath(wing);

    // Two feather lines and a mint tip give the wing some depth when it moves.
    p.save();
    // The mint ellipse spans x -0.68 to -0.44 while the wing's tip ends at -0.62; the clip trims
    // what lies outside.
    p.setClipPath(wing);
    p.setPen(QPen(QColor(255, 255, 255, 120), c.len(0.025), Qt::SolidLine, Qt::RoundCap));
    // The feather lines are open curves. With the wing's brush still set, drawPath would also fill
    // the area between each curve and its chord.
    p.setBrush(Qt::NoBrush);
    QPainterPath feather1;
    feather1.moveTo(c.at(0.12, -0.02));
    feather1.quadTo(c.at(-0.2, -0.16), c.at(-0.44, -0.24));
    p.drawPath(feather1);
    QPainterPath feather2;
    feather2.moveTo(c.at(0.1, 0.08));
    feather2.quadTo(c.at(-0.16, 0.02), c.at(-0.36, -0.08));
    p.drawPath(feather2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kMint.red(), kMint.green(), kMint.blue(), 110));
    p.drawEllipse(c.ellipse(-0.56, -0.32, 0.12, 0.08));
    p.restore();
}

// Each part keeps its place in a full square of the same size, so the pictures line up when laid
// over each other without offsets.
QImage layer(void (*draw)(Canvas &))
{
    QImage image(kLayerSide, kLayerSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    Canvas canvas(painter, kLayerSide);
    draw(canvas);
    return image;
}

// The whole bird at rest, scaled into `box`.
void drawBird(QPainter &painter, const QRectF &box)
{
    painter.save();
    // Canvas knows just a side length, so the painter carries the offset. The height of `box` is
    // not used: it has to be square.
    painter.translate(box.topLeft());
    Canvas canvas(painter, box.width());
    // Back to front: the body covers the far wing's root, and the near wing lies over the body.
    drawFarWing(canvas);
    drawBody(canvas);
    drawNearWing(canvas);
    painter.restore();
}

QImage icon(bool light)
{
    QImage image(kIconSide, kIconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF full(0, 0, kIconSide, kIconSide);
    QLinearGradient plate(full.topLeft(), full.bottomRight());
    if (light) {
        plate.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        plate.setColorAt(0.55, QColor(0xF3, 0xF0, 0xFF));
        plate.setColorAt(1, QColor(0xDF, 0xEC, 0xFD));
    } else {
        plate.setColorAt(0, kBrand);
        plate.setColorAt(1, kSky);
    }
    painter.fillRect(full, plate);

    // A soft halo behind the bird.
    QRadialGradient halo(full.center() + QPointF(-kIconSide * 0.04, -kIconSide * 0.06), kIconSide * 0.42);
    halo.setColorAt(0, light ? QColor(0xE4, 0xDF, 0xFF, 230) : QColor(255, 255, 255, 90));
    halo.setColorAt(1, light ? QColor(0xE4, 0xDF, 0xFF, 0) : QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(full.center(), kIconSide * 0.46, kIconSide * 0.46);
    if (!light) {
        // On the brand plate the bird needs a light disc to stand out at small sizes.
        painter.setBrush(QColor(255, 255, 255, 235));
        painter.drawEllipse(full.center(), kIconSide * 0.39, kIconSide * 0.39);
    }

    // The bird takes 368.64 px of the 512. Its box starts at x 71.68 and y 81.92, the latter 10.24
    // px lower than exact centring would give.
    const double bird = kIconSide * 0.72;
    drawBird(painter, QRectF((kIconSide - bird) / 2, (kIconSide - bird) / 2 + kIconSide * 0.02, bird, bird));
    return image;
}

bool save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Qt reads this value as a quality from 0 to 100, where low means a smaller file. PNG stays
    // lossless either way. A folder that could not be made shows up here as a failed write.
    if (!image.save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // This must happen before QGuiApplication is constructed, since that is when the platform
    // plugin is chosen. With "offscreen" no display is needed; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VORN_ASSETS_DIR);
    const QDir dir(root);
    bool ok = true;
    // `&=` does not short-circuit, so every picture is attempted even after one fails. The far
    // wing becomes the "left" file and the near wing the "right" one.
    ok &= save(layer(drawFarWing), dir.filePath(QStringLiteral("bird_loader/bird_loader_wing_left.png")));
    ok &= save(layer(drawBody), dir.filePath(QStringLiteral("bird_loader/bird_loader_body.png")));
    ok &= save(layer(drawNearWing), dir.filePath(QStringLiteral("bird_loader/bird_loader_wing_right.png")));
    ok &= save(icon(true), dir.filePath(QStringLiteral("icon/app_icon_light.png")));
    ok &= save(icon(false), dir.filePath(QStringLiteral("icon/app_icon_dark.png")));
    return ok ? 0 : 1;
}

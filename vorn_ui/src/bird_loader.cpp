#include "vorn_ui/src/bird_loader.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/theme.h"

#include <QFuture>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace vorn::ui {

namespace {

const char *const kLayerPaths[3] = {
    ":/vorn_ui/assets/bird_loader/bird_loader_wing_left.png",
    ":/vorn_ui/assets/bird_loader/bird_loader_body.png",
    ":/vorn_ui/assets/bird_loader/bird_loader_wing_right.png",
};

// Wing pivots in the square's alignment coordinates (-1..1, 0 at the centre), where the drawing's shoulders are.
constexpr QPointF kLeftPivot{-0.02380597, -0.0288656};
constexpr QPointF kRightPivot{0.20150217, -0.02388997};
constexpr double kBobAmplitude = 0.045;
constexpr double kBoxRatio = 1.28;
constexpr double kMaxWingAngle = std::numbers::pi / 15;
// The program draws birds at a handful of sizes; should more be asked for (setBirdSize with ever new sizes), the
// oldest picture sets are let go.
constexpr std::size_t kMaxLayerSets = 12;

using Layers = std::array<QImage, 3>; // left wing, body, right wing
using LayerKey = std::pair<int, qreal>; // pixels, device pixel ratio

Layers decodeLayers(LayerKey key)
{
    Layers layers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layers[i] = readBuiltInPng(QString::fromLatin1(kLayerPaths[i]), QSize(key.first, key.first));
        layers[i].setDevicePixelRatio(key.second);
    }
    return layers;
}

// The pictures by size, shared by every loader of the process: each set costs three decodings of a 512-pixel
// picture, about 10 ms, which a spinner in a button would otherwise pay on the interface thread each time it
// appears. A set may still be decoding on a worker (see prepare); whoever needs it first waits for it, or decodes
// it at once when no worker has started on it yet.
QFuture<Layers> layersFor(LayerKey key)
{
    static std::map<LayerKey, QFuture<Layers>> sets;
    static std::vector<LayerKey> order; // oldest first
    if (const auto found = sets.find(key); found != sets.end()) {
        return found->second;
    }
    if (sets.size() >= kMaxLayerSets) {
        sets.erase(order.front());
        order.erase(order.begin());
    }
    order.push_back(key);
    return sets.emplace(key, QtConcurrent::run(decodeLayers, key)).first->second;
}

LayerKey layerKey(double size, double devicePixelRatio)
{
    return {std::max(1, int(std::ceil(size * devicePixelRatio))), devicePixelRatio};
}

// Animations run as 0 → 2 over a whole cycle; 1..2 is the way back.
QVariantAnimation *makeCycle(int halfMs, QObject *parent)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setStartValue(0.0);
    animation->setEndValue(2.0);
    animation->setDuration(2 * halfMs);
    animation->setLoopCount(-1);
    return animation;
}

double eased(const QVariantAnimation *animation)
{
    const double v = animation->currentValue().toDouble();
    return easeInOut(v <= 1 ? v : 2 - v);
}

} // namespace

double easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // Solve x(s) = t for the bezier parameter s by bisection, then return y(s).
    auto bezier = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bezier(0.42, 0.58, s) < t) {
            lo = s;
        } else {
            hi = s;
        }
    }
    return bezier(0.0, 1.0, s);
}

double pingPongEased(double elapsedMs, double halfMs)
{
    if (halfMs <= 0) {
        return 0;
    }
    const double phase = std::fmod(std::max(0.0, elapsedMs), 2 * halfMs) / halfMs;
    return easeInOut(phase <= 1 ? phase : 2 - phase);
}

BirdPose birdPose(double size, double bobEased, double flapEased)
{
    return {std::sin(std::numbers::pi * bobEased) * kBobAmplitude * size, (2 * flapEased - 1) * kMaxWingAngle};
}

QPointF birdWingPivot(double size, bool leftWing)
{
    const QPointF a = leftWing ? kLeftPivot : kRightPivot;
    return {(a.x() + 1) / 2 * size, (a.y() + 1) / 2 * size};
}

double birdBoxHeight(double size) { return kBoxRatio * size; }

BirdLoader::BirdLoader(double size, const QString &label, QWidget *parent)
    : QWidget(parent), _size(size)
{
    const auto &motion = VornTheme::light().motion;
    _bob = makeCycle(motion.bobMs, this);
    _flap = makeCycle(motion.flapMs, this);
    // One repaint per frame is enough: the flap drives it, the bob is read at the same time.
    connect(_flap, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&DisplayPreferences::instance(), &DisplayPreferences::changed, this, &BirdLoader::scheduleMotionCheck);
    setAccessibleName(label);
    setAttribute(Qt::WA_TranslucentBackground);
    setBirdSize(size);
}

void BirdLoader::setBirdSize(double size)
{
    _size = std::max(0.0, size);
    setFixedSize(int(std::ceil(_size)), int(std::ceil(birdBoxHeight(_size))));
    update();
}

void BirdLoader::setMotionDelay(std::chrono::milliseconds delay)
{
    if (!_motionDelay) {
        _motionDelay = new QTimer(this);
        _motionDelay->setSingleShot(true);
        connect(_motionDelay, &QTimer::timeout, this, [this] {
            _motionHeld = false;
            scheduleMotionCheck();
        });
    }
    _motionDelay->setInterval(delay);
    holdMotion(isVisible());
    scheduleMotionCheck();
}

void BirdLoader::holdMotion(bool shown)
{
    _motionHeld = shown && _motionDelay && _motionDelay->interval() > 0;
    if (_motionHeld) {
        _motionDelay->start();
    }
}

void BirdLoader::setDrawScale(double scale)
{
    _drawScale = scale;
    update();
}

void BirdLoader::setDrawOpacity(double opacity)
{
    _drawOpacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

bool BirdLoader::isAnimating() const { return _flap->state() == QAbstractAnimation::Running; }

QSize BirdLoader::sizeHint() const { return {int(std::ceil(_size)), int(std::ceil(birdBoxHeight(_size)))}; }

void BirdLoader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    holdMotion(true); // every showing waits anew
    scheduleMotionCheck();
}

void BirdLoader::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_motionDelay) {
        _motionDelay->stop();
    }
    scheduleMotionCheck();
}

void BirdLoader::scheduleMotionCheck()
{
    if (!_painting) {
        updateMotion();
        return;
    }
    // Starting or stopping animations from inside a paint would change what is being painted.
    if (!_checkQueued) {
        _checkQueued = true;
        QTimer::singleShot(0, this, [this] {
            _checkQueued = false;
            updateMotion();
        });
    }
}

void BirdLoader::updateMotion()
{
    const bool run = isVisible() && !_motionHeld && !DisplayPreferences::instance().reduceMotion();
    for (QVariantAnimation *animation : {_bob, _flap}) {
        if (run && animation->state() != QAbstractAnimation::Running) {
            animation->start();
        } else if (!run && animation->state() != QAbstractAnimation::Stopped) {
            animation->stop();
        }
    }
    update();
}

void BirdLoader::ensureLayers(double devicePixelRatio)
{
    if (_layersSize == _size && _layersRatio == devicePixelRatio && !_layers[1].isNull()) {
        return;
    }
    _layers = layersFor(layerKey(_size, devicePixelRatio)).result();
    _layersSize = _size;
    _layersRatio = devicePixelRatio;
    ++_layerLoads;
}

void BirdLoader::prepare(double size, double devicePixelRatio)
{
    layersFor(layerKey(size, devicePixelRatio));
}

void BirdLoader::paintEvent(QPaintEvent *)
{
    if (_size <= 0) {
        return;
    }
    _painting = true;
    ensureLayers(devicePixelRatioF());
    QPainter painter(this);
    // Large birds are seen closely enough for a smoother filter to matter; the small ones use the cheap one.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, _size > 48);
    painter.setOpacity(_drawOpacity);

    const bool still = DisplayPreferences::instance().reduceMotion();
    const BirdPose pose = still ? BirdPose{} : birdPose(_size, eased(_bob), eased(_flap));
    const QRectF square((width() - _size) / 2, (birdBoxHeight(_size) - _size) / 2 + pose.bobOffset, _size, _size);
    painter.translate(square.center());
    painter.scale(_drawScale, _drawScale);
    painter.translate(-_size / 2, -_size / 2);
    const QRectF local(0, 0, _size, _size);

    auto drawWing = [&](const QImage &image, bool left) {
        const QPointF pivot = birdWingPivot(_size, left);
        painter.save();
        painter.translate(pivot);
        painter.rotate(pose.wingAngle * 180 / std::numbers::pi);
        painter.translate(-pivot);
        painter.drawImage(local, image);
        painter.restore();
    };
    if (!still) {
        drawWing(_layers[0], true);
    }
    painter.drawImage(local, _layers[1]);
    if (!still) {
        drawWing(_layers[2], false);
    }
    _painting = false;
}

} // namespace vorn::ui

#pragma once
// The program's busy indicator: a small bird that bobs and flaps.

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <array>
#include <chrono>

class QTimer;
class QVariantAnimation;

namespace vorn::ui {

/// Cubic ease-in-out (control points 0.42, 0 and 0.58, 1), for t in 0..1.
double easeInOut(double t);
/// A forward-then-backward repeating animation's value at `elapsedMs` into a cycle of `halfMs` each way, eased.
double pingPongEased(double elapsedMs, double halfMs);

/// Where the bird is drawn for given eased bob and flap values (each 0..1).
struct BirdPose {
    double bobOffset = 0; // downward shift of the square, logical pixels
    double wingAngle = 0; // radians, the same for both wings
};
BirdPose birdPose(double size, double bobEased, double flapEased);

/// Pivot of a wing in a `size` square's own pixel coordinates (0,0 at its top-left corner).
QPointF birdWingPivot(double size, bool leftWing);

/// Height of the loader's box for a bird of `size`: 1.28 × size.
double birdBoxHeight(double size);

class BirdLoader : public QWidget {
    Q_OBJECT
public:
    explicit BirdLoader(double size = 40, const QString &label = QStringLiteral("Loading"), QWidget *parent = nullptr);

    double birdSize() const { return _size; }
    /// Resizes the bird; its pictures are decoded again at the next paint.
    void setBirdSize(double size);
    QString label() const { return accessibleName(); }
    void setLabel(const QString &label) { setAccessibleName(label); }

    /// Extra scale (about the square's centre) and opacity applied when drawing; used by the refresh indicator.
    void setDrawScale(double scale);
    void setDrawOpacity(double opacity);
    double drawScale() const { return _drawScale; }
    double drawOpacity() const { return _drawOpacity; }

    /// Holds the bird still until it has been shown for `delay`, each time it is shown: a wait that ends sooner
    /// shows no motion, and the window is not repainted frame after frame while the work it waits for runs.
    void setMotionDelay(std::chrono::milliseconds delay);

    /// True while the bob and flap animations run.
    bool isAnimating() const;
    /// How many times this loader took its three pictures at a new size (they are decoded once per size and
    /// shared by every loader).
    int layerLoads() const { return _layerLoads; }
    /// Starts decoding the pictures for birds of `size` on a worker, so the first paint of such a bird finds them
    /// ready. Interface thread only, like the loaders.
    static void prepare(double size, double devicePixelRatio);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void scheduleMotionCheck();
    /// With a motion delay and `shown`, holds the bird still and starts counting the delay; otherwise lets it move.
    void holdMotion(bool shown);
    void updateMotion();
    void ensureLayers(double devicePixelRatio);

    double _size;
    double _drawScale = 1;
    double _drawOpacity = 1;
    QVariantAnimation *_bob;
    QVariantAnimation *_flap;
    std::array<QImage, 3> _layers; // left wing, body, right wing
    double _layersSize = 0;
    double _layersRatio = 0;
    int _layerLoads = 0;
    bool _painting = false;
    bool _checkQueued = false;
    QTimer *_motionDelay = nullptr; // counts the delay from each show; none without a delay
    bool _motionHeld = false;       // until the delay has passed
};

} // namespace vorn::ui

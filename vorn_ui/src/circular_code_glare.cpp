/*
 * Sweeps a soft white band of light from left to right across an oval, then rests until the next
 * cycle. An endless animation supplies the cycle position, glareBandLeft turns it into the band's
 * left edge, and paintEvent draws the band there. Showing, hiding and changed display preferences
 * all go through updateMotion, which decides whether the animation runs.
 */
#include "vorn_ui/src/circular_code_glare.h"

#include "vorn_ui/src/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace vorn::ui {

namespace {
constexpr double kBandFraction = 0.4;
}

// For a width of 100 the band is 40 wide and starts at -40, just out of sight; halfway through the
// sweep it is at 30, and it nears 100 at the end. A sweep fraction of 0 returns early, so the
// division never meets it.
std::optional<double> glareBandLeft(double cycle, double width)
{
    const double sweep = VornTheme::light().motion.glareSweepFraction;
    if (width <= 0 || cycle < 0 || cycle >= sweep) {
        return std::nullopt;
    }
    const double progress = cycle / sweep;
    const double from = -kBandFraction * width;
    return from + (width - from) * progress;
}

CircularCodeGlare::CircularCodeGlare(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(VornTheme::light().motion.glareCycleMs);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Most of the cycle draws nothing; repaint only while the band is on its way and once as it leaves.
        if (value.toDouble() < VornTheme::light().motion.glareSweepFraction + 0.02) {
            // The 0.02 beyond the sweep leaves time for a repaint without the band, which would
            // otherwise stay visible at the right edge.
            update();
        }
    });
    connect(&DisplayPreferences::instance(), &DisplayPreferences::changed, this, &CircularCodeGlare::updateMotion);
}

bool CircularCodeGlare::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

double CircularCodeGlare::cycle() const { return _animation->currentValue().toDouble(); }

void CircularCodeGlare::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateMotion();
}

void CircularCodeGlare::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateMotion();
}

void CircularCodeGlare::updateMotion()
{
    const bool run = isVisible() && !DisplayPreferences::instance().reduceMotion();
    if (run && _animation->state() != QAbstractAnimation::Running) {
        // Starting from the stopped state begins at cycle 0, so a sweep comes first.
        _animation->start();
    } else if (!run && _animation->state() != QAbstractAnimation::Stopped) {
        _animation->stop();
    }
    update();
}

void CircularCodeGlare::paintEvent(QPaintEvent *)
{
    // A stopped animation keeps its last value, so cycle() could still place a band in mid-sweep.
    if (DisplayPreferences::instance().reduceMotion()) {
        return;
    }
    const double w = width();
    const auto left = glareBandLeft(cycle(), w);
    if (!left) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath oval;
    oval.addEllipse(QRectF(rect()));
    painter.setClipPath(oval);
    // The band may reach past either side of the widget; the oval clip cuts it there and at the
    // corners.
    const QRectF band(*left, 0, kBandFraction * w, height());
    QLinearGradient gradient(band.topLeft(), band.topRight());
    gradient.setColorAt(0, QColor(255, 255, 255, 0));
    gradient.setColorAt(0.5, QColor::fromRgba(0xB8FFFFFFu));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(band, gradient);
}

} // namespace vorn::ui

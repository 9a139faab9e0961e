#pragma once
// A light sweep drawn over a circular visual code.

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace vorn::ui {

/// Left edge of the glare band at `cycle` (0..1 through the 4.8 s loop) over an element `width` wide, or nothing
/// when the band is not drawn at that point of the cycle. The band is 0.4 × width wide.
std::optional<double> glareBandLeft(double cycle, double width);

/// Place it over the code, the same size; it takes no input. Draws nothing under reduced motion.
class CircularCodeGlare : public QWidget {
    Q_OBJECT
public:
    explicit CircularCodeGlare(QWidget *parent = nullptr);

    bool isAnimating() const;
    /// The cycle value being drawn (0..1).
    double cycle() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateMotion();
    QVariantAnimation *_animation;
};

} // namespace vorn::ui

#pragma once
// The thin bar of a download's progress.

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace quorvel {

/// Fills to its value (0…1); without a value (no size known) a short segment slides along it, unless the platform
/// asks for reduced motion.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget *parent = nullptr);
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return _value; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void runAnimation();

    std::optional<double> _value;
    QVariantAnimation *_slide;
};

} // namespace quorvel

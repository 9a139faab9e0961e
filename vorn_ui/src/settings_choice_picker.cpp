/*
 * Lays out choices as a grid of tiles and reports clicks on them. The free functions work out
 * columns, tile width and total height; heightForWidth() and layoutTiles() both go through them,
 * so the height asked for matches where the tiles land. A click runs from the tile's clicked
 * signal to chosen() and leaves the selection alone. The marks change only through
 * setSelectedValue(), which updates every tile.
 */
#include "vorn_ui/src/settings_choice_picker.h"

#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

constexpr double kNarrowWidth = 320;
constexpr int kMaxColumns = 3;
constexpr double kContentInset = 9;
constexpr double kIconSize = 18;
constexpr double kIconGap = 6;
constexpr double kCheckBadge = 18;
constexpr double kCheckIcon = 12;
constexpr double kCheckInset = 5;

QColor accent() { return mix(VornTheme::light().brand, Qt::white, 0.34); }

} // namespace

double choicePickerWidth(double offered, double screenWidth)
{
    return (std::isfinite(offered) && offered > 0) ? offered : screenWidth;
}

ChoiceGrid choicePickerGrid(int choiceCount, double width)
{
    int columns;
    if (choiceCount >= 4 || width < kNarrowWidth) {
        columns = 2;
    } else {
        // Three choices in 344 with a gap of 8 give (344 - 16) / 3 = 109.33 each; in 300 they drop
        // to two columns of 146. The lower clamp bound keeps the divisor below above zero when
        // there are no choices.
        columns = std::clamp(choiceCount, 1, kMaxColumns);
    }
    const double gap = VornTheme::light().settings.choiceGap;
    return {columns, (width - (columns - 1) * gap) / columns};
}

double choicePickerHeight(int choiceCount, int columns)
{
    // Without this, no choices would make zero rows and a height of minus one gap.
    if (choiceCount <= 0 || columns <= 0) {
        return 0;
    }
    const auto &s = VornTheme::light().settings;
    // Division rounded up, so a part-filled row counts: 5 choices in 2 columns give (5 + 1) / 2 =
    // 3 rows.
    const int rows = (choiceCount + columns - 1) / columns;
    return rows * s.choiceTileHeight + (rows - 1) * s.choiceGap;
}

SettingsChoiceTile::SettingsChoiceTile(const SettingsChoice &choice, QWidget *parent)
    : QAbstractButton(parent), _choice(choice)
{
    // setChecked() has no effect on a button that is not checkable, so setSelected() depends on
    // this.
    setCheckable(true);
    setText(choice.label);
    setAccessibleName(choice.label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _ripple = new QVariantAnimation(this);
    _ripple->setStartValue(0.0);
    _ripple->setEndValue(1.0);
    _ripple->setDuration(VornTheme::light().motion.rippleMs);
    _ripple->setEasingCurve(QEasingCurve::OutCubic);
    connect(_ripple, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(_ripple, &QVariantAnimation::finished, this, qOverload<>(&QWidget::update));
    _shadow = new ShadowCaster(this, VornTheme::light().settings.choiceRadius, {});
}

void SettingsChoiceTile::setSelected(bool selected)
{
    setChecked(selected);
    _shadow->setShadows(selected ? QList<Shadow>{Shadow{withOpacity(accent(), 0.08), {0, 4}, 10}} : QList<Shadow>{});
    update();
}

// The base class runs first so that isDown() is already set when the tile repaints. start() does
// nothing on a running animation, hence the stop() that lets a quick second press begin again from
// zero. With reduced motion no ripple starts, and paintEvent() shows an even tint while the tile
// is held.
void SettingsChoiceTile::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && !DisplayPreferences::instance().reduceMotion()) {
        _rippleCentre = event->position();
        _ripple->stop();
        _ripple->start();
    }
}

void SettingsChoiceTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    const auto &s = theme.settings;
    const bool selected = isChecked();
    const QColor tint = accent();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF full(rect());

    if (selected) {
        const double border = 1.2;
        // A pen straddles its path, so the box moves in by half the border, 0.6 here, to keep the
        // whole stroke inside the widget.
        const QRectF box = full.adjusted(border / 2, border / 2, -border / 2, -border / 2);
        painter.setPen(QPen(withOpacity(tint, 0.28), border));
        painter.setBrush(diagonalGradient(full, {withOpacity(Qt::white, 0.98), withOpacity(tint, 0.10)}));
        painter.drawRoundedRect(box, s.choiceRadius, s.choiceRadius);
    } else {
        const QRectF box = full.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme.stroke, 1));
        painter.setBrush(withOpacity(Qt::white, 0.68));
        painter.drawRoundedRect(box, s.choiceRadius, s.choiceRadius);
    }

    if (_ripple->state() == QAbstractAnimation::Running || isDown()) {
        const double progress = _ripple->state() == QAbstractAnimation::Running ? _ripple->currentValue().toDouble() : 1;
        QPainterPath clip;
        clip.addRoundedRect(full, s.choiceRadius, s.choiceRadius);
        painter.save();
        painter.setClipPath(clip);
        painter.setPen(Qt::NoPen);
        // Held down, the tint stays at its full 0.12; once released it fades with the ripple, to
        // 0.09 at a progress of 0.25. If the ripple has already ended, the tint goes at once on
        // release.
        const double fade = isDown() ? 1.0 : 1.0 - progress;
        painter.setBrush(withOpacity(theme.brand, 0.12 * fade));
        // The full reach is the tile's diagonal, so the circle covers the tile from any point
        // inside it. This also holds for a key press, which leaves the centre where it was.
        const double reach = std::hypot(full.width(), full.height()) * progress;
        painter.drawEllipse(_rippleCentre, reach, reach);
        painter.restore();
    }
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(theme.brand, 0.6), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(full.adjusted(1, 1, -1, -1), s.choiceRadius - 1, s.choiceRadius - 1);
    }

    // A centred row of icon and label, 9 in from each side; the label takes what the icon leaves.
    const double scale = DisplayPreferences::instance().textScale();
    const QColor color = selected ? theme.ink : theme.muted;
    const TextStyle label = s.choiceLabel.withWeight(selected ? 800 : 600).withColor(color);
    // A tile 150 wide leaves 150 - 18 - 18 - 6 = 108 for the label.
    const double room = std::max(1.0, full.width() - 2 * kContentInset - kIconSize - kIconGap);
    // Measured with the weight in use, since bold runs wider. The extra 1 keeps rounding from
    // wrapping a label that just fits. A label of natural width 60 gets 61, making a row of 85
    // that starts at 32.5 in a tile 150 wide.
    const double labelWidth = std::min(room, std::ceil(textNaturalWidth(_choice.label, label, scale)) + 1);
    const int lines = std::min(2, textLineCount(_choice.label, label, scale, labelWidth));
    const double labelHeight = lines * label.lineBoxHeight(scale);
    const double rowWidth = kIconSize + kIconGap + labelWidth;
    const double x = full.left() + (full.width() - rowWidth) / 2;
    paintIcon(painter, QRectF(x, full.top(), kIconSize, full.height()), _choice.icon, kIconSize, color);
    paintText(painter, QRectF(x + kIconSize + kIconGap, full.center().y() - labelHeight / 2, labelWidth, labelHeight),
              _choice.label, label, scale, Qt::AlignHCenter, 2);

    if (selected) {
        // Painted last, so the badge lies over the label if they meet. In a tile of 150 × 56 its
        // corner is at (127, 33).
        const QRectF badge(full.right() - kCheckInset - kCheckBadge, full.bottom() - kCheckInset - kCheckBadge,
                           kCheckBadge, kCheckBadge);
        paintShadow(painter, badge, kCheckBadge / 2, Shadow{withOpacity(tint, 0.22), {0, 2}, 6});
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.brand);
        painter.drawEllipse(badge);
        paintIcon(painter, badge, QStringLiteral("check"), kCheckIcon, Qt::white);
    }
}

SettingsChoicePicker::SettingsChoicePicker(QList<SettingsChoice> choices, QVariant selected, QWidget *parent)
    : QWidget(parent), _choices(std::move(choices)), _selected(std::move(selected))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Choices"));
    for (const SettingsChoice &choice : _choices) {
        auto *tile = new SettingsChoiceTile(choice, this);
        // The value is copied into the lambda, so the signal does not depend on the loop's
        // reference.
        connect(tile, &QAbstractButton::clicked, this, [this, value = choice.value] { emit chosen(value); });
        _tiles.append(tile);
    }
    setSelectedValue(_selected);
}

// An invalid value clears every tile; the isValid() test also stops a choice whose own value is
// invalid from matching it. Choices with equal values are all marked. Nothing is emitted, so an
// owner may call this from its chosen() handler without a loop.
void SettingsChoicePicker::setSelectedValue(const QVariant &value)
{
    _selected = value;
    for (SettingsChoiceTile *tile : _tiles) {
        tile->setSelected(value.isValid() && tile->choice().value == value);
    }
}

double SettingsChoicePicker::screenWidth() const
{
    const QScreen *s = screen();
    return s ? s->availableGeometry().width() : 0;
}

ChoiceGrid SettingsChoicePicker::grid() const
{
    return choicePickerGrid(int(_choices.size()), choicePickerWidth(width(), screenWidth()));
}

int SettingsChoicePicker::heightForWidth(int width) const
{
    // Uses the width passed in, not the current one, because layouts ask about widths the widget
    // does not have yet.
    const ChoiceGrid g = choicePickerGrid(int(_choices.size()), choicePickerWidth(width, screenWidth()));
    return int(std::ceil(choicePickerHeight(int(_choices.size()), g.columns)));
}

QSize SettingsChoicePicker::sizeHint() const
{
    const int width = 360;
    return {width, heightForWidth(width)};
}

void SettingsChoicePicker::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

void SettingsChoicePicker::layoutTiles()
{
    const auto &s = VornTheme::light().settings;
    const ChoiceGrid g = grid();
    for (qsizetype i = 0; i < _tiles.size(); ++i) {
        const int column = int(i) % g.columns;
        const int row = int(i) / g.columns;
        const double x = column * (g.tileWidth + s.choiceGap);
        const double y = row * (s.choiceTileHeight + s.choiceGap);
        // Round edges, not sizes, so the gaps stay even when the tile width is fractional.
        const int left = int(std::lround(x));
        // With three columns in 344, the edges 0–109.33, 117.33–226.67 and 234.67–344 round to
        // widths of 109, 110 and 109, with both gaps at 8.
        const int right = int(std::lround(x + g.tileWidth));
        _tiles[i]->setGeometry(left, int(std::lround(y)), right - left, int(s.choiceTileHeight));
    }
}

} // namespace vorn::ui

/*
 * Draws a button as a rounded card and lays out its icon, title and text by hand, without a layout
 * object. The height follows from the width, because both texts may wrap: heightForWidth() tells
 * the surrounding layout what is needed, and resizeEvent() places the children by the same
 * arithmetic. Clicks and keys are handled by QAbstractButton.
 */
#include "quorvel/ui/components/settings_door_tile.h"

#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

constexpr int kPadding = 16;
constexpr int kIconSize = 24;
constexpr int kGap = 14;

} // namespace

SettingsDoorTile::SettingsDoorTile(const QString &icon, const QString &title, const QString &text, bool destructive,
                           QWidget *parent)
    : QAbstractButton(parent)
{
    const auto &theme = VornTheme::light();
    const QColor accent = destructive ? theme.scheme.error : theme.brand;
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setAccessibleDescription(text);
    _icon = new vorn::ui::VornIcon(icon, kIconSize, accent, this);
    _title = new vorn::ui::VornText(title, theme.text.titleSmall.withWeight(700)
                                               .withColor(destructive ? theme.scheme.error : theme.ink), this);
    _text = new vorn::ui::VornText(text, theme.text.bodySmall.withColor(theme.muted), this);
    // The three children let the mouse through, so a press or a hover over them counts for the
    // tile.
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString SettingsDoorTile::title() const { return _title->text(); }
QString SettingsDoorTile::tileText() const { return _text->text(); }

void SettingsDoorTile::setTitle(const QString &title)
{
    _title->setText(title);
    setAccessibleName(title);
    // The new title may wrap to another number of lines, so the layout has to ask for the height
    // again.
    updateGeometry();
}

int SettingsDoorTile::heightForWidth(int width) const
{
    // Must agree with resizeEvent(). A width of 360 leaves 360 - 32 - 24 - 14 = 290 for the texts;
    // the floor of 40 keeps a very narrow or zero width measurable.
    const int textWidth = std::max(40, width - 2 * kPadding - kIconSize - kGap);
    return kPadding * 2 + _title->heightForWidth(textWidth) + 4 + _text->heightForWidth(textWidth);
}

QSize SettingsDoorTile::sizeHint() const
{
    // minimumSizeHint() returns this too, so 360 is also the width below which a layout won't
    // squeeze the tile by default.
    const int width = 360;
    return {width, heightForWidth(width)};
}

void SettingsDoorTile::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    const int left = kPadding + kIconSize + kGap;
    const int textWidth = std::max(40, width() - left - kPadding);
    const int titleHeight = _title->heightForWidth(textWidth);
    _icon->setGeometry(kPadding, kPadding, kIconSize, kIconSize);
    _title->setGeometry(left, kPadding, textWidth, titleHeight);
    _text->setGeometry(left, kPadding + titleHeight + 4, textWidth, _text->heightForWidth(textWidth));
}

void SettingsDoorTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the 1-wide border runs from 0 to 1 and fills whole pixels instead of
    // blurring over two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hasFocus() ? theme.brand : theme.stroke, hasFocus() ? 2 : 1));
    painter.setBrush(isDown() || underMouse() ? theme.scheme.surfaceContainerLow : theme.panel);
    painter.drawRoundedRect(box, theme.settings.choiceRadius, theme.settings.choiceRadius);
}

} // namespace quorvel

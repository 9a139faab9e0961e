/*
 * Builds and paints light-theme form widgets: a framed line edit, three painted buttons and an
 * error box, with helpers for a page background, scroll bar rules and clearing a field. The
 * buttons keep their label in QAbstractButton's own text; sizeHint reserves room from the font
 * metrics and paintEvent measures the same text again, so the two have to change together.
 * Constructors copy theme fonts and colours once, while paint events read the theme on each pass.
 * Child widgets are parented to their control, which leaves their deletion to Qt.
 */
#include "quorvel/ui/components/form_controls.h"

#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/secret_field.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {
constexpr double kFieldRadius = 12;
// TextButton::paintEvent and OutlinedIconButton write the same 18 and 8 as literals, so a change
// here has to be carried there too.
constexpr int kButtonIcon = 18;
constexpr int kButtonIconGap = 8;
const QColor kErrorGround(0xFFFDECEEu);
} // namespace

void usePageBackground(QWidget *page)
{
    // A child widget does not fill its own ground by default; without this the palette colour set
    // below would not be painted.
    page->setAutoFillBackground(true);
    // Starting from the page's current palette keeps its other roles; only Window is replaced.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, VornTheme::light().pageBackground);
    page->setPalette(palette);
}

QString thinScrollBarStyle()
{
    // The colour is written into the text when this is called, so a style sheet already set keeps
    // its old colour if the theme's changes. name() gives #RRGGBB without alpha, and darker(108)
    // divides the brightness by 1.08.
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 32px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(VornTheme::light().scheme.surfaceContainerHighest.darker(108).name());
}

// Stacks the label over a frame and puts the edit in the frame's row. The frame, not the edit,
// draws ground and border, so trailing buttons appear inside the same box.
TextField::TextField(const QString &label, const QString &hint, QWidget *parent, FieldKind kind) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new vorn::ui::VornText(label, theme.text.labelLarge.withColor(theme.muted), this));

    _frame = new QWidget(this);
    // The name ties the rule below to this one widget; a rule without a selector would also give
    // the edit and the buttons inside a border.
    _frame->setObjectName(QStringLiteral("fieldFrame"));
    _frame->setAttribute(Qt::WA_StyledBackground);
    // The two-string arg fills %1 and %2 in one pass and leaves %3 for the radius.
    _frame->setStyleSheet(QStringLiteral("#fieldFrame { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(theme.scheme.surfaceContainerLow.name(), theme.stroke.name())
                              .arg(kFieldRadius));
    auto *row = new QHBoxLayout(_frame);
    row->setContentsMargins(14, 2, 6, 2);
    row->setSpacing(4);
    // The type chosen here decides later which way wipeField clears the field.
    _edit = kind == FieldKind::secret ? new vorn::ui::SecretField(_frame) : new QLineEdit(_frame);
    _edit->setPlaceholderText(hint);
    // The visible label is a separate widget, so the edit needs the name itself for screen
    // readers.
    _edit->setAccessibleName(label);
    _edit->setFrame(false);
    _edit->setMinimumHeight(44);
    _edit->setFont(theme.text.bodyLarge.font());
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(theme.ink.name()));
    // Stretch 1 gives the edit the spare width, which keeps buttons added later at the far end.
    row->addWidget(_edit, 1);
    column->addWidget(_frame);
}

QString TextField::text() const
{
    return _edit->text();
}

void TextField::setText(const QString &text)
{
    _edit->setText(text);
}

vorn::ui::VornIconButton *TextField::addTrailingButton(const QString &icon, const QString &label)
{
    auto *button = new vorn::ui::VornIconButton(icon, label, 22, _frame);
    // The cast relies on the constructor having given _frame a QHBoxLayout. Each further button
    // lands to the right of the earlier ones, and the frame owns them.
    static_cast<QHBoxLayout *>(_frame->layout())->addWidget(button);
    return button;
}

FilledButton::FilledButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(VornTheme::light().text.labelLarge.font());
    _spinner = new vorn::ui::BirdLoader(18, QStringLiteral("Loading"), this);
    // Showing a parent also shows its children unless they were hidden explicitly, so the spinner
    // must be hidden here.
    _spinner->hide();
}

// Paints and behaves as one state: _busy makes paintEvent leave out the label while the spinner
// takes its place. Passing false enables the button whatever its state was before, so a caller
// with another reason to keep it disabled must disable it afterwards.
void FilledButton::setBusy(bool busy)
{
    _busy = busy;
    setEnabled(!busy);
    _spinner->setVisible(busy);
    // Screen readers hear that the press is being worked on (signing in, sending a code...).
    setAccessibleDescription(busy ? QStringLiteral("Busy") : QString());
    update();
}

void FilledButton::setLeadingIcon(const QString &icon)
{
    _icon = icon;
    // An icon widens sizeHint by 26; repainting alone would leave the layout with the old width.
    updateGeometry();
    update();
}

QSize FilledButton::sizeHint() const
{
    const auto &padding = VornTheme::light().filledButton.padding;
    const QFontMetrics metrics(font());
    const int icon = _icon.isEmpty() ? 0 : kButtonIcon + kButtonIconGap;
    // With a 60-wide text and an icon the width is 60 + 26 = 86 plus the side padding. The height
    // counts at least 20 for the text line, however small the font.
    return {metrics.horizontalAdvance(text()) + icon + padding.left() + padding.right(),
            std::max(metrics.height(), 20) + padding.top() + padding.bottom()};
}

void FilledButton::resizeEvent(QResizeEvent *)
{
    const QSize spinner = _spinner->sizeHint();
    // Runs while the spinner is hidden too, so it is already centred when setBusy shows it. In a
    // 120-wide button an 18-wide spinner starts at (120 - 18) / 2 = 51.
    _spinner->setGeometry(QRect(QPoint((width() - spinner.width()) / 2, (height() - spinner.height()) / 2), spinner));
}

void FilledButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    QColor ground = enabled ? theme.brand : vorn::ui::withOpacity(theme.ink, 0.12);
    // A disabled button shows no hover, and a press takes precedence over a hover with twice the
    // mix.
    if (enabled && (underMouse() || isDown())) {
        ground = vorn::ui::mix(theme.white, theme.brand, isDown() ? 0.16 : 0.08);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()), theme.filledButton.radius, theme.filledButton.radius);
    if (!_busy) {
        const QColor ink = enabled ? theme.white : vorn::ui::withOpacity(theme.ink, 0.38);
        painter.setPen(ink);
        painter.setFont(font());
        if (_icon.isEmpty()) {
            painter.drawText(rect(), Qt::AlignCenter, text());
        } else {
            const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
            // Centres icon, gap and text as one group: at width 200 with a 74-wide text, x is (200
            // - 74 - 18 - 8) / 2 = 50, the text starts at 76 and ends at 150.
            const double x = (width() - textWidth - kButtonIcon - kButtonIconGap) / 2.0;
            vorn::ui::paintIcon(painter, QRectF(x, (height() - kButtonIcon) / 2.0, kButtonIcon, kButtonIcon), _icon,
                                kButtonIcon, ink);
            // drawText clips to its rectangle, so the extra pixel leaves slack for the measured
            // width.
            painter.drawText(QRectF(x + kButtonIcon + kButtonIconGap, 0, textWidth + 1, height()),
                             Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }
    if (hasFocus()) {
        painter.setPen(QPen(vorn::ui::withOpacity(theme.ink, 0.35), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path; the inset of 1 keeps the 2-wide ring inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), theme.filledButton.radius, theme.filledButton.radius);
    }
}

TextButton::TextButton(const QString &text, const QString &icon, QWidget *parent) : QAbstractButton(parent), _icon(icon)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(VornTheme::light().text.labelLarge.font());
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int icon = _icon.isEmpty() ? 0 : kButtonIcon + kButtonIconGap;
    // The 24 becomes 12 on each side, because paintEvent centres the content: a 50-wide text with
    // an icon asks for 50 + 26 + 24 = 100.
    return {metrics.horizontalAdvance(text()) + icon + 24, 40};
}

void TextButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? theme.brand : vorn::ui::withOpacity(theme.ink, 0.38);
    // The keyboard's focus shows like a hover, so Tab can be followed.
    if (isEnabled() && (underMouse() || isDown() || hasFocus())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(vorn::ui::withOpacity(theme.brand, isDown() ? 0.12 : 0.08));
        // Half the height as radius makes the ends full semicircles at any size.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    if (hasFocus()) {
        painter.setPen(QPen(vorn::ui::withOpacity(theme.brand, 0.55), 2));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks with the inset: a 40-high button has a 38-high ring with radius 19.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1, height() / 2.0 - 1);
    }
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int iconWidth = _icon.isEmpty() ? 0 : 18 + 8;
    double x = (width() - textWidth - iconWidth) / 2.0;
    if (!_icon.isEmpty()) {
        vorn::ui::paintIcon(painter, QRectF(x, (height() - 18) / 2.0, 18, 18), _icon, 18, color);
        // Moves on to where the text starts; without an icon x stays put and the text alone is
        // centred.
        x += iconWidth;
    }
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// Leaves _iconColor invalid, so the icon follows the text colour until setContent names another.
OutlinedIconButton::OutlinedIconButton(const QString &text, const QString &icon, QWidget *parent)
    : QAbstractButton(parent), _icon(icon)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(VornTheme::light().text.labelLarge.font());
}

// Replaces all three values at once: leaving out the colour drops one set earlier.
void OutlinedIconButton::setContent(const QString &text, const QString &icon, const QColor &iconColor)
{
    setText(text);
    setAccessibleName(text);
    _icon = icon;
    _iconColor = iconColor;
    updateGeometry();
    update();
}

QSize OutlinedIconButton::sizeHint() const
{
    const auto &padding = VornTheme::light().filledButton.padding;
    const QFontMetrics metrics(font());
    // Icon and gap are counted even when no icon is set; paintEvent then splits the spare width
    // between both sides.
    return {metrics.horizontalAdvance(text()) + 18 + 8 + padding.left() + padding.right(),
            std::max(metrics.height(), 20) + padding.top() + padding.bottom()};
}

void OutlinedIconButton::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const double radius = theme.filledButton.radius;
    // The border doubles as the focus ring, growing from 1 to 2 wide instead of adding a second
    // outline.
    painter.setPen(QPen(hasFocus() ? vorn::ui::withOpacity(theme.ink, 0.35) : theme.stroke, hasFocus() ? 2 : 1));
    // The tint takes the place of the panel colour; it is not laid over it.
    painter.setBrush(enabled && (underMouse() || isDown()) ? vorn::ui::withOpacity(theme.brand, isDown() ? 0.12 : 0.06)
                                                            : theme.panel);
    // The half-pixel inset puts a 1-wide stroke on whole pixels, which keeps the straight edges
    // sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QColor ink = enabled ? theme.brand : vorn::ui::withOpacity(theme.ink, 0.38);
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int iconWidth = _icon.isEmpty() ? 0 : 18 + 8;
    double x = (width() - textWidth - iconWidth) / 2.0;
    if (!_icon.isEmpty()) {
        // The icon's own colour counts only while enabled, so a disabled button dims icon and text
        // alike.
        vorn::ui::paintIcon(painter, QRectF(x, (height() - 18) / 2.0, 18, 18), _icon, 18,
                            enabled && _iconColor.isValid() ? _iconColor : ink);
        x += iconWidth;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ErrorNote::ErrorNote(QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    // Aligned to the top, the icon stays beside the first line when the message wraps.
    row->addWidget(new vorn::ui::VornIcon(QStringLiteral("error_outline"), 20, theme.scheme.error, this), 0, Qt::AlignTop);
    _text = new vorn::ui::VornText(QString(), theme.text.bodyMedium.withColor(theme.scheme.error), this);
    row->addWidget(_text, 1);
}

// Mirrors the message into the accessible name. Visibility is left alone, so showing and hiding
// the note is up to the caller.
void ErrorNote::setMessage(const QString &message)
{
    _text->setText(message);
    setAccessibleName(message);
}

QString ErrorNote::message() const
{
    return _text->text();
}

// Paints the ground only; Qt draws the icon and text children on top afterwards.
void ErrorNote::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kErrorGround);
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

void wipeField(QLineEdit *field)
{
    // The cast is null for any other line edit, which goes on to the general path below. The field
    // itself must not be null.
    if (auto *secret = qobject_cast<vorn::ui::SecretField *>(field)) {
        secret->wipe();
        return;
    }
    field->setText(QString(field->text().size(), QChar(0)));
    field->clear();
}

} // namespace quorvel

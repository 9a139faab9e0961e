/*
 * Builds the widgets a pairing page is put together from and leaves what happens next to that
 * page: a part takes text, an icon name or PNG bytes, and the frame does no more than pass on a
 * click on its back button. Content goes into the frame's inner column, which scrolls under the
 * fixed title bar. What changes later goes through setters that replace the earlier state, so they
 * can be called again at any time. Colours and type come from the light theme, read as a widget is
 * built, restyled or painted.
 */
#include "quorvel/ui/components/pairing_parts.h"

#include "vorn_ui/src/circular_code_glare.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {
// The width left for the panels themselves; PairingFrame adds the room for their shadows on top of
// it.
constexpr int kColumnWidth = 460;
constexpr int kStepBadge = 26;

/// The step's number in a small circle of the brand colour.
class StepBadge : public QWidget {
public:
    StepBadge(int number, QWidget *parent) : QWidget(parent), _number(QString::number(number))
    {
        setFixedSize(kStepBadge, kStepBadge);
        // The digit is painted by hand, so this name is how a screen reader learns the number.
        setAccessibleName(_number);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(vorn::ui::withOpacity(theme.brand, 0.12));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(theme.brand);
        painter.setFont(theme.text.labelLarge.withWeight(700).font());
        painter.drawText(rect(), Qt::AlignCenter, _number);
    }

private:
    QString _number;
};

} // namespace

PairingFrame::PairingFrame(const QString &title, QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setFixedHeight(int(theme.appBar.height));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    auto *back = new vorn::ui::VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
    // The frame doesn't close anything itself; whoever listens to backClicked() decides whether to
    // leave.
    connect(back, &QAbstractButton::clicked, this, &PairingFrame::backClicked);
    barRow->addWidget(back);
    _title = new VornText(title, theme.text.titleLarge.withWeight(700), bar);
    _title->setMaxLines(1);
    barRow->addWidget(_title, 1, Qt::AlignVCenter);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto *canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(16, 12, 16, 32);
    auto *content = new QWidget(canvas);
    // The panels paint their shadow inside this widget, so the column keeps room for it around the 460.
    const QMarginsF shadow = vorn::ui::shadowExtent(theme.panelStyle.shadow);
    // The cap and the side margins below belong together. If the shadow reached 12 on each side,
    // the cap would be 484 and the margins would take 24 back, leaving 460 for the panels. In a
    // wider window the layout centres the capped widget.
    content->setMaximumWidth(kColumnWidth + int(shadow.left() + shadow.right()));
    centre->addWidget(content);
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(int(shadow.left()), 0, int(shadow.right()), int(shadow.bottom()));
    _column->setSpacing(14);
    // The canvas was made without a parent; the scroll area owns it from here. Its layout is
    // already in place, which setWidget() needs to size it.
    scroll->setWidget(canvas);
}

QString PairingFrame::title() const
{
    return _title->text();
}

NumberedStep::NumberedStep(int number, const QString &text, QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Pinned to the top, so the badge stays beside the first line when the text wraps.
    row->addWidget(new StepBadge(number, this), 0, Qt::AlignTop);
    _text = new VornText(text, theme.text.bodyMedium, this);
    row->addWidget(_text, 1, Qt::AlignVCenter);
}

QString NumberedStep::text() const
{
    return _text->text();
}

CodePictureView::CodePictureView(QWidget *parent) : QWidget(parent)
{
    _glare = new vorn::ui::CircularCodeGlare(this);
    _glare->hide();
}

// Bytes that don't decode leave the picture null: hasPicture() turns false, the glare hides and
// nothing is painted. They are remembered all the same, so passing them again does not decode them
// again.
void CodePictureView::setPicture(const QByteArray &png)
{
    if (png == _png) {
        return; // the countdown redraws every second; the picture changes once a minute
    }
    _png = png;
    // Empty bytes skip the decoding below, so without this reset the old code would stay on view.
    _picture = QPixmap();
    if (!png.isEmpty()) {
        _picture.loadFromData(png, "PNG");
    }
    _glare->setVisible(!_picture.isNull());
    update();
}

void CodePictureView::resizeEvent(QResizeEvent *)
{
    // The same centred square as in paintEvent(); change both together or the glare slips off the
    // picture. A 300 by 200 widget gives a side of 200 at left 50, top 0.
    const int side = std::min(width(), height());
    _glare->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void CodePictureView::paintEvent(QPaintEvent *)
{
    if (_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    // Without smoothing: every dot keeps hard edges, which is what a camera or a screenshot reads best.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const int side = std::min(width(), height());
    painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), _picture);
}

FactRow::FactRow(const QString &icon, const QString &label, QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new vorn::ui::VornIcon(icon, 20, theme.muted, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new VornText(label, theme.text.labelMedium.withColor(theme.muted), this));
    // Blank until the first setValue(); "Unknown" appears only once an empty value has been set.
    _value = new VornText(QString(), theme.text.bodyMedium, this);
    texts->addWidget(_value);
    row->addLayout(texts, 1);
}

void FactRow::setValue(const QString &value, bool emphasised)
{
    const auto &theme = VornTheme::light();
    // The style is set on every call, so a value that was emphasised before goes back to plain
    // text.
    _value->setStyle(emphasised ? theme.text.titleMedium.withWeight(700).withColor(theme.brand) : theme.text.bodyMedium);
    _value->setText(value.isEmpty() ? QStringLiteral("Unknown") : value);
}

QString FactRow::value() const
{
    return _value->text();
}

ViewSwitch::ViewSwitch(QWidget *parent) : QWidget(parent), _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
}

void ViewSwitch::addView(QWidget *view)
{
    // The layout gives the view its parent before setVisible() runs; a view shown without one
    // would open as a window of its own.
    _layout->addWidget(view);
    _views.append(view);
    view->setVisible(_views.size() - 1 == _current);
    // The first view is hidden by the line above, since 0 is not -1, and then selected here. Later
    // views stay hidden unless their place is already the current index.
    if (_current < 0) {
        setCurrentIndex(0);
    }
}

// The index isn't checked against the views: one without a view hides them all, and a view added
// at that place later shows at once.
void ViewSwitch::setCurrentIndex(int index)
{
    _current = index;
    for (int i = 0; i < _views.size(); ++i) {
        _views[i]->setVisible(i == index);
    }
}

QWidget *finishedPanel(const QString &icon, const QString &heading, const QString &text, QWidget *action)
{
    const auto &theme = VornTheme::light();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(12);
    column->addWidget(new vorn::ui::VornIcon(icon, 72, theme.success, body), 0, Qt::AlignHCenter);
    auto *title = new VornText(heading, theme.text.headlineSmall.withWeight(700), body);
    title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *message = new VornText(text, theme.text.bodyMedium.withColor(theme.muted), body);
    message->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    column->addSpacing(6);
    // The layout makes the action a child of the panel's body, so it must not be placed elsewhere
    // as well.
    column->addWidget(action);
    return new vorn::ui::VornPanel(body, 22);
}

} // namespace quorvel

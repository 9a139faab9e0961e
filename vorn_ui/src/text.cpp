/*
 * Measures, wraps and paints text in line boxes of a fixed height. Counting and painting share
 * layoutLines(), so VornText reserves height for the same line breaks it later draws. The text
 * scale is read afresh on each call, and a change in the display preferences makes every VornText
 * ask for a new layout and repaint.
 */
#include "vorn_ui/src/text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// QTextLayout does not break at a newline but does at a line separator. One character replaces one
// character, so positions in the layout still index the original text, which paintText() needs
// when it cuts a line.
QString layoutText(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return out;
}

// Lays `text` out at `width`; the layout owns the lines.
QList<QTextLine> layoutLines(QTextLayout &layout, double width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    // Each line must get its width before the next is created, as the width decides how much text
    // it takes. createLine() returns an invalid line once the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

} // namespace

int textLineCount(const QString &text, const TextStyle &style, double textScale, double width)
{
    // Empty text still counts as one line, so an empty label keeps its height.
    if (text.isEmpty()) {
        return 1;
    }
    QTextLayout layout(layoutText(text), style.font(textScale));
    return std::max(1, int(layoutLines(layout, width).size()));
}

double textNaturalWidth(const QString &text, const TextStyle &style, double textScale)
{
    const QFontMetricsF metrics(style.font(textScale));
    double widest = 0;
    for (const QString &part : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(part));
    }
    return widest;
}

void paintText(QPainter &painter, const QRectF &box, const QString &text, const TextStyle &style, double textScale,
               Qt::Alignment alignment, int maxLines)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(style.color.isValid() ? style.color : VornTheme::light().ink);
    const QFont f = style.font(textScale);
    painter.setFont(f);
    const QFontMetricsF metrics(f);
    const double lineBox = style.lineBoxHeight(textScale);
    const double width = std::max(1.0, box.width());

    QTextLayout layout(layoutText(text), f);
    const QList<QTextLine> lines = layoutLines(layout, width);
    const int limit = maxLines > 0 ? std::min(maxLines, int(lines.size())) : int(lines.size());
    // Text sits in the middle of each line box, the extra height of a tall line split above and below.
    const double glyphHeight = metrics.ascent() + metrics.descent();
    auto xFor = [&](double lineWidth) {
        if (alignment & Qt::AlignHCenter) {
            return box.left() + (width - lineWidth) / 2;
        }
        if (alignment & Qt::AlignRight) {
            return box.left() + width - lineWidth;
        }
        return box.left();
    };
    for (int i = 0; i < limit; ++i) {
        // With a line box of 20 and glyphs 16 high, the first line starts 2 below the top of the
        // box and the second 22 below.
        const double top = box.top() + i * lineBox + (lineBox - glyphHeight) / 2;
        const bool cut = i == limit - 1 && lines.size() > limit;
        if (cut) {
            // The last visible line takes all the remaining text, not just its own part, so that
            // it overflows and gets its ellipsis. simplified() turns newlines into spaces to fit
            // it on one line.
            const QString rest = text.mid(lines[i].textStart()).simplified();
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            painter.drawText(QPointF(xFor(metrics.horizontalAdvance(elided)), top + metrics.ascent()), elided);
        } else {
            // draw() adds the line's own y, so that is taken off first; drawText() above expects a
            // baseline, hence the ascent there.
            lines[i].draw(&painter, QPointF(xFor(lines[i].naturalTextWidth()), top - lines[i].y()));
        }
    }
    painter.restore();
}

VornText::VornText(const QString &text, const TextStyle &style, QWidget *parent)
    : QWidget(parent), _text(text), _style(style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    connect(&DisplayPreferences::instance(), &DisplayPreferences::changed, this, [this] {
        updateGeometry();
        update();
    });
}

void VornText::setText(const QString &text)
{
    if (text == _text) {
        return;
    }
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void VornText::setStyle(const TextStyle &style)
{
    _style = style;
    updateGeometry();
    update();
}

void VornText::setHorizontalAlignment(Qt::Alignment alignment)
{
    // Vertical flags are dropped. Alignment does not affect the size, so a repaint is enough.
    _alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void VornText::setMaxLines(int lines)
{
    _maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void VornText::setFixedLineCount(int lines)
{
    _fixedLines = std::max(0, lines);
    updateGeometry();
    update();
}

double VornText::textScale() const { return DisplayPreferences::instance().textScale(); }

QFont VornText::font() const { return _style.font(textScale()); }

double VornText::lineBoxHeight() const { return _style.lineBoxHeight(textScale()); }

int VornText::lineCountFor(double width) const { return textLineCount(_text, _style, textScale(), width); }

int VornText::heightForWidth(int width) const
{
    // A fixed count wins over both the text and the maximum: fixed at 2, a one-word text still
    // takes two line boxes. Otherwise three wrapped lines with a maximum of 2 give two.
    int lines = _fixedLines > 0 ? _fixedLines : lineCountFor(width);
    if (_fixedLines == 0 && _maxLines > 0) {
        lines = std::min(lines, _maxLines);
    }
    return int(std::ceil(lines * lineBoxHeight()));
}

QSize VornText::sizeHint() const
{
    // The spare pixel keeps rounding from wrapping text at its own natural width.
    const int width = int(std::ceil(textNaturalWidth(_text, _style, textScale()))) + 1;
    return {width, heightForWidth(width)};
}

QSize VornText::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // Lets a layout squeeze the text to about three characters. The height stays that of the
    // unwrapped text, since heightForWidth() answers for narrower widths.
    const int narrow = std::min(hint.width(), int(std::ceil(QFontMetricsF(font()).averageCharWidth() * 3)));
    return {narrow, heightForWidth(hint.width())};
}

bool VornText::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
    return QWidget::event(event);
}

void VornText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintText(painter, QRectF(rect()), _text, _style, textScale(), _alignment, _maxLines);
}

} // namespace vorn::ui

#pragma once
// A painted text block with the theme's line heights, a line limit with an ellipsis, and the platform text scale.

#include "vorn_ui/src/theme.h"

#include <QWidget>

class QPainter;

namespace vorn::ui {

/// Lines `text` takes at `width` in `style` (at least 1).
int textLineCount(const QString &text, const TextStyle &style, double textScale, double width);
/// Width of the widest line of `text` when nothing wraps.
double textNaturalWidth(const QString &text, const TextStyle &style, double textScale);
/// Paints `text` from the top of `box`, wrapped to its width, each line centred in its line box; at most `maxLines`
/// lines (0: no limit), the last cut with an ellipsis.
void paintText(QPainter &painter, const QRectF &box, const QString &text, const TextStyle &style, double textScale,
               Qt::Alignment alignment, int maxLines);

class VornText : public QWidget {
    Q_OBJECT
public:
    explicit VornText(const QString &text, const TextStyle &style, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setStyle(const TextStyle &style);
    const TextStyle &style() const { return _style; }
    /// Qt::AlignLeft (the default), Qt::AlignHCenter or Qt::AlignRight.
    void setHorizontalAlignment(Qt::Alignment alignment);
    /// At most `lines` lines, the last cut with an ellipsis; 0 for no limit.
    void setMaxLines(int lines);
    /// Makes the box exactly `lines` line boxes high whatever the text; 0 sizes it to the text.
    void setFixedLineCount(int lines);

    /// The number of lines the text takes at `width` (before the line limit).
    int lineCountFor(double width) const;
    /// One line box at the current text scale.
    double lineBoxHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    double textScale() const;
    QFont font() const;

    QString _text;
    TextStyle _style;
    Qt::Alignment _alignment = Qt::AlignLeft;
    int _maxLines = 0;
    int _fixedLines = 0;
};

} // namespace vorn::ui

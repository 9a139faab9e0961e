/*
 * Keeps a mail's subject on top while the text scrolls, first sliding the metadata away beneath it
 * and then shrinking the subject itself. The reader alternates between two states. While
 * measuring, the header sits in the spacer and the metadata in the column, so that a normal layout
 * pass yields the metadata's height. Once pinned, both lie over the viewport and the spacer keeps
 * their full height free. From then on each scroll value passes through the delegate to the
 * header, which derives its geometry from the free functions below.
 */
#include "quorvel/ui/components/sticky_mail_header.h"

#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

using vorn::ui::DisplayPreferences;
using vorn::ui::TextStyle;
using vorn::ui::VornTheme;

namespace {

constexpr double kSubjectSize = 20;
constexpr double kCompactSubjectSize = 16;
constexpr double kSideMargin = 20;
constexpr int kMaxLines = 6;
constexpr int kCompactMaxLines = 2;

TextStyle subjectStyle(double size)
{
    return TextStyle{size, 700, -0.3, 1.25, VornTheme::light().ink};
}

double textScale()
{
    return DisplayPreferences::instance().textScale();
}

/// The subject bar: page background, a rule that fades in as it shrinks, the subject centred vertically.
/// Transparent for the mouse, so the metadata under it stays clickable.
class SubjectBar : public QWidget {
public:
    explicit SubjectBar(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setState(const QString &subject, double t)
    {
        _subject = subject;
        _t = t;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), theme.pageBackground);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), vorn::ui::withOpacity(theme.divider, _t));

        // Runs from 20 at t = 0 down to 16 at t = 1, the two subject sizes that
        // mailSubjectBlockHeight() measures with.
        const TextStyle style = subjectStyle(kSubjectSize - 4 * _t);
        // The line limit can't change gradually, so it switches once: a subject of four lines
        // keeps them up to t = 0.45 and is cut to two beyond that.
        const int maxLines = _t > 0.45 ? kCompactMaxLines : kMaxLines;
        // The margins go from 16 above and 8 below to 10 and 10. Their sums, 24 and 20, are the
        // vertical margins in mailSubjectBlockHeight(); change them together.
        const QRectF inner(kSideMargin, 16 - 6 * _t, width() - 2 * kSideMargin,
                           height() - (16 - 6 * _t) - (8 + 2 * _t));
        if (inner.width() <= 0) {
            return;
        }
        const int lines = std::min(vorn::ui::textLineCount(_subject, style, textScale(), inner.width()), maxLines);
        const double textHeight = lines * style.lineBoxHeight(textScale());
        const QRectF box(inner.left(), inner.top() + (inner.height() - textHeight) / 2, inner.width(), textHeight);
        // The text can be taller than the shrinking bar. 75 of text in 50 of room starts 12.5
        // above it, and the clip keeps the overhang out of the margins.
        painter.setClipRect(inner);
        vorn::ui::paintText(painter, box, _subject, style, textScale(), Qt::AlignLeft, maxLines);
    }

private:
    QString _subject;
    double _t = 0;
};

} // namespace

double mailSubjectBlockHeight(bool compact, const QString &subject, double width, double scale)
{
    const double size = compact ? kCompactSubjectSize : kSubjectSize;
    const double verticalMargins = compact ? 20 : 24;
    const double textWidth = width - 2 * kSideMargin;
    // Stands when the side margins leave no width to wrap in: one line, which makes 20 * 1.25 + 24
    // = 49 expanded and 16 * 1.25 + 20 = 40 compact.
    double textHeight = size * 1.25;
    if (textWidth > 0) {
        const TextStyle style = subjectStyle(size);
        const int lines = std::min(vorn::ui::textLineCount(subject, style, scale, textWidth),
                                   compact ? kCompactMaxLines : kMaxLines);
        textHeight = lines * style.lineBoxHeight(scale);
    }
    return textHeight + verticalMargins;
}

// The height of the whole header after scrolling by `shrink`. With compact 40, expanded 49 and
// metadata 60 it is 109 at rest, 79 after 30, and stays at 40 from 69 on. A negative offset counts
// as none.
double mailStickyOverlayHeight(double compact, double expanded, double metadata, double shrink)
{
    const double lo = std::clamp(compact, 0.0, std::max(expanded, 0.0));
    const double hi = expanded + metadata;
    // Also keeps the bounds of the clamp below in order, which std::clamp requires.
    if (hi <= lo) {
        return lo;
    }
    return std::clamp(hi - std::max(shrink, 0.0), lo, hi);
}

// The metadata gives way first: with the heights 40 and 49, an overlay of 79 leaves the subject at
// its full 49, and only an overlay under 49 cuts into it, down to 40.
double mailStickySubjectHeight(double compact, double expanded, double overlay)
{
    if (expanded <= overlay) {
        return expanded;
    }
    return std::clamp(overlay, std::min(compact, expanded), expanded);
}

double mailStickySubjectShrink(double compact, double expanded, double overlay)
{
    if (expanded - compact <= 0 || expanded <= overlay) {
        return 0;
    }
    return std::clamp((expanded - overlay) / (expanded - compact), 0.0, 1.0);
}

bool mailStickyNeedsMeasure(std::optional<double> measuredHeight, std::optional<double> measuredWidth, double width)
{
    if (!measuredHeight) {
        return true;
    }
    // Half a pixel of difference is let pass: a height measured at 400 still serves 400.4, but not
    // 401.
    return measuredWidth && std::abs(*measuredWidth - width) > 0.5;
}

// ---- StickyMailHeaderPaint

StickyMailHeaderPaint::StickyMailHeaderPaint(QWidget *parent) : QWidget(parent), _bar(new SubjectBar(this)) {}

void StickyMailHeaderPaint::setState(const QString &subject, QWidget *metadata, double shrink, double expanded,
                                     double compact, double metadataHeight)
{
    _subject = subject;
    _shrink = shrink;
    _expanded = expanded;
    _compact = compact;
    _metadataHeight = metadataHeight;
    // Reparenting hides a widget, hence the show(), and is done only when the block changes, not
    // on every scroll step. A null block is just let go of; the caller has already moved it.
    if (metadata != _metadata) {
        _metadata = metadata;
        if (metadata) {
            metadata->setParent(this);
            metadata->show();
        }
    }
    // A block just taken in lies above its siblings, and the metadata has to slide under the
    // subject.
    _bar->raise();
    place();
}

double StickyMailHeaderPaint::overlayHeight() const
{
    return mailStickyOverlayHeight(_compact, _expanded, _metadataHeight, _shrink);
}

double StickyMailHeaderPaint::subjectHeight() const
{
    return mailStickySubjectHeight(_compact, _expanded, overlayHeight());
}

double StickyMailHeaderPaint::shrinkFraction() const
{
    return mailStickySubjectShrink(_compact, _expanded, overlayHeight());
}

void StickyMailHeaderPaint::place()
{
    static_cast<SubjectBar *>(_bar)->setState(_subject, shrinkFraction());
    _bar->setGeometry(0, 0, width(), int(std::ceil(subjectHeight())));
    if (_metadata && _metadata->parent() == this) {
        // Moves up one for one with the scrolling: expanded 49 and an offset of 30 put the block
        // at 19, partly behind the subject bar.
        _metadata->setGeometry(0, int(std::round(_expanded - std::max(_shrink, 0.0))), width(),
                               int(std::ceil(_metadataHeight)));
    }
    update();
}

void StickyMailHeaderPaint::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VornTheme::light().pageBackground);
}

void StickyMailHeaderPaint::resizeEvent(QResizeEvent *)
{
    place();
}

// ---- MailStickyHeaderDelegate

bool MailStickyHeaderDelegate::shouldRebuild(const MailStickyHeaderDelegate &old) const
{
    return subject != old.subject || expandedSubjectHeight != old.expandedSubjectHeight ||
           compactSubjectHeight != old.compactSubjectHeight || metadataHeight != old.metadataHeight ||
           metadata != old.metadata;
}

void MailStickyHeaderDelegate::build(StickyMailHeaderPaint &paint, double shrinkOffset) const
{
    paint.setState(subject, metadata, shrinkOffset, expandedSubjectHeight, compactSubjectHeight, metadataHeight);
}

// ---- StickyPlainMailReader

StickyPlainMailReader::StickyPlainMailReader(const QString &subject, QWidget *metadata,
                                             const QList<QWidget *> &bodyItems, QWidget *parent)
    : QWidget(parent), _subject(subject)
{
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);

    _content = new QWidget;
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _spacer = new QWidget(_content);
    _column->addWidget(_spacer);

    _metaSlot = new QWidget(_content);
    auto *metaMargins = new QVBoxLayout(_metaSlot);
    metaMargins->setContentsMargins(int(kSideMargin), 0, int(kSideMargin), 8);
    metaMargins->setSpacing(0);
    if (metadata) {
        metaMargins->addWidget(metadata);
    }
    _column->addWidget(_metaSlot);

    _body = new QWidget(_content);
    auto *bodyColumn = new QVBoxLayout(_body);
    bodyColumn->setContentsMargins(int(kSideMargin), 8, int(kSideMargin), 40);
    bodyColumn->setSpacing(0);
    for (QWidget *item : bodyItems) {
        bodyColumn->addWidget(item);
    }
    _column->addWidget(_body);
    // Takes the spare height of a short mail. Otherwise the metadata slot might be stretched, and
    // its height is what gets measured.
    _column->addStretch(1);
    _scroll->setWidget(_content);

    _paint = new StickyMailHeaderPaint(_spacer);
    _paint->setState(_subject, nullptr, 0, 0, 0, 0);

    _scroll->viewport()->installEventFilter(this);
    _metaSlot->installEventFilter(this);
    _spacer->installEventFilter(this);
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &StickyPlainMailReader::applyShrink);
    layoutAt(_scroll->viewport()->width(), true);
}

bool StickyPlainMailReader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        const double width = _scroll->viewport()->width();
        if (width != _width) {
            layoutAt(width);
        } else {
            applyShrink();
        }
    } else if (watched == _spacer && event->type() == QEvent::Resize && !_pinned) {
        // While measuring, the header lives in the spacer but in no layout, so it has to follow
        // the spacer's size by hand.
        _paint->setGeometry(0, 0, _spacer->width(), _spacer->height());
    } else if (watched == _metaSlot && event->type() == QEvent::LayoutRequest && _pinned && _measuredHeight) {
        // The block changed inside (a label of another length): measure again when its height moved.
        const int wanted = _metaSlot->hasHeightForWidth() ? _metaSlot->heightForWidth(int(_width))
                                                            : _metaSlot->sizeHint().height();
        // Measured only once per wanted height: a block whose laid-out height differs from its wish cannot loop.
        if (std::abs(wanted - *_measuredHeight) > 0.5 && wanted != _lastWanted) {
            _lastWanted = wanted;
            // Put off until this event is through, because measuring moves the very block that is
            // receiving it.
            QTimer::singleShot(0, this, [this] { layoutAt(_width, true); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StickyPlainMailReader::measureAgain()
{
    // Measuring moves the block out of the header and back, which takes the keyboard focus from a control inside.
    QWidget *focused = QApplication::focusWidget();
    _refocus = focused != nullptr && _metaSlot->isAncestorOf(focused) ? focused : nullptr;
    if (_width > 0) {
        layoutAt(_width, true);
    }
}

void StickyPlainMailReader::layoutAt(double width, bool forceMeasure)
{
    _width = width;
    // Both heights are worked out on every call, since the subject wraps by width and the text
    // scale may have changed.
    _expanded = mailSubjectBlockHeight(false, _subject, width, textScale());
    _compact = mailSubjectBlockHeight(true, _subject, width, textScale());
    if (!forceMeasure && !mailStickyNeedsMeasure(_measuredHeight, _measuredWidth, width)) {
        showPinned();
    } else {
        showMeasuring(width);
    }
}

void StickyPlainMailReader::showMeasuring(double width)
{
    _pinned = false;
    ++_measureCount;
    // Outdates any reading still queued: after two quick resizes only the second one's readMeta()
    // goes through.
    const int token = ++_measureToken;

    // One plain frame: the subject block scrolls with the text and the metadata block sits in the column.
    if (_metaSlot->parent() != _content) {
        _metaSlot->setParent(_content);
        // Place 1 is between the spacer and the body, where the constructor put the slot.
        _column->insertWidget(1, _metaSlot);
        _metaSlot->show();
    }
    if (_paint->parent() != _spacer) {
        _paint->setParent(_spacer);
        _paint->show();
    }
    // Passing no block makes the header forget the metadata. The next setState() then sees a
    // change and takes the block back in; without this it would stay in the column's widget.
    _paint->setState(_subject, nullptr, 0, _expanded, _compact, 0);
    const int height = int(std::ceil(_expanded));
    _spacer->setFixedHeight(height);
    // Before the first layout the spacer may have no width yet, so the requested one stands in.
    _paint->setGeometry(0, 0, _spacer->width() > 0 ? _spacer->width() : int(width), height);
    QTimer::singleShot(0, this, [this, width, token] { readMeta(width, token); });
}

void StickyPlainMailReader::readMeta(double width, int measureToken)
{
    if (measureToken != _measureToken || _pinned) {
        return;
    }
    // Carries out a pending layout now, so the height read next belongs to the current width.
    _column->activate();
    const int height = _metaSlot->height();
    if (height <= 0 || !isVisible()) {
        return; // not laid out yet: the next resize measures again
    }
    _measuredHeight = height;
    _measuredWidth = width;
    showPinned();
}

void StickyPlainMailReader::showPinned()
{
    _pinned = true;
    const double metadata = _measuredHeight.value_or(0);
    if (_metaSlot->parent() == _content) {
        _column->removeWidget(_metaSlot);
    }
    // The full height of the header at rest, so the body begins right below it and then scrolls up
    // at the pace at which the header gets shorter.
    _spacer->setFixedHeight(int(std::ceil(_expanded + metadata)));
    if (_paint->parent() != _scroll->viewport()) {
        // A child of the viewport stays in place while the content moves beneath it.
        _paint->setParent(_scroll->viewport());
        _paint->show();
    }
    _paint->raise();
    const MailStickyHeaderDelegate next{_subject, _metaSlot, _expanded, _compact, metadata};
    const bool rebuild = next.shouldRebuild(_delegate);
    _delegate = next;
    if (rebuild) {
        _paint->update();
    }
    // Needs the new delegate, and it is this call that moves the metadata block into the header.
    // The focus goes back only afterwards, when its control is in its final parent and shown
    // again.
    applyShrink();
    if (_refocus) {
        _refocus->setFocus(Qt::OtherFocusReason);
        _refocus = nullptr;
    }
}

void StickyPlainMailReader::applyShrink()
{
    if (!_pinned) {
        if (_paint->parent() == _spacer) {
            _paint->setGeometry(0, 0, _spacer->width(), _spacer->height());
        }
        return;
    }
    const double shrink = _scroll->verticalScrollBar()->value();
    // The state comes first, because overlayHeight() is computed from the offset stored by it.
    _delegate.build(*_paint, shrink);
    _paint->setGeometry(0, 0, _scroll->viewport()->width(), int(std::ceil(_paint->overlayHeight())));
}

} // namespace quorvel

#pragma once
// The reader of an opened message: the subject on top in large type; scrolling first slides the metadata block
// (sender, recipients, checks) away under it while the subject shrinks into a compact bar pinned at the top.
//
// The metadata block's height is only known once it has been laid out at the reader's width, so the reader first
// shows one plain, unpinned frame that measures it, then pins the header with the measured height. A width change
// of more than half a pixel measures again.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

/// Height of the subject block at `width`: the subject in bold at 20 (compact: 16) with line height 1.25, at most
/// 6 lines (compact: 2), inside margins of 20 left and right, 16 top and 8 bottom (compact: 10 and 10). A width of
/// 40 or less counts one line.
double mailSubjectBlockHeight(bool compact, const QString &subject, double width, double textScale = 1.0);
/// Height of the pinned header at shrink offset `shrink`: from expanded + metadata down to the compact height.
double mailStickyOverlayHeight(double compact, double expanded, double metadata, double shrink);
/// Height of the subject bar inside an overlay of height `overlay`.
double mailStickySubjectHeight(double compact, double expanded, double overlay);
/// How far the subject has shrunk, 0 (expanded) to 1 (compact).
double mailStickySubjectShrink(double compact, double expanded, double overlay);
/// Whether a reader that measured `measuredHeight` at `measuredWidth` must measure again at `width`: nothing
/// measured yet, or the width moved by more than half a pixel.
bool mailStickyNeedsMeasure(std::optional<double> measuredHeight, std::optional<double> measuredWidth, double width);

/// Paints the header for one shrink offset: the page background, the metadata block sliding up under the subject,
/// and the subject bar on top (which lets clicks through to the metadata).
class StickyMailHeaderPaint : public QWidget {
    Q_OBJECT
public:
    explicit StickyMailHeaderPaint(QWidget *parent = nullptr);

    /// `metadata` is reparented into the header when given; null leaves the metadata slot empty.
    void setState(const QString &subject, QWidget *metadata, double shrink, double expanded, double compact,
                  double metadataHeight);

    double overlayHeight() const;
    double subjectHeight() const;
    double shrinkFraction() const;
    QString subject() const { return _subject; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QString _subject;
    QPointer<QWidget> _metadata;
    double _shrink = 0;
    double _expanded = 0;
    double _compact = 0;
    double _metadataHeight = 0;
    QWidget *_bar;
};

/// The pinned header's configuration: its extents and when it must be rebuilt.
struct MailStickyHeaderDelegate {
    QString subject;
    QPointer<QWidget> metadata;
    double expandedSubjectHeight = 0;
    double compactSubjectHeight = 0;
    double metadataHeight = 0;

    double minExtent() const { return compactSubjectHeight; }
    double maxExtent() const { return expandedSubjectHeight + metadataHeight; }
    bool shouldRebuild(const MailStickyHeaderDelegate &old) const;
    /// Sets `paint` up for `shrinkOffset` (the distance scrolled into the header).
    void build(StickyMailHeaderPaint &paint, double shrinkOffset) const;
};

class StickyPlainMailReader : public QWidget {
    Q_OBJECT
public:
    /// Takes ownership of `metadata` and of the body items, shown in order below the header.
    StickyPlainMailReader(const QString &subject, QWidget *metadata, const QList<QWidget *> &bodyItems,
                          QWidget *parent = nullptr);

    /// True once the metadata block is measured and the header pinned; false during a measuring frame.
    bool isPinned() const { return _pinned; }
    std::optional<double> measuredMetadataHeight() const { return _measuredHeight; }
    std::optional<double> measuredWidth() const { return _measuredWidth; }
    /// How many measuring frames the reader has shown.
    int measureCount() const { return _measureCount; }
    QScrollArea *scrollArea() const { return _scroll; }
    /// The metadata block changed its height (a part of it expanded): shows one measuring frame again.
    void measureAgain();
    StickyMailHeaderPaint *header() const { return _paint; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutAt(double width, bool forceMeasure = false);
    void showMeasuring(double width);
    void showPinned();
    void readMeta(double width, int measureToken);
    void applyShrink();

    QString _subject;
    QScrollArea *_scroll;
    QWidget *_content;
    QVBoxLayout *_column;
    QWidget *_spacer;
    QWidget *_metaSlot; // the metadata block with its margins: the block that is measured
    QWidget *_body;
    StickyMailHeaderPaint *_paint;
    MailStickyHeaderDelegate _delegate;
    double _expanded = 0;
    double _compact = 0;
    double _width = -1;
    std::optional<double> _measuredHeight;
    std::optional<double> _measuredWidth;
    bool _pinned = false;
    int _measureCount = 0;
    int _measureToken = 0;
    int _lastWanted = -1;
    QPointer<QWidget> _refocus; // the control inside the metadata block that had the focus before measuring
};

} // namespace quorvel

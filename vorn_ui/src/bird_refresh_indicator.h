#pragma once
// Pull-to-refresh around a vertical list, with the bird as its indicator.

#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QAbstractScrollArea;

namespace vorn::ui {

class BirdLoader;

/// The pull distance as scrolling past the top builds it up. Pure: the widget feeds it what the list reports.
class RefreshPull {
public:
    static constexpr double kMaxPull = 100.8;
    static constexpr double kTrigger = 72;
    static constexpr double kRefreshingPull = 48;

    double pull() const { return _pull; }
    bool refreshing() const { return _refreshing; }

    /// The list, at its top, was pushed past it by `overscroll` (negative when pulling down).
    void overscroll(double overscroll, bool atTop);
    /// The list moved by `delta` (negative towards the top) and now stands `belowTop` pixels below its top
    /// (0 or less at or above it).
    void scrollUpdate(double belowTop, double delta);
    /// Scrolling stopped. Returns true when the pull was far enough to start a refresh (the pull is kept for it);
    /// a shorter pull goes back to 0.
    bool scrollEnd();

    void beginRefresh();
    void endRefresh();

private:
    double _pull = 0;
    bool _refreshing = false;
};

/// Where and how the bird is drawn for a pull distance. `top` is the bird box's top edge, `size` its bird size.
struct RefreshBird {
    bool visible = false;
    double top = 0;
    double size = 0;
    double scale = 1;
    double opacity = 1;
};
RefreshBird refreshBird(double pull, bool refreshing, double topInset = 0);

/// Wraps a vertical list. Wheel or touchpad scrolling past the top, or dragging down at the top, pulls; letting go
/// after 72 runs `refresh`. Events still reach the list.
class BirdRefreshIndicator : public QWidget {
    Q_OBJECT
public:
    using RefreshOperation = std::function<QCoro::Task<void>()>;

    BirdRefreshIndicator(QAbstractScrollArea *list, RefreshOperation refresh, QWidget *parent = nullptr);

    QAbstractScrollArea *list() const { return _list; }
    double pull() const { return _state.pull(); }
    bool isRefreshing() const { return _state.refreshing(); }
    /// The bird drawn over the list (hidden while there is nothing to show).
    BirdLoader *bird() const { return _bird; }
    /// The bird size the current pull calls for (36..44), which the bird is drawn at.
    double birdDrawSize() const { return _birdSize; }

    /// Runs the refresh operation unless one is running; rethrows its error after resetting.
    QCoro::Task<void> refresh();

signals:
    void refreshingChanged(bool refreshing);
    /// A refresh started by a pull failed; `message` is the error's text.
    void refreshFailed(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool atTop() const;
    void endScroll();
    void startRefresh();
    void updateBird();

    QAbstractScrollArea *_list;
    RefreshOperation _operation;
    RefreshPull _state;
    BirdLoader *_bird;
    QTimer _wheelEnd;
    double _birdSize = 0;
    bool _dragging = false;
    double _lastDragY = 0;
    int _lastScrollValue = 0;
};

} // namespace vorn::ui

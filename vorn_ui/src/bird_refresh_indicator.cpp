/*
 * Lets a list be pulled down past its top to start a refresh, with a bird showing how far the pull
 * has come. Wheel and mouse events and the scroll bar's value feed RefreshPull, which holds the
 * pull distance and the refreshing flag; refreshBird turns that state into a look, and updateBird
 * applies it to the widget. When scrolling ends with a long enough pull, a coroutine runs the
 * refresh operation, and until that finishes further pulling is ignored.
 */
#include "vorn_ui/src/bird_refresh_indicator.h"

#include "vorn_ui/src/bird_loader.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace vorn::ui {

namespace {

// A wheel notch counts as 40 pixels and adds 40 × 0.55 = 22 to the pull: three notches give 66 and
// fall back, four give 88 and pass the trigger of 72.
constexpr double kOverscrollFactor = 0.55;
constexpr double kScrollFactor = 0.85;
constexpr double kShowAbove = 6;
constexpr double kTopGap = 6;
constexpr double kRefreshingOffset = 16.8;
constexpr double kRefreshingSize = 44;
// A mouse wheel reports no end of scrolling; a pause this long counts as one. Touchpads report their end.
constexpr int kWheelPauseMs = 220;
// One wheel notch (120 eighths of a degree) moves a list about this many pixels.
constexpr double kPixelsPerNotch = 40;

double clampPull(double pull) { return std::clamp(pull, 0.0, RefreshPull::kMaxPull); }

} // namespace

void RefreshPull::overscroll(double overscroll, bool atTop)
{
    if (_refreshing || !atTop || overscroll >= 0) {
        return;
    }
    _pull = clampPull(_pull - overscroll * kOverscrollFactor);
}

void RefreshPull::scrollUpdate(double belowTop, double delta)
{
    if (_refreshing) {
        return;
    }
    if (belowTop <= 0 && delta < 0) {
        _pull = clampPull(_pull - delta * kScrollFactor);
    } else if (belowTop > 2 && _pull > 0) {
        _pull = 0;
    }
}

bool RefreshPull::scrollEnd()
{
    if (_refreshing) {
        return false;
    }
    if (_pull >= kTrigger) {
        return true;
    }
    _pull = 0;
    return false;
}

void RefreshPull::beginRefresh()
{
    _refreshing = true;
    _pull = kRefreshingPull;
}

void RefreshPull::endRefresh()
{
    _refreshing = false;
    _pull = 0;
}

// At a pull of 36, t is 0.5: size 40, scale 0.85, opacity 0.675 and, without an inset, top 20.4.
// Past 72 the bird stops growing but keeps sinking, to 46.32 at the largest pull; a refresh puts
// it at 22.8 whatever the pull.
RefreshBird refreshBird(double pull, bool refreshing, double topInset)
{
    RefreshBird bird;
    bird.visible = refreshing || pull > kShowAbove;
    const double t = std::clamp(pull / RefreshPull::kTrigger, 0.0, 1.0);
    if (refreshing) {
        bird.top = topInset + kTopGap + kRefreshingOffset;
        bird.size = kRefreshingSize;
        bird.scale = 1;
        bird.opacity = 1;
    } else {
        bird.top = topInset + kTopGap + pull * 0.4;
        bird.size = 36 + 8 * t;
        bird.scale = 0.7 + 0.3 * t;
        bird.opacity = 0.35 + 0.65 * t;
    }
    return bird;
}

BirdRefreshIndicator::BirdRefreshIndicator(QAbstractScrollArea *list, RefreshOperation refresh, QWidget *parent)
    : QWidget(parent), _list(list), _operation(std::move(refresh))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes this widget the list's parent, so the list is deleted with it. The bird
    // stays outside the layout and is placed by updateBird.
    layout->addWidget(list);

    // The bird keeps one size (its largest) and is scaled down while pulling, so pulling never re-decodes pictures.
    _bird = new BirdLoader(kRefreshingSize, QStringLiteral("Loading"), this);
    _bird->setAttribute(Qt::WA_TransparentForMouseEvents);
    _bird->hide();

    _wheelEnd.setSingleShot(true);
    _wheelEnd.setInterval(kWheelPauseMs);
    connect(&_wheelEnd, &QTimer::timeout, this, &BirdRefreshIndicator::endScroll);

    list->viewport()->installEventFilter(this);
    QScrollBar *bar = list->verticalScrollBar();
    _lastScrollValue = bar->value();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // A desktop list never stands above its top, so arriving there by scrolling is not a pull (that comes from
        // the wheel and drags at the top); only moving away from the top is reported, which lets a pull go.
        if (value > bar->minimum()) {
            _state.scrollUpdate(value - bar->minimum(), value - _lastScrollValue);
        }
        _lastScrollValue = value;
        updateBird();
    });
}

bool BirdRefreshIndicator::atTop() const
{
    const QScrollBar *bar = _list->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

// The filter sees an event before the list handles it, so atTop() answers for the position before
// the scroll: a notch that brings the list to its top adds no pull, the next one does.
bool BirdRefreshIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _list->viewport() || _state.refreshing()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint angle = wheel->angleDelta();
        const QPoint pixels = wheel->pixelDelta();
        const bool horizontal = std::abs(angle.x()) > std::abs(angle.y()) || std::abs(pixels.x()) > std::abs(pixels.y());
        if (horizontal) {
            break;
        }
        // Pixel deltas are used as they are when present. A positive dy moves towards the top,
        // while overscroll counts that direction as negative, hence the sign change below.
        const double dy = !pixels.isNull() ? pixels.y() : angle.y() / 120.0 * kPixelsPerNotch;
        if (dy > 0) {
            _state.overscroll(-dy, atTop());
            updateBird();
        }
        if (wheel->phase() == Qt::ScrollEnd) {
            // Left running, the pause timer would end the same scroll a second time.
            _wheelEnd.stop();
            endScroll();
        } else if (_state.pull() > 0) {
            _wheelEnd.start();
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            _dragging = true;
            _lastDragY = mouse->position().y();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The button state is checked too, because a release during a refresh is not handled here
        // and leaves _dragging set.
        if (_dragging && (mouse->buttons() & Qt::LeftButton)) {
            const double dy = mouse->position().y() - _lastDragY;
            _lastDragY = mouse->position().y();
            if (dy > 0) {
                _state.overscroll(-dy, atTop());
                updateBird();
            }
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (_dragging) {
            _dragging = false;
            endScroll();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void BirdRefreshIndicator::endScroll()
{
    if (_state.scrollEnd()) {
        startRefresh();
    }
    updateBird();
}

// The pointer is a parameter and not a capture: a coroutine keeps its parameters in its own frame,
// while captures would vanish with the lambda object at the end of the statement. It turns null if
// the widget is deleted meanwhile, and then no signal is sent.
void BirdRefreshIndicator::startRefresh()
{
    // Fire and forget: the task keeps itself alive until it finishes; failures become a signal.
    [](QPointer<BirdRefreshIndicator> self) -> QCoro::Task<void> {
        try {
            co_await self->refresh();
        } catch (const std::exception &error) {
            if (self) {
                emit self->refreshFailed(QString::fromUtf8(error.what()));
            }
        } catch (...) {
            if (self) {
                emit self->refreshFailed(QString());
            }
        }
    }(this);
}

QCoro::Task<void> BirdRefreshIndicator::refresh()
{
    if (_state.refreshing()) {
        co_return;
    }
    QPointer<BirdRefreshIndicator> self(this);
    // The flag is set before the operation is awaited, so a second call made meanwhile returns at
    // once.
    _state.beginRefresh();
    _wheelEnd.stop();
    updateBird();
    emit refreshingChanged(true);
    std::exception_ptr failure;
    try {
        co_await _operation();
    } catch (...) {
        // The error is held back so that the state is reset and the signal sent before the caller
        // sees it.
        failure = std::current_exception();
    }
    // The widget may have been deleted while the operation ran, so its members are touched only if
    // the pointer still holds.
    if (self) {
        _state.endRefresh();
        updateBird();
        emit refreshingChanged(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void BirdRefreshIndicator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateBird();
}

void BirdRefreshIndicator::updateBird()
{
    const RefreshBird look = refreshBird(_state.pull(), _state.refreshing());
    _birdSize = look.size;
    if (!look.visible) {
        _bird->hide();
        return;
    }
    // The bird widget stays at its largest size; a smaller bird is the same picture scaled about the centre of
    // the box it would have had.
    const double box = birdBoxHeight(look.size);
    const double centreY = look.top + box / 2;
    // At a pull of 36 the centre lies at 20.4 + 51.2 / 2 = 46, and the scale is 0.85 × 40 / 44,
    // about 0.77.
    _bird->setDrawScale(look.scale * look.size / kRefreshingSize);
    _bird->setDrawOpacity(look.opacity);
    const QSize own = _bird->size();
    _bird->move(int(std::lround((width() - own.width()) / 2.0)), int(std::lround(centreY - own.height() / 2.0)));
    _bird->raise();
    _bird->show();
}

} // namespace vorn::ui

#include "quorvel/ui/components/page_stack.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedLayout>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace quorvel {

bool isBackGesture(const QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        return static_cast<const QMouseEvent *>(event)->button() == Qt::BackButton;
    }
    return false;
}

Page::Page(QWidget *parent) : QWidget(parent)
{
    // The page takes the keyboard when it is shown, so Escape reaches it even before a field has focus. Tab passes
    // it by: it is the controls' container, not a control a screen reader could name.
    setFocusPolicy(Qt::ClickFocus);
}

void Page::finish(QVariant result)
{
    end(std::move(result), true);
}

Page::~Page()
{
    // A page deleted from outside still completes its push, so no awaiting task is left hanging.
    _destroying = true;
    end({}, false);
}

bool Page::leave()
{
    if (_finished || !requestLeave()) {
        return false;
    }
    end({}, false);
    return true;
}

void Page::end(QVariant result, bool hasResult)
{
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(result, hasResult);
}

void Page::keyPressEvent(QKeyEvent *event)
{
    if (isBackGesture(event)) {
        leave();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

PageStack::PageStack(QWidget *parent) : QWidget(parent), _layout(new QStackedLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    qApp->installEventFilter(this);
}

bool PageStack::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !isBackGesture(event)) {
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget == nullptr || !(widget == this || isAncestorOf(widget))) {
        return false;
    }
    if (!_pages.isEmpty()) {
        back();
    } else if (_rootBack && _rootBackOwner && _rootBackOwner == _root) {
        _rootBack();
    }
    return true;
}

PageStack::~PageStack()
{
    // Pending pushes complete (with nothing) before their pages go, and the root goes while this is still whole:
    // it may call back into the stack as it is destroyed.
    clear();
    delete _root;
    _root = nullptr;
}

void PageStack::setRoot(QWidget *root)
{
    if (root == _root) {
        return;
    }
    QWidget *previous = _root;
    _root = root;
    if (_root != nullptr) {
        _layout->insertWidget(0, _root);
    }
    if (previous != nullptr) {
        _layout->removeWidget(previous);
        previous->hide();
        previous->deleteLater(); // the signal that replaced it may be running inside it
    }
    showTop();
}

void PageStack::showPage(Page *page, int index)
{
    Q_ASSERT(page != nullptr && !_pages.contains(page));
    page->setParent(this);
    if (index < 0 || index > _pages.size()) {
        index = int(_pages.size());
    }
    _pages.insert(index, page);
    _layout->insertWidget(index + 1, page); // the root holds the layout's first place
    connect(page, &Page::finished, this, [this, page] { remove(page); });
    showTop();
    emit depthChanged(depth());
}

QCoro::Task<std::optional<QVariant>> PageStack::push(Page *page)
{
    // The end may come from the page's destructor or while the stack clears: a future carries it, so the push
    // resumes from the event loop afterwards, never inside the emission, and whatever became of the page.
    auto promise = std::make_shared<QPromise<std::optional<QVariant>>>();
    promise->start();
    QFuture<std::optional<QVariant>> ended = promise->future();
    connect(page, &Page::finished, qApp, [promise](const QVariant &result, bool hasResult) {
        promise->addResult(hasResult ? std::optional<QVariant>(result) : std::nullopt);
        promise->finish();
    });
    showPage(page);
    co_return co_await ended;
}

bool PageStack::back()
{
    Page *page = top();
    return page != nullptr && page->leave();
}

void PageStack::clear()
{
    while (!_pages.isEmpty()) {
        Page *page = _pages.last();
        if (page->isFinished()) {
            remove(page);
        } else {
            page->end({}, false); // removes it
        }
    }
}

void PageStack::remove(Page *page)
{
    if (!_pages.removeOne(page)) {
        return;
    }
    disconnect(page, nullptr, this, nullptr);
    _layout->removeWidget(page);
    if (page->_destroying) {
        showTop();
        emit depthChanged(depth());
        return;
    }
    page->hide();
    page->deleteLater(); // the click that finished it is still running inside it
    showTop();
    emit depthChanged(depth());
}

void PageStack::showTop()
{
    QWidget *current = _pages.isEmpty() ? _root : _pages.last();
    if (current == nullptr) {
        return;
    }
    _layout->setCurrentWidget(current);
    if (_notice != nullptr) {
        _notice->raise();
    }
    // The keyboard follows the visible page; a page coming back gets the field it had.
    QWidget *focus = current->focusWidget();
    (focus != nullptr ? focus : current)->setFocus(Qt::OtherFocusReason);
}

void PageStack::keyPressEvent(QKeyEvent *event)
{
    if (isBackGesture(event) && back()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PageStack::notify(const QString &text, int ms, NoticeAction action)
{
    if (_notice == nullptr) {
        _notice = new PageNotice(this);
    }
    _notice->present(text, ms, std::move(action));
}

QString PageStack::notice() const
{
    return _notice != nullptr && _notice->isVisibleTo(this) ? _notice->text() : QString();
}

void PageStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_notice != nullptr) {
        _notice->place();
    }
}

} // namespace quorvel

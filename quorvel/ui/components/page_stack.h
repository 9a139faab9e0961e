#pragma once
// Pages above the root screen: the narrow message page, the gallery, and every page a screen opens (composer,
// explorer, settings...). A page is pushed, shown over everything below it, and ends with a result that completes
// its push. Escape and the mouse's back button go to the top page, which may refuse to leave (a composer asks
// first). Pages are independent of the root screen's layout, so a window resize never rebuilds them; sign-out
// clears the stack before anything is erased.

#include "quorvel/ui/components/page_notice.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QStackedLayout;

namespace quorvel {

class PageStack;

class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    ~Page() override;

    /// Asked when the user backs out (Escape, the mouse's back button, a page's back button). Returns whether the
    /// page may close now; a page that returns false stays, and may ask the user and call `finish()` later.
    virtual bool requestLeave() { return true; }

    /// Ends the page with `result`: the stack removes it, deletes it later, and completes its push with `result`.
    /// Does nothing once the page has finished.
    void finish(QVariant result = {});
    /// Backs out as the user would: ends the page without a result when `requestLeave()` allows it.
    bool leave();
    /// Ends the page without a result and without asking (the user already answered the page's own question).
    void dismiss() { end({}, false); }

    bool isFinished() const { return _finished; }

signals:
    /// The page ended; `hasResult` is false when it was left (back gesture, sign-out).
    void finished(const QVariant &result, bool hasResult);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class PageStack;
    void end(QVariant result, bool hasResult);

    bool _finished = false;
    bool _destroying = false;
};

class PageStack : public QWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);
    ~PageStack() override;

    /// The screen under every page; replacing it leaves the pages as they are. The stack takes ownership and
    /// deletes the previous root later.
    void setRoot(QWidget *root);
    QWidget *root() const { return _root; }

    /// Shows `page` over everything and completes when it ends: with its result, or nothing when it was left or
    /// the stack was cleared. The stack owns the page from here on. The task may be dropped; the page still shows.
    QCoro::Task<std::optional<QVariant>> push(Page *page);
    /// Shows `page` without waiting for its result: on top, or at `index` among the pages (0 is directly above
    /// the root) when given.
    void showPage(Page *page, int index = -1);

    /// Backs out of the top page as the user would; false when there is none or it refused.
    bool back();
    /// What the mouse's back button does over `root` while it is the root screen and no page is open.
    void setRootBack(QWidget *root, std::function<void()> rootBack)
    {
        _rootBackOwner = root;
        _rootBack = std::move(rootBack);
    }
    /// Ends every page without a result, top first, whatever they would answer (sign-out).
    void clear();

    /// A short notice over whatever is shown ("Draft saved."), for `ms` milliseconds; it outlives the page that
    /// raised it, so an action must not reach into that page. With an action ("Show folder"), choosing it runs
    /// `action.run` once and hides the notice; the notice still goes when its time is up.
    void notify(const QString &text, int ms, NoticeAction action = {});
    /// The notice on screen, or "".
    QString notice() const;

    int depth() const { return int(_pages.size()); }
    Page *top() const { return _pages.isEmpty() ? nullptr : _pages.last(); }
    const QList<Page *> &pages() const { return _pages; }

signals:
    void depthChanged(int depth);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    /// The mouse's back button, wherever it is pressed in the window: list views and buttons accept every press,
    /// so it would never reach the page otherwise.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void remove(Page *page);
    void showTop();

    QStackedLayout *_layout;
    QWidget *_root = nullptr;
    QList<Page *> _pages;
    QPointer<QWidget> _rootBackOwner;
    std::function<void()> _rootBack;
    PageNotice *_notice = nullptr;
};

/// Whether `event` is the back gesture: Escape, or the mouse's back button.
bool isBackGesture(const QEvent *event);

} // namespace quorvel

#pragma once
// The root view: shows the splash screen, the sign-in screen or the mailbox, chosen by the session status alone,
// under a page stack that every other page is pushed on; starts the work that must wait until the first frame is
// on screen.

#include <QWidget>

#include <functional>

namespace quorvel {

struct AppScope;
class PageStack;
enum class SessionStatus;

class QuorvelApp : public QWidget {
    Q_OBJECT
public:
    enum class Root { splash, signIn, mailbox };
    /// The root screen for a session status.
    static Root rootFor(SessionStatus status);

    /// `afterFirstFrame` runs once, from the event loop, after the window's first paint.
    QuorvelApp(AppScope &scope, std::function<void()> afterFirstFrame, QWidget *parent = nullptr);

    Root currentRoot() const { return _root; }
    QWidget *rootScreen() const;
    PageStack &pages() const { return *_pages; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    QWidget *build(Root root);

    AppScope &_scope;
    std::function<void()> _afterFirstFrame;
    PageStack *_pages;
    Root _root = Root::splash;
    bool _firstFrameHooked = false;
};

} // namespace quorvel

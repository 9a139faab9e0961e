#pragma once
// The root view: shows the splash screen, the sign-in screen or the mailbox, chosen by the session status alone,
// and starts the work that must wait until the first frame is on screen.

#include <QWidget>

#include <functional>

class QStackedLayout;

namespace quorvel {

struct AppScope;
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
    QWidget *rootScreen() const { return _screen; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    QWidget *build(Root root);

    AppScope &_scope;
    std::function<void()> _afterFirstFrame;
    QStackedLayout *_stack;
    QWidget *_screen = nullptr;
    Root _root = Root::splash;
    bool _firstFrameHooked = false;
};

} // namespace quorvel

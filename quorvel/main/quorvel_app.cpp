#include "quorvel/main/quorvel_app.h"

#include "quorvel/core/app_scope.h"
#include "quorvel/core/mailbox_controller.h"
#include "quorvel/core/session_controller.h"
#include "quorvel/screens/mailbox_screen.h"
#include "quorvel/screens/sign_in_screen.h"
#include "quorvel/screens/splash_screen.h"
#include "quorvel/screens/signed_in_screen.h"

#include <QEvent>
#include <QWindow>
#include <QStackedLayout>

namespace quorvel {

QuorvelApp::Root QuorvelApp::rootFor(SessionStatus status)
{
    switch (status) {
    case SessionStatus::starting:
        return Root::splash;
    case SessionStatus::signedOut:
    case SessionStatus::awaitingTotp:
        return Root::signIn;
    case SessionStatus::signedIn:
        return Root::mailbox;
    }
    return Root::splash;
}

QuorvelApp::QuorvelApp(AppScope &scope, std::function<void()> afterFirstFrame, QWidget *parent)
    : QWidget(parent), _scope(scope), _afterFirstFrame(std::move(afterFirstFrame))
{
    setWindowTitle(QStringLiteral("Quorvel"));
    _stack = new QStackedLayout(this);
    _root = rootFor(_scope.session.state().status);
    _screen = build(_root);
    _stack->addWidget(_screen);
    connect(&_scope.session, &SessionController::changed, this, &QuorvelApp::follow);
}

QWidget *QuorvelApp::build(Root root)
{
    switch (root) {
    case Root::splash:
        return new SplashScreen(this);
    case Root::signIn:
        return new SignInScreen(_scope, this);
    case Root::mailbox:
        // A scope without mail (a test that stops at signing in) gets the plain signed-in page.
        if (_scope.mailbox != nullptr) {
            return new MailboxScreen(_scope, this);
        }
        return new SignedInScreen(_scope, this);
    }
    return nullptr;
}

void QuorvelApp::follow()
{
    // The same kind of screen stays (its fields keep their text); another kind replaces it at once: desktop
    // Linux pages change without an animation.
    const Root wanted = rootFor(_scope.session.state().status);
    if (wanted == _root) {
        return;
    }
    if (_root == Root::mailbox && _scope.mailbox != nullptr) {
        // Signed out: the next account must not see this one's folders, queue or search.
        _scope.mailbox->reset();
    }
    QWidget *next = build(wanted);
    _stack->addWidget(next);
    _stack->setCurrentWidget(next);
    _stack->removeWidget(_screen);
    _screen->deleteLater();
    _screen = next;
    _root = wanted;
}

void QuorvelApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_firstFrameSeen && windowHandle()) {
        windowHandle()->installEventFilter(this);
    }
}

bool QuorvelApp::eventFilter(QObject *watched, QEvent *event)
{
    // The window paints its first frame while it handles its first expose; the queued call runs after that.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !_firstFrameSeen && windowHandle()->isExposed()) {
        _firstFrameSeen = true;
        windowHandle()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, [this] { if (_afterFirstFrame) _afterFirstFrame(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel

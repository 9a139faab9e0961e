/*
 * Keeps the root screen in step with the session: its changed signal runs follow(), which maps the
 * status through rootFor() and swaps the page stack's root only when another kind of screen is
 * wanted. Mailto links and clicked notifications go to the mailbox when that is the root. A link
 * that comes earlier waits in `_pendingLink` and is tried again after each swap. The first show
 * event arms the callback that must wait for the first frame.
 */
#include "quorvel/ui/main/quorvel_app.h"

#include "quorvel/ui/main/first_frame.h"

#include "quorvel/client/app_scope.h"
#include "quorvel/client/controllers/new_mail_watcher.h"
#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/platform/desktop_notifier.h"
#include "quorvel/client/services/mailto_link.h"
#include "quorvel/ui/components/focus_ring.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "quorvel/ui/screens/receive_key_screen.h"
#include "quorvel/ui/screens/sign_in_screen.h"
#include "quorvel/ui/screens/splash_screen.h"

#include <QPointer>
#include <QVBoxLayout>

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
    // A status that no case names falls back to the splash. Without a default label the compiler
    // can warn about an enumerator left out of the switch.
    return Root::splash;
}

QuorvelApp::QuorvelApp(AppScope &scope, std::function<void()> afterFirstFrame, QWidget *parent)
    : QWidget(parent), _scope(scope), _afterFirstFrame(std::move(afterFirstFrame))
{
    setWindowTitle(QStringLiteral("Quorvel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _pages = new PageStack(this);
    layout->addWidget(_pages);
    // Read directly because changed is connected only below, and the session may already have left
    // `starting`; the sign-in screen is then the first root.
    _root = rootFor(_scope.session.state().status);
    _pages->setRoot(build(_root));
    connect(&_scope.session, &SessionController::changed, this, &QuorvelApp::follow);
    // Every page above the root closes before the account's data is erased: the gallery with its decrypted
    // pictures and temporary files, the message page, the composer.
    connect(&_scope.session, &SessionController::signingOut, _pages, &PageStack::clear);

    new FocusRing(this);
    _notifier = new DesktopNotifier(this);
    _newMail = new NewMailWatcher(_scope.mailbox, [this] { return isActiveWindow(); }, this);
    connect(_newMail, &NewMailWatcher::arrived, this,
            [this](const QList<MailEntry> &entries) { _notifier->show(newMailNotice(entries)); });
    connect(_notifier, &DesktopNotifier::activated, this, [this](const QString &messageId) {
        bringToFront();
        if (MailboxScreen *mailbox = mailboxScreen()) {
            // Pages over the mailbox close as the user would close them: a composer with text asks first.
            while (_pages->depth() > 0 && _pages->back()) {
            }
            // Runs even when back() returned false and ended the loop with pages still above the
            // mailbox.
            mailbox->showMessage(messageId);
        }
    });
}

// Defined here because the header only declares MailtoLink, and destroying the unique_ptr needs
// the complete type.
QuorvelApp::~QuorvelApp() = default;

MailboxScreen *QuorvelApp::mailboxScreen() const
{
    return _root == Root::mailbox ? qobject_cast<MailboxScreen *>(_pages->root()) : nullptr;
}

void QuorvelApp::handleArguments(const QStringList &arguments)
{
    bringToFront();
    if (std::optional<MailtoLink> link = mailtoLinkIn(arguments)) {
        // A newer link replaces one still waiting; a command line without a link leaves the
        // waiting one in place.
        _pendingLink = std::make_unique<MailtoLink>(std::move(*link));
        openPendingLink();
    }
}

void QuorvelApp::openPendingLink()
{
    MailboxScreen *mailbox = mailboxScreen();
    if (!_pendingLink || mailbox == nullptr) {
        return;
    }
    ComposerInputs inputs{.link = std::move(*_pendingLink)};
    // Emptied before compose() runs, so a later root change finds nothing to open a second time.
    _pendingLink.reset();
    mailbox->compose(std::move(inputs));
}

void QuorvelApp::bringToFront()
{
    // showNormal() would also undo a maximised state, so it is kept for the minimised window;
    // show() leaves the state as it is.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

QWidget *QuorvelApp::rootScreen() const
{
    return _pages->root();
}

QWidget *QuorvelApp::build(Root root)
{
    // The screens are made without a parent, and both callers hand the result straight to the page
    // stack's setRoot().
    switch (root) {
    case Root::splash:
        return new SplashScreen;
    case Root::signIn:
        return new SignInScreen(_scope.session, [this] {
            _pages->showPage(new ReceiveKeyScreen(_scope.keyTransfer, _scope.vault));
        });
    case Root::mailbox:
        return new MailboxScreen(_scope, *_pages);
    }
    return nullptr;
}

void QuorvelApp::follow()
{
    // The same kind of screen stays (its fields keep their text); another kind replaces it at once: desktop
    // Linux pages change without an animation.
    const Root wanted = rootFor(_scope.session.state().status);
    // For example, going from signedOut to awaitingTotp maps to signIn both times and ends here.
    if (wanted == _root) {
        return;
    }
    if (_root == Root::mailbox) {
        // Whatever ended the session (sign-out, another account), no page of this one stays.
        _pages->clear();
    }
    _root = wanted;
    _pages->setRoot(build(wanted));
    // Must follow both steps above: mailboxScreen() needs `_root` and the stack's root to be the
    // mailbox already.
    openPendingLink();
}

void QuorvelApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again after each hide, so the flag keeps the callback to a single run.
    if (!_firstFrameHooked) {
        _firstFrameHooked = true;
        // The callback comes later from the event loop, when this object may already be gone.
        QPointer<QuorvelApp> self(this);
        afterFirstFrame(this, [self] {
            if (self && self->_afterFirstFrame) self->_afterFirstFrame();
        });
    }
}

} // namespace quorvel

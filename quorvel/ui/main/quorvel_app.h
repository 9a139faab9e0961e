#pragma once
// The root view: shows the splash screen, the sign-in screen or the mailbox, chosen by the session status alone,
// under a page stack that every other page is pushed on; starts the work that must wait until the first frame is
// on screen.

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

struct AppScope;
struct MailtoLink;
class DesktopNotifier;
class MailboxScreen;
class NewMailWatcher;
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
    ~QuorvelApp() override;

    Root currentRoot() const { return _root; }
    QWidget *rootScreen() const;
    PageStack &pages() const { return *_pages; }
    /// The mailbox while it is the root screen, else null.
    MailboxScreen *mailboxScreen() const;

    /// A command line given to this start or handed over by a later one: comes to the front, and a mailto: link
    /// opens the composer filled in (once the user is signed in).
    void handleArguments(const QStringList &arguments);
    /// Shows the window in front of the others, restored when it was minimised.
    void bringToFront();
    /// The desktop notifications of new mail; tests reach its D-Bus traffic through it.
    DesktopNotifier &notifier() const { return *_notifier; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    QWidget *build(Root root);
    void openPendingLink();

    AppScope &_scope;
    std::function<void()> _afterFirstFrame;
    PageStack *_pages;
    Root _root = Root::splash;
    bool _firstFrameHooked = false;
    DesktopNotifier *_notifier;
    NewMailWatcher *_newMail;
    std::unique_ptr<MailtoLink> _pendingLink; // a link that waits for the sign-in
};

} // namespace quorvel

// The program by keyboard and screen reader: Tab walks every control of each page, and each control it reaches
// shows its focus and has a name and a role a screen reader can say; thread rows speak their state; the message
// body is text.

#include "quorvel/ui/components/focus_ring.h"
#include "quorvel/ui/components/mail_shortcuts.h"
#include "quorvel/ui/components/message_body.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "quorvel/ui/screens/message_screen.h"
#include "quorvel/ui/screens/sign_in_screen.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Drives real pages over a development server with synthetic Tab presses and asks Qt's
// accessibility layer what it would report for each control reached. `tabWalk()` collects the
// controls and whether the focus ring was on them, `unnamed()` turns that into a list of problems,
// and `checkPage()` joins the two for pages on the shared stack. One signed-in mailbox with two
// messages is built once and used by the tests in order, so each test that opens a page over it
// closes that page again.
const QString kAlice = QStringLiteral("alice@quorvel.test");

// Names a widget in failure messages by its class and up to three ancestors, nearest first, as in
// "A < B < C < D". The chain is shorter near the top of the window.
QString describe(const QWidget *widget)
{
    QStringList chain;
    for (const QWidget *w = widget; w != nullptr && chain.size() < 4; w = w->parentWidget()) {
        chain.append(QString::fromLatin1(w->metaObject()->className()));
    }
    return chain.join(QStringLiteral(" < "));
}

/// Presses Tab from the first control of `window` until the focus comes back to a control it already visited;
/// returns every control it reached, in order.
QList<QWidget *> tabWalk(QWidget *window, QHash<QWidget *, bool> *ringed = nullptr)
{
    QList<QWidget *> visited;
    // The ring is looked up among the window's descendants. Without one, `ringed` stays empty and
    // `unnamed()` skips the focus check.
    FocusRing *ring = window->findChild<FocusRing *>();
    window->activateWindow();
    // `QApplication::focusWidget()` answers for the active window, so the walk would see no focus
    // at all if `window` were not active.
    QApplication::setActiveWindow(window);
    // The walk starts one Tab away from wherever the page put the focus: only what Tab reaches counts.
    QWidget *start = window->focusWidget() != nullptr ? window->focusWidget() : window;
    QTest::keyClick(start, Qt::Key_Tab);
    // The walk normally ends at a control seen before or when focus is lost. The limit of 300
    // stops it on a page that keeps offering new controls.
    for (int presses = 0; presses < 300; ++presses) {
        QWidget *focused = QApplication::focusWidget();
        if (focused == nullptr || visited.contains(focused)) {
            break;
        }
        visited.append(focused);
        if (ringed != nullptr && ring != nullptr) {
            // The ring has one target at a time, so this must be recorded before the next Tab
            // moves it on.
            ringed->insert(focused, ring->target() == focused);
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return visited;
}

/// The controls among `visited` a screen reader could not name or place, and those whose focus did not show
/// (neither drawn by the control nor ringed by `ring`, when given).
QStringList unnamed(const QList<QWidget *> &visited, const QHash<QWidget *, bool> &ringed = {})
{
    QStringList problems;
    for (QWidget *widget : visited) {
        // Only controls recorded in `ringed` are judged. One that draws its own focus passes even
        // when the ring was elsewhere.
        if (ringed.contains(widget) && !ringed.value(widget) && !FocusRing::drawsOwnFocus(widget)) {
            problems.append(describe(widget) + QStringLiteral(": focus not visible"));
        }
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible == nullptr) {
            problems.append(describe(widget) + QStringLiteral(": no accessible interface"));
            // The checks below use the interface, so a control without one gets this single
            // problem. Other controls can collect several.
            continue;
        }
        if (accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            problems.append(describe(widget) + QStringLiteral(": no name"));
        }
        if (accessible->role() == QAccessible::NoRole) {
            problems.append(describe(widget) + QStringLiteral(": no role"));
        }
    }
    return problems;
}

} // namespace

// Holds the fixture shared by all slots, which Qt Test runs in the order declared. The members are
// pointers so that `initTestCase()` can build them step by step and `cleanupTestCase()` can take
// them down in a chosen order.
class KeyboardAccessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<SignedInDevice> _device;
    std::unique_ptr<PageStack> _pages;
    // Points to the root screen handed to `_pages`. This class never deletes it, and it is not
    // used after `_pages` is reset.
    MailboxScreen *_screen = nullptr;
    // Identifies Ada's message, the newer of the two and so the one in row 0.
    QString _messageId;

    MailboxController &mailbox() { return _device->mailbox; }
    // Can also be true before any loading has begun, so a wait for the first load must check for
    // the expected entries as well.
    bool settled() { return !mailbox().state().loading && !mailbox().state().refreshing; }

    // A failed check returns from this helper only, so the calling test still goes on to dismiss
    // its page.
    void checkPage(const char *page)
    {
        QHash<QWidget *, bool> ringed;
        const QList<QWidget *> visited = tabWalk(_pages.get(), &ringed);
        // If Tab got stuck or reached nothing, the list of problems would be short or empty and
        // the page would seem fine. Asking for at least three controls catches that.
        QVERIFY2(visited.size() >= 3, qPrintable(QStringLiteral("%1: Tab reached only %2 controls")
                                                      .arg(QLatin1String(page)).arg(visited.size())));
        const QStringList problems = unnamed(visited, ringed);
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1String(page) + QStringLiteral(":\n  ") +
                                                problems.join(QStringLiteral("\n  "))));
    }

private slots:
    void initTestCase()
    {
        // Fixes the default locale, so text formatted with it does not depend on the machine's
        // settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _server = std::make_unique<DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        QJsonObject header = mailHeader("Ada", "ada@example.org", "Plans", QDateTime::currentMSecsSinceEpoch(),
                                        "Meet at noon by the fountain.");
        _messageId = putMail(_server->server(), kAlice, header);
        // Bo's message is dated 3,600,000 ms, one hour, before Ada's, which keeps Ada's on top of
        // the list.
        putMail(_server->server(), kAlice,
                mailHeader("Bo", "bo@example.org", "Tickets", QDateTime::currentMSecsSinceEpoch() - 3600000, "x"));
        _folder = scratchDir();
        _device = std::make_unique<SignedInDevice>(_server->apiBaseUrl(), _folder->path(), *_alice,
                                                   _server->sessionToken(*_alice));
        _pages = std::make_unique<PageStack>();
        _screen = new MailboxScreen(_device->scope, *_pages);
        // A picker that returns an empty list at once, so no file dialog can open and hold up the
        // test.
        _screen->setFilePicker([](PageStack &) -> QCoro::Task<QStringList> { co_return QStringList(); });
        _pages->setRoot(_screen);
        new FocusRing(_pages.get()); // as the program's window has it
        _pages->resize(1280, 800);
        _pages->show();
        QVERIFY(QTest::qWaitForWindowActive(_pages.get()));
        // The count of two proves that the mail has arrived; `settled()` alone could hold before
        // the load starts.
        QVERIFY(waitUntil([&] { return settled() && mailbox().state().entries.size() == 2; }, 20s));
    }

    void cleanupTestCase()
    {
        // The order matters: the pages use the device's scope, and the device was built on the
        // folder and the server, so each goes before what it relies on.
        _pages.reset();
        _device.reset();
        _folder.reset();
        _server.reset();
    }

    void threadRowsSpeakTheirState()
    {
        // Ada's message must be starred first, since "starred" is one of the parts expected in the
        // spoken text.
        toggleStarOfNewest();
        const QModelIndex row = _screen->messageList()->threadView()->model()->index(0, 0);
        const QString spoken = row.data(Qt::AccessibleTextRole).toString();
        for (const QString &part : {QStringLiteral("Ada"), QStringLiteral("Plans"), QStringLiteral("1 unread"),
                                    QStringLiteral("starred"), QStringLiteral("sender not confirmed")}) {
            QVERIFY2(spoken.contains(part), qPrintable(spoken + QStringLiteral(" lacks ") + part));
        }
        QVERIFY(!spoken.contains(QStringLiteral("fountain"))); // the row is not the message
        // The date comes last and must be the very text the row's tile carries.
        QVERIFY(spoken.endsWith(_screen->messageList()->threadModel()->tile(0).date));

        // What the screen reader finds in the list: the row by that text.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(_screen->messageList()->threadView());
        QVERIFY(list != nullptr);
        bool found = false;
        // Having the right text in the model is not enough: the list must also expose a child with
        // that name to assistive tools.
        for (int i = 0; i < list->childCount() && !found; ++i) {
            found = list->child(i) != nullptr && list->child(i)->text(QAccessible::Name) == spoken;
        }
        QVERIFY(found);
    }

    void mailboxWithAMessageOpen()
    {
        // Steps to a message and opens it in the reading pane. The wait for "fountain" below holds
        // only if that is Ada's.
        _screen->step(1);
        auto *message = qobject_cast<MessageScreen *>(_screen->readingPane());
        QVERIFY(message != nullptr);
        MessageBody *shown = nullptr;
        // The body appears some time after the pane does, so each poll looks the widget up again
        // and accepts it only once it shows the message's text.
        QVERIFY(waitUntil([&] {
            shown = message->findChild<MessageBody *>(QStringLiteral("messageBody"));
            return shown != nullptr && shown->presentation().shownText.contains(QStringLiteral("fountain"));
        }, 20s));
        // The body is text a screen reader can read and walk.
        QAccessibleInterface *body = QAccessible::queryAccessibleInterface(shown);
        QVERIFY(body != nullptr);
        // Either way of exposing the text will do: as the accessible name, or through the text
        // interface that lets a reader move through it.
        QVERIFY(body->text(QAccessible::Name).contains(QStringLiteral("fountain")) ||
                (body->textInterface() != nullptr &&
                 body->textInterface()->text(0, body->textInterface()->characterCount()).contains("fountain")));
        checkPage("mailbox");
    }

    void composer()
    {
        _screen->compose({});
        // Depth counts the pages above the root, so 1 means the composer is on top and 0 means the
        // mailbox is back. The walk needs the page visible, because Tab skips hidden controls.
        QVERIFY(waitUntil([&] { return _pages->depth() == 1 && _pages->top()->isVisible(); }));
        checkPage("composer");
        _pages->top()->dismiss();
        QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
    }

    void settings()
    {
        _screen->openSettings();
        QVERIFY(waitUntil([&] { return _pages->depth() == 1 && _pages->top()->isVisible(); }));
        checkPage("settings");
        _pages->top()->dismiss();
        // Waiting for depth 0 matters to the next test, whose own wait for depth 1 could otherwise
        // be met by this page.
        QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
    }

    void updates()
    {
        _screen->openUpdates();
        QVERIFY(waitUntil([&] { return _pages->depth() == 1 && _pages->top()->isVisible(); }));
        checkPage("updates");
        _pages->top()->dismiss();
        QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
    }

    void approveSignIn()
    {
        _screen->openApproval();
        QVERIFY(waitUntil([&] { return _pages->depth() == 1 && _pages->top()->isVisible(); }));
        checkPage("approve sign-in");
        _pages->top()->dismiss();
        QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
    }

    void shortcutSheet()
    {
        ShortcutSheet *sheet = ShortcutSheet::showOver(_screen);
        QVERIFY(waitUntil([&] { return sheet->isVisible(); }));
        // No map is passed, so only names and roles are checked here, not whether the focus shows.
        const QStringList problems = unnamed(tabWalk(sheet));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        sheet->close();
    }

    void signIn()
    {
        SessionController &session = _device->device.session;
        // A stack of its own keeps the sign-in page apart from the shared mailbox; only the
        // device's session is borrowed. The local stack goes away when the test ends.
        PageStack pages;
        pages.setRoot(new SignInScreen(session, [] {}));
        pages.resize(1280, 800);
        pages.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pages));
        const QStringList problems = unnamed(tabWalk(&pages));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

private:
    void toggleStarOfNewest()
    {
        std::optional<MailEntry> target; // a copy: the toggle replaces the list being read
        for (const MailEntry &entry : mailbox().state().entries) {
            // Picks the message only while it is unstarred, so a repeated call does not take the
            // star off again.
            if (entry.envelope.id == _messageId && !entry.envelope.flags.flagged) {
                target = entry;
            }
        }
        if (target) {
            runTask(mailbox().toggleFlag(*target));
        }
        // The list has its own model, so the test waits until the star shows there and does not
        // rely on the finished toggle alone.
        QVERIFY(waitUntil([&] { return _screen->messageList()->threadModel()->tile(0).flagged; }));
    }
};

// A hand-written main lets `isolateHome()` run before the application object exists. `test` is
// declared after `app` and so is destroyed first, while the application its widgets need is still
// there.
int main(int argc, char **argv)
{
    isolateHome();
    QApplication app(argc, argv);
    KeyboardAccessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyboard_access.moc"

// Every shortcut of the table, pressed in the mailbox (with a message open in the pane) and in the composer, and
// what it does there.

#include "quorvel/ui/components/mail_shortcuts.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/composer_screen.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "quorvel/ui/screens/message_screen.h"
#include "quorvel/ui/screens/settings_screen.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Presses one key per table row in a shown window, backed by a signed-in device and a test server,
// and checks what follows. init() builds server, messages, device and screens anew for each row,
// and cleanup() takes them down. mailboxKeys() and composerKeys() bring the window to the row's
// starting point, send the key, and switch on the row's Effect to choose the checks. Much of the
// work finishes later, so many checks poll with waitUntil(), while a plain check means the change
// must be there as soon as the key press returns. The last test compares the shortcut sheet with
// the shortcut table.
const QString kAlice = QStringLiteral("alice@quorvel.test");

qint64 minutesAgo(int minutes) { return QDateTime::currentMSecsSinceEpoch() - qint64(minutes) * 60 * 1000; }

/// What a row checks after its key.
enum class Effect {
    composerNew,
    composerReply,
    composerReplyAll,
    composerForward,
    deleted,
    archived,
    nextOpened,
    previousOpened,
    firstOpened,
    starred,
    searchFocused,
    refreshing,
    settingsShown,
    closed,
    sheetShown,
    sent,
    composerLeft,
};

} // namespace

// Lets an Effect be stored in the data tables. The macro specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Effect)

class ShortcutsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<SignedInDevice> _device;
    std::unique_ptr<PageStack> _pages;
    // Set again by init() for each row. Use it only between init() and cleanup(), which drops the
    // page stack it was handed to.
    MailboxScreen *_screen = nullptr;
    QStringList _ids; // the inbox's three messages, newest first

    MailboxController &mailbox() { return _device->mailbox; }
    // Loading and refreshing are separate flags, and the mailbox is at rest only when both are
    // down.
    bool settled() { return !mailbox().state().loading && !mailbox().state().refreshing; }
    ThreadListView *threads() { return _screen->messageList()->threadView(); }
    // Null whenever the top page is not a composer, so a test can poll this until the page
    // appears.
    ComposerScreen *composer() { return qobject_cast<ComposerScreen *>(_pages->top()); }
    // An empty string means no message is selected; the delete, archive and Escape checks rely on
    // that.
    QString selectedId() { return _screen->selectedEntry() ? _screen->selectedEntry()->envelope.id : QString(); }
    bool inboxLists(const QString &id)
    {
        const auto &entries = mailbox().state().entries;
        return std::any_of(entries.cbegin(), entries.cend(), [&](const MailEntry &e) { return e.envelope.id == id; });
    }
    // Reads the mailbox state on the device, not the server. An id that is not listed counts as
    // not flagged.
    bool flagged(const QString &id)
    {
        for (const MailEntry &e : mailbox().state().entries) {
            if (e.envelope.id == id) return e.envelope.flags.flagged;
        }
        return false;
    }
    // Searches everything below the stack's window and returns null if there is no sheet, so
    // callers must check before using it.
    ShortcutSheet *sheet() { return _pages->window()->findChild<ShortcutSheet *>(); }

    // Stores one message in Alice's inbox and returns its id. The account must already exist,
    // because the lookup result is dereferenced unchecked. The age in minutes goes into both the
    // received time and the header.
    QString putWithCopy(const QString &fromName, const QString &from, const QString &subject, int age)
    {
        // Sealed as the service stores it, with a Cc line in the message itself: reply-all answers that too.
        const auto account = _server->server().store().accounts().byAddress(kAlice);
        devserver::MessageRecord flags;
        flags.receivedAtMs = minutesAgo(age);
        // The empty line ends the message's headers. All four values are filled in by one arg()
        // call, so a %1 inside a subject would stay as text and not be replaced in turn.
        const QByteArray body = QStringLiteral("From: %1 <%2>\r\nTo: %3\r\nCc: carol@example.org\r\nSubject: %4\r\n"
                                               "Content-Type: text/plain\r\n\r\nWords.\r\n")
                                    .arg(fromName, from, kAlice, subject)
                                    .toUtf8();
        QJsonObject header = mailHeader(fromName, from, subject, minutesAgo(age), "Words.");
        // The Cc is added here as well, so that the header stored beside the message agrees with
        // the Cc line in its text.
        header.insert("cc", QJsonArray{"carol@example.org"});
        return _server->server().storeSealed(*account, "inbox", body, header, {}, flags);
    }

private slots:
    void initTestCase()
    {
        // Keeps locale-dependent text the same on every machine. It has to run before any screen
        // is built, since a QLocale made earlier keeps the old default.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The order matters: the account needs the server, the messages need the account, and they are
    // stored before the device exists so that its first load can find all three.
    void init()
    {
        _server = std::make_unique<DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        _folder = scratchDir();
        // A braced list is evaluated from left to right, so index 0 is Cy's message of 10 minutes
        // ago, 1 is Bo's and 2 is Ada's. Tests use index 1 as the middle thread, with a neighbour
        // on either side.
        _ids = {putWithCopy("Cy", "cy@example.org", "Third", 10), putWithCopy("Bo", "bo@example.org", "Second", 20),
                putWithCopy("Ada", "ada@example.org", "First", 30)};
        _device = std::make_unique<SignedInDevice>(_server->apiBaseUrl(), _folder->path(), *_alice,
                                                   _server->sessionToken(*_alice));
        _pages = std::make_unique<PageStack>();
        _screen = new MailboxScreen(_device->scope, *_pages);
        _pages->setRoot(_screen);
        _pages->resize(1280, 800);
        _pages->show();
        // The mailbox keys go to QApplication::focusWidget(), which is null unless one of the
        // application's windows is active.
        QApplication::setActiveWindow(_pages.get());
        QVERIFY(QTest::qWaitForWindowActive(_pages.get()));
        // The tests use list rows and ids straight away, so none may start before all three
        // messages are listed and the first load is over.
        QVERIFY(waitUntil([&] { return settled() && mailbox().state().entries.size() == 3; }, 20s));
    }

    void cleanup()
    {
        // The composer's F1 row leaves its sheet open, so it is closed here. The test of _pages
        // comes first because sheet() dereferences the stack.
        if (ShortcutSheet *open = _pages ? sheet() : nullptr) {
            open->close();
        }
        // Users go before what they use: the screens hold the device's scope, and the device works
        // with the folder and the server. _alice can stay, as the next init() replaces it.
        _pages.reset();
        _device.reset();
        _folder.reset();
        _server.reset();
    }

    void mailboxKeys_data()
    {
        // Key and modifiers are stored as plain ints and cast back to the Qt types just before the
        // key is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("messageOpen"); // the middle thread is open in the pane first
        QTest::addColumn<Effect>("effect");
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+N writes") << int(Qt::Key_N) << ctrl << false << Effect::composerNew;
        QTest::newRow("Ctrl+R replies") << int(Qt::Key_R) << ctrl << true << Effect::composerReply;
        QTest::newRow("Ctrl+Shift+R replies to all")
            << int(Qt::Key_R) << int(Qt::ControlModifier | Qt::ShiftModifier) << true << Effect::composerReplyAll;
        QTest::newRow("Ctrl+L forwards") << int(Qt::Key_L) << ctrl << true << Effect::composerForward;
        QTest::newRow("Delete deletes") << int(Qt::Key_Delete) << none << true << Effect::deleted;
        QTest::newRow("A archives") << int(Qt::Key_A) << none << true << Effect::archived;
        QTest::newRow("J opens the next thread") << int(Qt::Key_J) << none << true << Effect::nextOpened;
        QTest::newRow("Down opens the next thread") << int(Qt::Key_Down) << none << true << Effect::nextOpened;
        QTest::newRow("K opens the previous thread") << int(Qt::Key_K) << none << true << Effect::previousOpened;
        QTest::newRow("Up opens the previous thread") << int(Qt::Key_Up) << none << true << Effect::previousOpened;
        // With nothing open, J starts at the top: it opens row 0 and does not skip to row 1,
        // though row 0 is already the current row.
        QTest::newRow("J with nothing open opens the first") << int(Qt::Key_J) << none << false << Effect::firstOpened;
        QTest::newRow("Enter opens the current row") << int(Qt::Key_Return) << none << false << Effect::firstOpened;
        QTest::newRow("S stars") << int(Qt::Key_S) << none << true << Effect::starred;
        QTest::newRow("Ctrl+F searches") << int(Qt::Key_F) << ctrl << false << Effect::searchFocused;
        QTest::newRow("/ searches") << int(Qt::Key_Slash) << none << false << Effect::searchFocused;
        QTest::newRow("F5 refreshes") << int(Qt::Key_F5) << none << false << Effect::refreshing;
        QTest::newRow("Ctrl+, opens settings") << int(Qt::Key_Comma) << ctrl << false << Effect::settingsShown;
        QTest::newRow("Escape closes the message") << int(Qt::Key_Escape) << none << true << Effect::closed;
        QTest::newRow("F1 lists the shortcuts") << int(Qt::Key_F1) << none << false << Effect::sheetShown;
        QTest::newRow("? lists the shortcuts") << int(Qt::Key_Question) << none << false << Effect::sheetShown;
    }

    void mailboxKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, messageOpen);
        QFETCH(Effect, effect);

        threads()->setFocus();
        // Enter opens the current row, so that row is fixed here; the row's check then expects the
        // first message.
        threads()->setCurrentIndex(threads()->model()->index(0, 0));
        if (messageOpen) {
            // The first step opens row 0 and the second row 1. Starting from the middle leaves J
            // and K a thread to move to in either direction.
            _screen->step(1);
            _screen->step(1);
            QCOMPARE(selectedId(), _ids.at(1));
            auto *message = qobject_cast<MessageScreen *>(_screen->readingPane());
            QVERIFY(message != nullptr);
            // The Reply button becoming enabled is taken as the sign that the message is ready.
            // Without the wait, a key such as Ctrl+R could arrive too early.
            QVERIFY(waitUntil([&] { return message->actionButton(MessageScreen::Action::reply)->isEnabled(); }, 20s));
            // Puts the focus back on the list in case opening the message moved it, so that every
            // row starts from the same widget.
            threads()->setFocus();
        }
        const QString middle = _ids.at(1);
        // The key goes to the focused widget and not to the screen, so it has to find its way to
        // the shortcut as a user's key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        switch (effect) {
        case Effect::composerNew:
            QVERIFY(waitUntil([&] { return composer() != nullptr; }));
            QCOMPARE(composer()->title(), QStringLiteral("New message"));
            QVERIFY(composer()->toField()->text().isEmpty());
            break;
        case Effect::composerReply:
        case Effect::composerReplyAll:
            QVERIFY(waitUntil([&] { return composer() != nullptr; }));
            QCOMPARE(composer()->title(), QStringLiteral("Reply"));
            QVERIFY(composer()->toField()->text().contains(QStringLiteral("bo@example.org")));
            // Compares two truth values, so the line checks both ways: reply-all must copy Carol,
            // and a plain reply must leave her out.
            QCOMPARE(composer()->ccField()->text().contains(QStringLiteral("carol@example.org")),
                     effect == Effect::composerReplyAll);
            break;
        case Effect::composerForward:
            QVERIFY(waitUntil([&] { return composer() != nullptr; }));
            QCOMPARE(composer()->title(), QStringLiteral("Forward"));
            break;
        case Effect::deleted:
        case Effect::archived:
            // Leaving the inbox is not enough, since a lost message would pass too. The checks go
            // on until the pane has closed and the message turns up in Trash or Archive.
            QVERIFY(waitUntil([&] { return !inboxLists(middle); }, 20s));
            QVERIFY(waitUntil([&] { return selectedId().isEmpty(); }, 20s)); // the pane closes once it moved
            QVERIFY(waitUntil([&] {
                // Each poll syncs the target folder again, because the move may reach the server
                // only after the inbox has dropped the message.
                const auto synced = runTask(_device->repository.syncFolder(
                    effect == Effect::deleted ? MailFolder::trash : MailFolder::archive));
                return std::any_of(synced.cbegin(), synced.cend(),
                                   [&](const MailEntry &e) { return e.envelope.id == middle; });
            }, 20s));
            break;
        case Effect::nextOpened:
            // From index 1, J leads to index 2. The list's current row must follow the open
            // message, or the next key would start from the wrong place.
            QCOMPARE(selectedId(), _ids.at(2));
            QCOMPARE(threads()->currentIndex().row(), 2);
            break;
        case Effect::previousOpened:
            QCOMPARE(selectedId(), _ids.at(0));
            QCOMPARE(threads()->currentIndex().row(), 0);
            break;
        case Effect::firstOpened:
            QCOMPARE(selectedId(), _ids.at(0));
            QVERIFY(qobject_cast<MessageScreen *>(_screen->readingPane()) != nullptr);
            break;
        case Effect::starred:
            // There is no wait here: the star must show in the mailbox state as soon as the key
            // press returns.
            QVERIFY(flagged(middle));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_S);
            QVERIFY(!flagged(middle)); // and S again takes the star off
            break;
        case Effect::searchFocused:
            QCOMPARE(QApplication::focusWidget(), _screen->messageList()->searchField()->edit());
            // Typed there, the single-letter keys are text.
            QTest::keyClicks(QApplication::focusWidget(), "as/j");
            QCOMPARE(_screen->messageList()->searchField()->edit()->text(), QStringLiteral("as/j"));
            // Depth 0 means that only the root page is there, so the typed letters neither opened
            // a page nor brought up the sheet.
            QVERIFY(_pages->depth() == 0 && sheet() == nullptr);
            break;
        case Effect::refreshing:
            // Checked at once, because the flag drops again when the refresh ends and a later look
            // could miss it. The wait that follows lets the refresh finish before cleanup()
            // removes the device.
            QVERIFY(mailbox().state().refreshing);
            QVERIFY(waitUntil([&] { return settled(); }, 20s));
            break;
        case Effect::settingsShown:
            QVERIFY(qobject_cast<SettingsScreen *>(_pages->top()) != nullptr);
            break;
        case Effect::closed:
            QVERIFY(selectedId().isEmpty());
            break;
        case Effect::sheetShown: {
            QVERIFY(waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
            QCOMPARE(sheet()->title(), QStringLiteral("Keyboard shortcuts"));
            QTest::keyClick(sheet(), Qt::Key_Escape);
            // The sheet may be destroyed or just hidden when it closes, and either counts.
            QVERIFY(waitUntil([&] { return sheet() == nullptr || !sheet()->isVisible(); }));
            break;
        }
        // A row with an effect that belongs to the composer fails here instead of passing with
        // nothing checked.
        default:
            QFAIL("not a mailbox effect");
        }
    }

    void composerKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<Effect>("effect");
        QTest::newRow("Ctrl+Enter sends") << int(Qt::Key_Return) << int(Qt::ControlModifier) << Effect::sent;
        // The keypad's Enter has a key code of its own and carries KeypadModifier, so a match on
        // Ctrl+Return alone would miss it.
        QTest::newRow("Ctrl+keypad Enter sends")
            << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << Effect::sent;
        QTest::newRow("Escape leaves an untouched composer") << int(Qt::Key_Escape) << 0 << Effect::composerLeft;
        QTest::newRow("F1 lists the shortcuts") << int(Qt::Key_F1) << 0 << Effect::sheetShown;
    }

    void composerKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(Effect, effect);

        _screen->compose({});
        QVERIFY(waitUntil([&] { return composer() != nullptr && composer()->isVisible(); }));
        // A QPointer turns null if the page is destroyed, where a plain pointer would dangle once
        // the key has closed the composer.
        const QPointer<ComposerScreen> page = composer();
        QVERIFY(waitUntil([&] { return page->identitiesLoaded(); }, 20s));
        // Only the sending row fills in the fields. The Escape row depends on a composer that
        // nobody has typed in.
        if (effect == Effect::sent) {
            page->toField()->setText(QStringLiteral("bo@example.org"));
            page->subjectField()->setText(QStringLiteral("Sent by key"));
            page->bodyEdit()->setPlainText(QStringLiteral("Hello"));
        }
        // The body is the hardest place for these keys, since a text editor takes Enter as input
        // itself; the shortcut has to win over it.
        page->bodyEdit()->setFocus();
        QTest::keyClick(page->bodyEdit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        switch (effect) {
        case Effect::sent:
            QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
            // The message reaches the Sent folder.
            QVERIFY(waitUntil([&] {
                // The id of the sent copy is not known here, so the message is recognised by its
                // subject. The folder is synced again on each poll until it arrives.
                const auto sent = runTask(_device->repository.syncFolder(MailFolder::sent));
                return std::any_of(sent.cbegin(), sent.cend(), [](const MailEntry &e) {
                    return e.header.subject == QStringLiteral("Sent by key");
                });
            }, 30s));
            break;
        case Effect::composerLeft:
            QVERIFY(waitUntil([&] { return _pages->depth() == 0; }));
            break;
        case Effect::sheetShown:
            QVERIFY(waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
            // The composer is still the one page above the root: the sheet opens over it without
            // adding a page or closing it.
            QCOMPARE(_pages->depth(), 1);
            break;
        default:
            QFAIL("not a composer effect");
        }
    }

    // Checks one direction only: each shortcut's description and key text must appear as a
    // complete text on the sheet, while further texts there, such as headings, do no harm.
    void sheetListsEveryShortcut()
    {
        ShortcutSheet sheet;
        QStringList shown;
        for (const vorn::ui::VornText *text : sheet.findChildren<vorn::ui::VornText *>()) {
            shown.append(text->text());
        }
        for (const MailShortcut &shortcut : mailShortcuts()) {
            QVERIFY2(shown.contains(shortcut.description), qPrintable(shortcut.description));
            QVERIFY2(shown.contains(shortcutKeysText(shortcut)), qPrintable(shortcutKeysText(shortcut)));
        }
        // Tied to the table's order: a shortcut inserted before index 6 shifts this entry, and the
        // index must then change too. It also shows how two keys for one action are joined.
        QCOMPARE(shortcutKeysText(mailShortcuts().at(6)), QStringLiteral("J or Down"));
    }
};

// Written out so that isolateHome() runs before the application object is created. It takes a
// QApplication because the tests build widgets.
int main(int argc, char **argv)
{
    isolateHome();
    QApplication app(argc, argv);
    ShortcutsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shortcuts.moc"

// The mailbox screen as a user meets it, against the development server: folders, rows, stars, search, offline,
// the Outgoing list, the two layouts and the back gesture.

#include "quorvel/ui/components/folder_rail.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/offline_banner.h"
#include "quorvel/ui/components/outgoing_list.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/write_button.h"
#include "quorvel/ui/main/quorvel_app.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "quorvel/ui/screens/message_screen.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/message/message_support.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>

#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Drives the real mailbox widgets with simulated mouse and key events and checks the widgets, the
// controller state and the server's own store. A test normally puts mail on the server, calls
// signIn to build the device, opens the window with showScreen and then polls with waitUntil,
// because loading and syncing finish later in the event loop. signIn must come first, since
// showScreen and mailbox() dereference the device it creates. Server, account and scratch folder
// are made anew before each test, so no mail carries over.
const QString kAlice = QStringLiteral("alice@quorvel.test");

// Reads the subjects from the model in row order, so comparing the result checks sorting and
// filtering as well as content. It does not look at what is painted.
QStringList shownSubjects(const MessageList *list)
{
    QStringList out;
    for (int row = 0; row < list->threadModel()->rowCount(); ++row) {
        out.append(list->threadModel()->tile(row).subject);
    }
    return out;
}

// Widens to 64 bits before multiplying: as a 32-bit int, hours * 3600 * 1000 would overflow from
// 597 hours on. hoursAgo(2) is the current time less 7,200,000 ms.
qint64 hoursAgo(int hours) { return QDateTime::currentMSecsSinceEpoch() - qint64(hours) * 3600 * 1000; }

} // namespace

// Holds what the tests share. The device is declared last, so even without cleanup it would be
// destroyed before the folder and server it was built on.
class MailboxScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> _server;
    // Kept for the whole test because sign-in needs it and its id is the key for looking up
    // messages in the server's store.
    std::unique_ptr<devserver::CreatedAccount> _alice;
    std::unique_ptr<QTemporaryDir> _folder;
    // Null until signIn runs, so nothing may call mailbox() before that.
    std::unique_ptr<SignedInDevice> _device;

    devserver::DevServer &server() { return _server->server(); }

    // An empty address stands for the fixture's own. The session token is taken from the fixture
    // in either case, so a device can be signed in and still point at an address where nothing
    // answers.
    void signIn(const QUrl &api = {})
    {
        _device = std::make_unique<SignedInDevice>(api.isEmpty() ? _server->apiBaseUrl() : api, _folder->path(),
                                                   *_alice, _server->sessionToken(*_alice));
    }

    MailboxController &mailbox() { return _device->mailbox; }

    // True when neither the first load nor a refresh is running. It says nothing about success, as
    // a failed sync settles too, so tests pair it with the rows or flags they expect.
    bool settled() { return !mailbox().state().loading && !mailbox().state().refreshing; }

    /// The mailbox as the window's root, under the page stack.
    struct Window {
        // The owning pointer of the window; screen below is a plain pointer that nothing here
        // deletes, since it is handed to the stack as its root.
        std::unique_ptr<PageStack> pages = std::make_unique<PageStack>();
        MailboxScreen *screen = nullptr;
        // Lets a test write screen->rail() for the mailbox and screen.pages for the stack around
        // it.
        MailboxScreen *operator->() const { return screen; }
        MailboxScreen *get() const { return screen; }
    };

    // The default of 1280 gives the wide layout. The returned window is a local of the test, so it
    // is gone before cleanup destroys the device whose scope the screen uses.
    Window showScreen(int width = 1280)
    {
        Window window;
        // The screen takes the stack in its constructor, so the stack has to exist before it.
        window.screen = new MailboxScreen(_device->scope, *window.pages);
        window.pages->setRoot(window.screen);
        // Sized before it is shown, so the first visible layout is already the one for this width.
        window.pages->resize(width, 800);
        window.pages->show();
        return window;
    }

private slots:
    // Runs once, before the first test. The fixed locale keeps dates and numbers from following
    // the machine's settings.
    void initTestCase()
    {
        isolateHome();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Qt Test calls this before each test function and again for each data row, so both rows of
    // the layout test get their own server.
    void init()
    {
        _server = std::make_unique<DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        _folder = scratchDir();
    }

    // Runs after a failed test as well. The device goes first because it works in the folder and
    // talks to the server; the account is simply replaced by the next init.
    void cleanup()
    {
        _device.reset();
        _folder.reset();
        _server.reset();
    }

    // Proves the two steps of a folder switch: the list first shows what the device has stored,
    // then what the sync adds. One sent message is synced beforehand and a second reaches the
    // server only afterwards, so the two steps show different lists.
    void folderSwitchShowsStoredThenSynced()
    {
        putMail(server(), kAlice, mailHeader("Ada", "ada@example.org", "Hello", hoursAgo(1), "Hi"));
        putMail(server(), kAlice, mailHeader("Me", kAlice, "Old sent", hoursAgo(30), "o"), "sent", true);
        signIn();
        runTask(_device->repository.syncFolder(MailFolder::sent)); // the device already holds "Old sent"
        // Put on the server after the sync above, so the device learns of it only through the
        // folder switch.
        putMail(server(), kAlice, mailHeader("Me", kAlice, "New sent", hoursAgo(2), "n"), "sent", true);

        auto screen = showScreen();
        MessageList *list = screen->messageList();
        // Being settled does not prove that the row has arrived, so both are awaited together.
        QVERIFY(waitUntil([&] { return settled() && shownSubjects(list) == QStringList{"Hello"}; }));
        QVERIFY(screen->rail()->folderTile(MailFolder::inbox)->isSelected());
        // The one inbox message was put without the read flag, so the badge counts 1.
        QCOMPARE(screen->rail()->folderTile(MailFolder::inbox)->badge(), 1);
        QVERIFY(screen->rail()->quotaBlock()->isVisible());
        QCOMPARE(screen->rail()->settingsTile()->title(), QStringLiteral("Alice Liddell"));

        QList<QStringList> seen; // what the list shows at each change once stored mail is read
        QObject watching;       // the connection ends with this test
        // Connected before the click, or the first change could be missed. The lambda refers to
        // locals, and since watching is declared after seen it is destroyed earlier, which ends
        // the connection while the list still exists.
        connect(&mailbox(), &MailboxController::changed, &watching, [&] {
            // Skips changes made while stored mail is still being read, so the first entry
            // recorded is the first real content.
            if (!mailbox().state().loading && list->body() != MessageList::Body::loading) {
                seen.append(shownSubjects(list));
            }
        });
        QTest::mouseClick(screen->rail()->folderTile(MailFolder::sent), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return settled(); }));
        QVERIFY(!seen.isEmpty());
        // If the switch waited for the server, the first list would already hold both messages and
        // this would fail.
        QCOMPARE(seen.first(), QStringList{"Old sent"});
        // Newest first: 2 hours ago stands above 30 hours ago.
        QCOMPARE(shownSubjects(list), (QStringList{"New sent", "Old sent"}));
        QVERIFY(screen->rail()->folderTile(MailFolder::sent)->isSelected());
        QVERIFY(!screen->rail()->folderTile(MailFolder::inbox)->isSelected());

        // An empty folder says so.
        QTest::mouseClick(screen->rail()->folderTile(MailFolder::archive), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return settled() && list->body() == MessageList::Body::empty; }));
        QCOMPARE(list->emptyFolder()->titleText()->text(), QStringLiteral("Archive is empty"));
    }

    // Four messages make two rows: "Lone", and three that join into one thread. The test then
    // tells the two kinds of click on a row apart: on the star it toggles the flag, elsewhere it
    // opens the message.
    void rowsShowUnreadAndCountsAndStarsToggle()
    {
        putMail(server(), kAlice, mailHeader("Ada", "ada@example.org", "Lone", hoursAgo(5), "one", "l@x"));
        putMail(server(), kAlice, mailHeader("Bo", "bo@example.org", "Plan", hoursAgo(50), "1", "a@x"), "inbox", true);
        QJsonObject second = mailHeader("Bo", "bo@example.org", "Re: Plan", hoursAgo(40), "2", "b@x");
        // This reply is tied to the first message by inReplyTo alone, while the third uses
        // references, so both ways of joining a thread are covered.
        second.insert("inReplyTo", "a@x");
        putMail(server(), kAlice, second, "inbox", true);
        QJsonObject third = mailHeader("Bo", "bo@example.org", "Re: Plan", hoursAgo(3), "3", "c@x");
        third.insert("references", QJsonArray{"a@x", "b@x"});
        putMail(server(), kAlice, third, "inbox", true);
        signIn();
        auto screen = showScreen();
        MessageList *list = screen->messageList();
        // Two rows from four messages is itself the proof that the thread was joined.
        QVERIFY(waitUntil([&] { return settled() && list->threadModel()->rowCount() == 2; }));

        // Rows are ordered by their latest message: the thread's is 3 hours old and beats "Lone"
        // at 5, although the thread began 50 hours ago. The tile is a copy, which is why later
        // checks fetch tile(0) again.
        const ThreadTile plan = list->threadModel()->tile(0);
        QCOMPARE(plan.subject, QStringLiteral("Re: Plan"));
        QCOMPARE(plan.count, 3);
        QVERIFY(!plan.unread);
        const ThreadTile lone = list->threadModel()->tile(1);
        QVERIFY(lone.unread);
        QVERIFY(!lone.hasCountBadge());

        // The star of a row stars its latest message, here and on the service.
        ThreadListView *view = list->threadView();
        const QModelIndex first = list->threadModel()->index(0);
        // The click point comes from the tile's own geometry, so it follows the star if the row's
        // layout changes. The second click reuses it because starring leaves the row in place.
        const QPoint star = ThreadTile::starRect(view->visualRect(first)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, star);
        // Checked without waiting: the row changes at once, before the service has confirmed
        // anything.
        QVERIFY(list->threadModel()->tile(0).flagged);
        QCOMPARE(list->threadModel()->tile(0).starLabel, QStringLiteral("Remove star"));
        const QString latestId = list->threadModel()->tile(0).envelopeId;
        // Reads the server's store directly to see that the flag arrived. Waiting here also keeps
        // the second toggle from starting before the first has got through.
        QVERIFY(waitUntil([&] { return server().store().mail().message(_alice->id, latestId)->flagged; }));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, star);
        QVERIFY(!list->threadModel()->tile(0).flagged);
        QVERIFY(waitUntil([&] { return !server().store().mail().message(_alice->id, latestId)->flagged; }));
        QVERIFY(!screen->selectedEntry()); // starring does not open

        // A click elsewhere on the row opens it: selected, highlighted, shown beside the list.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(first).topLeft() + QPoint(80, 20));
        QVERIFY(screen->selectedEntry());
        QCOMPARE(screen->selectedEntry()->envelope.id, latestId);
        QVERIFY(list->threadModel()->tile(0).selected);
        // A wide window puts the message in the pane beside the list, so the screen must be the
        // embedded kind and not a page of its own.
        auto *message = qobject_cast<MessageScreen *>(screen->readingPane());
        QVERIFY(message != nullptr);
        QVERIFY(message->isEmbedded());
        // The reader appears some time after the row is selected, so it is awaited before its
        // header is read.
        QVERIFY(waitUntil([&] { return test::shownReader(*message) != nullptr; }));
        QCOMPARE(test::shownReader(*message)->header()->subject(), QStringLiteral("Re: Plan"));
    }

    // Follows one search from an empty field through a match and a miss to the clear button. No
    // check after typing waits, so the filter has to act on each key press.
    void searchFiltersAsTypedWithItsFooter()
    {
        putMail(server(), kAlice, mailHeader("Ada Lovelace", "ada@example.org", "Engine notes", hoursAgo(1), "x"));
        putMail(server(), kAlice, mailHeader("Bo", "bo@example.org", "Lunch", hoursAgo(2), "y"));
        signIn();
        auto screen = showScreen();
        MessageList *list = screen->messageList();
        QVERIFY(waitUntil([&] { return settled() && list->threadModel()->rowCount() == 2; }));
        QLineEdit *edit = list->searchField()->edit();
        QVERIFY(!list->searchFooter()->isVisible());
        QVERIFY(!list->searchField()->clearButton()->isVisible());

        QTest::keyClicks(edit, QStringLiteral(" "));
        QVERIFY(!list->searchFooter()->isVisible()); // spaces alone are no search
        // The field now holds " ada ENG". The leading space and the letter case do not matter, and
        // the words may match in different places: "ada" in the sender, "ENG" in the subject
        // "Engine notes".
        QTest::keyClicks(edit, QStringLiteral("ada ENG"));
        QCOMPARE(shownSubjects(list), QStringList{"Engine notes"});
        QVERIFY(list->searchFooter()->isVisible());
        QCOMPARE(list->searchFooter()->text(), QStringLiteral("Search covers the mail stored on this device. The "
                                                              "server holds only ciphertext and cannot search it."));
        // The last word becomes "ENGzz", which matches nothing, so the list shows the text for a
        // failed search and not the one for an empty folder.
        QTest::keyClicks(edit, QStringLiteral("zz"));
        QCOMPARE(list->body(), MessageList::Body::empty);
        QCOMPARE(list->emptyFolder()->titleText()->text(), QStringLiteral("Nothing matched"));

        QTest::mouseClick(list->searchField()->clearButton(), Qt::LeftButton);
        QCOMPARE(edit->text(), QString());
        // The controller's query must be emptied together with the field, or the list would stay
        // filtered under an empty search box.
        QCOMPARE(mailbox().state().query, QString());
        QVERIFY(!list->searchFooter()->isVisible());
        QVERIFY(!list->searchField()->clearButton()->isVisible());
        QCOMPARE(list->threadModel()->rowCount(), 2);
    }

    // With no service to reach and nothing stored, the screen still settles: it shows the banner
    // and the normal empty inbox, and it does not treat being offline as an error.
    void offlineShowsTheBannerAndStoredMail()
    {
        signIn(QUrl(QStringLiteral("http://127.0.0.1:1/api"))); // nothing listens there
        auto screen = showScreen();
        MessageList *list = screen->messageList();
        QVERIFY(waitUntil([&] { return settled() && mailbox().state().offline; }));
        QVERIFY(list->offlineBanner()->isVisible());
        QCOMPARE(list->offlineBanner()->text(), QStringLiteral("Offline. Showing mail stored on this device."));
        QVERIFY(!list->errorBox()->isVisible());
        QCOMPARE(list->emptyFolder()->titleText()->text(), QStringLiteral("Your inbox is clear"));
    }

    // Takes one message that cannot be sent through failure, retry and discard, watching the
    // controller's queue and the widgets side by side.
    void outgoingListRetriesAndDiscards()
    {
        signIn();
        auto screen = showScreen();
        QVERIFY(waitUntil([&] { return settled(); }));
        OutgoingDraft draft;
        draft.from = {QString(), kAlice};
        // A recipient that is no address makes the send fail, which is the state the retry and
        // discard buttons need.
        draft.to = {{QString(), QStringLiteral("not-an-address")}};
        draft.subject = QStringLiteral("Report");
        draft.body = QStringLiteral("See attached");
        mailbox().outgoing().enqueue(draft);
        // The badge counts the message as soon as it is queued, before any attempt to send has
        // ended.
        QCOMPARE(screen->rail()->outgoingTile()->badge(), 1);
        // A failed message stays in the queue; first() relies on that, as it must not be called on
        // an empty list.
        QVERIFY(waitUntil([&] { return mailbox().outgoing().items().first().phase == OutgoingPhase::failed; }));

        QTest::mouseClick(screen->rail()->outgoingTile(), Qt::LeftButton);
        QVERIFY(screen->outgoingList()->isVisible());
        QVERIFY(screen->rail()->outgoingTile()->isSelected());
        QCOMPARE(screen->outgoingList()->tiles().size(), 1);
        OutgoingTile *tile = screen->outgoingList()->tiles().first();
        // The error is optional and is dereferenced here, which is sound only because the item was
        // just seen to have failed with one.
        QCOMPARE(tile->status(), *mailbox().outgoing().items().first().error);
        QVERIFY(!tile->status().isEmpty());

        QTest::mouseClick(tile->retryButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return mailbox().outgoing().items().first().phase == OutgoingPhase::failed; }));
        QCOMPARE(screen->outgoingList()->tiles().size(), 1);
        // The tile is looked up again instead of reusing the earlier pointer, because the list may
        // have replaced its tiles during the retry.
        QTest::mouseClick(screen->outgoingList()->tiles().first()->discardButton(), Qt::LeftButton);
        QVERIFY(mailbox().outgoing().items().isEmpty());
        QVERIFY(screen->outgoingList()->emptyState() != nullptr);
        QCOMPARE(screen->outgoingList()->emptyState()->titleText()->text(), QStringLiteral("Nothing waiting to send"));
        QCOMPARE(screen->rail()->outgoingTile()->badge(), 0);
    }

    // One width on each side of the switch: 899 is the last narrow one and 900 the first wide one.
    void layoutSwitchesAt900_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("899 is narrow") << 899 << false;
        QTest::newRow("900 is wide") << 900 << true;
    }

    // Title bar and compose button belong to the narrow layout, while the rail stands in view only
    // in the wide one.
    void layoutSwitchesAt900()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        signIn();
        auto screen = showScreen(width);
        QVERIFY(waitUntil([&] { return settled(); }));
        QCOMPARE(screen->isWide(), wide);
        QCOMPARE(screen->titleBar()->isVisible(), !wide);
        QCOMPARE(screen->composeButton()->isVisible(), !wide);
        QCOMPARE(screen->rail()->isVisible(), wide); // in the closed drawer when narrow
        // Wide, the list has a fixed width and leaves the rest to the message; narrow, it fills
        // the window, so at 899 it is 899 wide.
        QCOMPARE(screen->messageList()->width(), wide ? MailboxScreen::kListWidth : width);
        // The remaining checks concern the title bar and the drawer, which the wide layout does
        // not use.
        if (wide) {
            QCOMPARE(screen->rail()->width(), MailboxScreen::kRailWidth);
            return;
        }
        QCOMPARE(screen->title(), QStringLiteral("Inbox"));
        QCOMPARE(screen->quickLoginButton()->accessibleName(), QStringLiteral("Quick login"));
        QCOMPARE(screen->refreshButton()->accessibleName(), QStringLiteral("Refresh"));
        QTest::mouseClick(screen->menuButton(), Qt::LeftButton);
        QVERIFY(screen->isDrawerOpen());
        QVERIFY(screen->rail()->isVisible());
        // A folder chosen in the drawer closes it and names the title bar.
        QTest::mouseClick(screen->rail()->folderTile(MailFolder::trash), Qt::LeftButton);
        QVERIFY(!screen->isDrawerOpen());
        QCOMPARE(screen->title(), QStringLiteral("Trash"));
    }

    // Walks through what a step back closes, in one window that is resized along the way. Each
    // part leaves the mailbox in the state the next one starts from, so their order matters.
    void backGesture()
    {
        putMail(server(), kAlice, mailHeader("Ada", "ada@example.org", "Hello", hoursAgo(1), "Hi"));
        signIn();
        auto screen = showScreen();
        MessageList *list = screen->messageList();
        QVERIFY(waitUntil([&] { return settled() && list->threadModel()->rowCount() == 1; }));
        ThreadListView *view = list->threadView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->threadModel()->index(0)).center());
        QVERIFY(screen->selectedEntry());

        // Escape deselects the message; a second one in the inbox does nothing.
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!screen->selectedEntry());
        // back() reports the action it chose; stay means there was nothing left to close or leave.
        QCOMPARE(screen->back(), MailboxBackAction::stay);
        QCOMPARE(mailbox().state().folder, MailFolder::inbox);

        // In the sent folder the mouse's back button returns to the inbox.
        QTest::mouseClick(screen->rail()->folderTile(MailFolder::sent), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return settled(); }));
        // A press without a release is enough: the gesture acts when the button goes down.
        QTest::mousePress(list->threadView()->viewport(), Qt::BackButton);
        // The folder changes at once, but its rows come later. The wait below is needed because
        // the next click uses the place of a row.
        QCOMPARE(mailbox().state().folder, MailFolder::inbox);
        QVERIFY(waitUntil([&] { return settled() && list->threadModel()->rowCount() == 1; }));

        // Narrow, with the drawer open over an open message: only the drawer closes.
        screen.pages->resize(600, 900);
        // The row's rectangle is read again after the resize, since its old centre belongs to the
        // wide layout.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->threadModel()->index(0)).center());
        QVERIFY(screen->selectedEntry());
        // The message is a page of its own, directly above the mailbox.
        QCOMPARE(screen.pages->depth(), 1);
        // Depth counts the pages above the root: 1 is the message over the mailbox, 0 the mailbox
        // alone.
        QCOMPARE(screen.pages->top(), screen->messagePage());
        QVERIFY(screen->readingPane()->isVisible());
        QTest::keyClick(screen->readingPane(), Qt::Key_Escape);
        QVERIFY(!screen->selectedEntry());
        QCOMPARE(screen.pages->depth(), 0);

        // The drawer is part of the mailbox: Escape closes it and nothing else.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->threadModel()->index(0)).center());
        QVERIFY(screen->selectedEntry());
        // Closes the message page first, so that the drawer opens over the bare mailbox and Escape
        // has just the drawer to act on.
        screen.pages->back();
        screen->openDrawer();
        QTest::keyClick(screen->rail(), Qt::Key_Escape);
        QVERIFY(!screen->isDrawerOpen());

        // Crossing 900 px moves the open message between its page and the pane beside the list.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->threadModel()->index(0)).center());
        QCOMPARE(screen.pages->depth(), 1);
        screen.pages->resize(1280, 900);
        // The page leaves the stack but the selection survives, so this must not be handled like
        // the user closing the message.
        QCOMPARE(screen.pages->depth(), 0);
        QVERIFY(screen->selectedEntry());
        QVERIFY(waitUntil([&] { return screen->readingPane()->isVisible(); }));
        screen.pages->resize(600, 900);
        QCOMPARE(screen.pages->depth(), 1);
        QVERIFY(screen->selectedEntry());
    }

    // Uses the whole app instead of showScreen, because swapping the mailbox for the sign-in
    // screen is the app's work. It also checks that pages above the mailbox survive a change of
    // layout but not a sign-out.
    void signOutResetsTheMailbox()
    {
        putMail(server(), kAlice, mailHeader("Ada", "ada@example.org", "Hello", hoursAgo(1), "Hi"));
        signIn();
        QuorvelApp app(_device->scope, [] {});
        app.resize(1280, 800);
        QVERIFY(qobject_cast<MailboxScreen *>(app.rootScreen()) != nullptr);
        QVERIFY(waitUntil([&] { return settled() && mailbox().state().entries.size() == 1; }));
        // The timer runs while signed in; the last check of the test is that sign-out stops it.
        QVERIFY(mailbox().isTimerRunning());
        app.show();

        // A page over the mailbox keeps what was typed in it across the 900 px switch, both ways.
        auto *page = new Page;
        auto *field = new QLineEdit(page);
        field->setText(QStringLiteral("half a sentence"));
        app.pages().showPage(page);
        // The window starts at 1280, so 600 and then 1280 cross the switch once in each direction.
        for (const int width : {600, 1280}) {
            app.resize(width, 800);
            // Lets posted layout events run, so the checks see the state after the switch has been
            // fully handled.
            QCoreApplication::processEvents();
            QCOMPARE(app.pages().top(), page);
            QCOMPARE(field->text(), QStringLiteral("half a sentence"));
        }

        // Sign-out closes every page first: the gallery goes with its decrypted video's temporary file.
        auto *gallery = openMailMediaGallery(
            app.pages(), 0, {{MailAttachment{QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), {}, "bytes"}}});
        // The path is copied out now, because the gallery and its pages are destroyed by the
        // sign-out.
        const QString temp = qobject_cast<MailVideoPage *>(gallery->page(0))->tempFilePath();
        QVERIFY(QFile::exists(temp));
        runTask(_device->device.session.signOut(false));
        QCOMPARE(app.currentRoot(), QuorvelApp::Root::signIn);
        QCOMPARE(app.pages().depth(), 0);
        // Objects given to deleteLater wait for the event loop. This forces the deletion, without
        // which the page and its temporary file could still be there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!QFile::exists(temp));
        QVERIFY(mailbox().state().entries.isEmpty());
        QVERIFY(!mailbox().isTimerRunning());
    }

    // Measures the time from choosing a folder to having its 200 rows painted. The mail is written
    // straight into the device's database with headers already readable, so neither the network
    // nor decryption counts.
    void twoHundredStoredThreadsShowQuickly()
    {
        signIn();
        QList<MailEnvelope> envelopes;
        QHash<QString, MessageHeader> headers;
        for (int i = 0; i < 200; ++i) {
            MailEnvelope envelope;
            envelope.id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
            // Not the inbox, so the rows stay out of the opening screen and first appear in the
            // timed switch.
            envelope.folder = MailFolder::archive;
            envelope.sealedKey = QStringLiteral("c2VhbGVk"); // stored as the service lists it; never opened here
            envelope.headerBlob = QStringLiteral("aGVhZGVy");
            // Ten minutes apart, so each row has its own place in the order; the last, at i = 199,
            // lies 119,400 seconds back, about 33 hours.
            envelope.receivedAt = QDateTime::currentDateTime().addSecs(-600 * i);
            MessageHeader header;
            header.from = QStringLiteral("p%1@example.org").arg(i);
            header.fromName = QStringLiteral("Person %1").arg(i);
            header.subject = QStringLiteral("Subject %1").arg(i);
            header.preview = QStringLiteral("A preview long enough to wrap onto a second line in the list column, "
                                            "as most previews are.");
            header.date = envelope.receivedAt.toMSecsSinceEpoch();
            headers.insert(envelope.id, header);
            envelopes.append(envelope);
        }
        runTask(_device->device.database.upsertEnvelopes(envelopes, headers));
        auto screen = showScreen();
        // Lets the opening inbox load finish first, so its work does not fall into the measured
        // time.
        QVERIFY(waitUntil([&] { return settled(); }));

        QElapsedTimer clock;
        qint64 shownMs = -1;
        QObject watching;
        connect(&mailbox(), &MailboxController::changed, &watching, [&] {
            // A value of -1 means not shown yet, so only the first change with all 200 rows is
            // timed.
            if (shownMs < 0 && screen->messageList()->threadModel()->rowCount() == 200) {
                // repaint draws immediately, which puts the painting inside the measurement;
                // update would merely schedule it.
                screen->messageList()->threadView()->viewport()->repaint();
                shownMs = clock.elapsed();
            }
        });
        clock.start();
        // The task is kept, not awaited, so the rows can be timed while it is still running. It is
        // run to its end below, before the objects it works with go away.
        QCoro::Task<void> selecting = mailbox().select(MailFolder::archive);
        QVERIFY(waitUntil([&] { return shownMs >= 0; }));
        qInfo("200 stored threads on screen after %lld ms", shownMs);
        QVERIFY2(shownMs < 3000, qPrintable(QStringLiteral("%1 ms").arg(shownMs)));
        runTask(std::move(selecting));
    }
};

// Supplies main with a QApplication, which widgets need. The include below brings in the moc
// output, required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(MailboxScreenTest)
#include "test_mailbox_screen.moc"

// The aliases page as a user meets it, against the development server: adding (what is typed, what the field
// lets through, what the service refuses), removing after the question, the limit, a reload that fails, and the
// whole path with the keyboard alone after a real sign-in.

#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/add_alias_dialog.h"
#include "quorvel/ui/screens/aliases_screen.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

const QString kDomain = QStringLiteral("@quorvel.test");
// The team address that each test adds to its account as the alias "crew"; the local part and this
// text must change together.
const QString kTeam = QStringLiteral("crew@quorvel.test");

QStringList addresses(const QStringList &localParts)
{
    QStringList out;
    for (const QString &part : localParts) {
        out.append(part + kDomain);
    }
    return out;
}

// Padded to two digits, numbered("max", 25) runs from max01 to max25 and is already in sorted
// order. Without the padding, max10 would sort before max2 and the comparison with the page would
// fail.
QStringList numbered(const QString &stem, int count)
{
    QStringList parts;
    for (int i = 1; i <= count; ++i) {
        parts.append(stem + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'))); // the service lists them sorted
    }
    return parts;
}

/// The aliases the service holds for the account, by local part.
QStringList storedAliases(devserver::DevServer &server, const QString &accountId)
{
    QStringList parts;
    for (const devserver::AliasRecord &alias : server.store().aliases().ofAccount(accountId)) {
        if (!alias.isTeam) {
            parts.append(alias.localPart);
        }
    }
    // Sorted here because the caller sorts its expected list too, so the comparison does not
    // depend on the order of the store.
    parts.sort();
    return parts;
}

// For an account without aliases there are no remove buttons, and the two add controls decide the
// result alone.
bool everyControlDisabled(AliasesScreen &screen)
{
    for (const QAbstractButton *button : screen.removeButtons()) {
        if (button->isEnabled()) {
            return false;
        }
    }
    return !screen.addAction()->isEnabled() && !screen.addButton()->isEnabled();
}

} // namespace

// The tests share one development server, started once, while each test or data row makes its own
// account, device and window. What a row leaves behind on the server stays there for the rows
// after it.
class AliasesScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _server;
    // Numbers the accounts of userPaths, so that rows on the shared server get user1, user2 and so
    // on and never the same address twice.
    int _accounts = 0;

private slots:
    // The account made here serves two purposes: it shares the team address, and its own address
    // is the one that a later row tries to claim and is refused.
    void initTestCase()
    {
        _server = std::make_unique<test::DevServerFixture>();
        // A team address shared with a colleague: listed, highlighted, never removable.
        _server->addAccount(QStringLiteral("lead@quorvel.test"));
        _server->server().addAlias(QStringLiteral("lead@quorvel.test"), QStringLiteral("crew"), true);
    }

    // Each row is one visit to the page: the starting aliases, one action, and what the page must
    // show afterwards. Addresses are unique across accounts and the server is shared, so rows use
    // different local parts; a name reused from an earlier row would be refused as taken.
    void userPaths_data()
    {
        QTest::addColumn<QStringList>("preset");        // the account's own aliases before the page opens
        QTest::addColumn<QString>("action");            // add | remove | keep | reload-offline | none
        QTest::addColumn<QString>("typed");             // keys typed into the add dialog
        QTest::addColumn<QString>("pasted");            // then pasted into it
        QTest::addColumn<QString>("field");             // what the field holds before Enter
        QTest::addColumn<QString>("dialogMessage");     // the dialog stays open with this; Escape then cancels
        QTest::addColumn<QStringList>("shown");         // the alias rows at the end
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("loadError");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<QString>("bottom");

        const QString add = QStringLiteral("Add alias");
        // The field drops the space but keeps the capital, so it holds "Shop7"; the alias itself
        // comes back in lower case as shop7.
        QTest::newRow("add typed with capitals and a trailing space")
            << QStringList{} << "add" << "Shop7 " << "" << "Shop7" << "" << addresses({"shop7"})
            << "shop7@quorvel.test now delivers here." << false << true << add;
        // The dialog message is empty because the dialog accepts the text; the refusal comes back
        // as a notice on the page, and adding stays possible.
        QTest::newRow("a duplicate is refused with the service's message")
            << QStringList{"news"} << "add" << "News" << "" << "News" << "" << addresses({"news"})
            << "The address news@quorvel.test is already taken." << false << true << add;
        // "lead" is the local part of another account's primary address, not an alias, and it is
        // refused with the same message.
        QTest::newRow("another account's address is refused too")
            << QStringList{} << "add" << "lead" << "" << "lead" << "" << QStringList{}
            << "The address lead@quorvel.test is already taken." << false << true << add;
        // Typing leaves the letters a to f and the 9. The pasted text adds nothing: two accented
        // or special Latin letters and a Cyrillic letter that only looks like an "a".
        QTest::newRow("typed symbols, spaces and accents never reach the field")
            << QStringList{} << "add" << "a.b-c_d e!f 9" << "\u00e9\u00df\u0430" << "abcdef9" << "" << addresses({"abcdef9"})
            << "abcdef9@quorvel.test now delivers here." << false << true << add;
        // Without its symbols the text reads johnsmithnewsletters2024examplecom. The first 24
        // characters are 4 + 5 + 11 + 4, which end exactly after 2024, so the limit is what cuts
        // off the domain.
        QTest::newRow("a pasted address keeps its letters and digits, 24 at most")
            << QStringList{} << "add" << "" << "john.smith+newsletters-2024@example.com" << "johnsmithnewsletters2024"
            << "" << addresses({"johnsmithnewsletters2024"})
            << "johnsmithnewsletters2024@quorvel.test now delivers here." << false << true << add;
        // The message makes the test expect an open dialog and close it with Escape, after which
        // the list must be unchanged.
        QTest::newRow("nothing typed stays in the dialog")
            << QStringList{"keep2"} << "add" << "" << "" << "" << "An alias needs at least one letter."
            << addresses({"keep2"}) << "" << false << true << add;
        // The test presses the first remove button, so the alias meant to go must come first in
        // the sorted list, as gone1 does before stay1.
        QTest::newRow("remove after the confirmation")
            << QStringList{"gone1", "stay1"} << "remove" << "" << "" << "" << "" << addresses({"stay1"}) << ""
            << false << true << add;
        QTest::newRow("keep answers no")
            << QStringList{"kept3"} << "keep" << "" << "" << "" << "" << addresses({"kept3"}) << "" << false << true
            << add;
        // The team address is added on top of these 25 and must not count, since the heading is
        // still expected to read 25 of 25.
        QTest::newRow("maximum reached disables both add buttons")
            << numbered("max", 25) << "none" << "" << "" << "" << "" << addresses(numbered("max", 25)) << ""
            << false << false << "Maximum of 25 aliases";
        // Only the load error is expected to differ: the old row stays and both add buttons remain
        // usable.
        QTest::newRow("a failed reload keeps the old list")
            << QStringList{"old4"} << "reload-offline" << "" << "" << "" << "" << addresses({"old4"}) << "" << true
            << true << add;
    }

    // Runs one row: sets up the account on the server, opens the page, checks its first state,
    // performs the action and compares the end state with the row. The last check reads the
    // server's own store, so a page that only looks right does not pass.
    void userPaths()
    {
        QFETCH(QStringList, preset);
        QFETCH(QString, action);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, field);
        QFETCH(QString, dialogMessage);
        QFETCH(QStringList, shown);
        QFETCH(QString, notice);
        QFETCH(bool, loadError);
        QFETCH(bool, canAdd);
        QFETCH(QString, bottom);

        devserver::DevServer &server = _server->server();
        const QString address = QStringLiteral("user%1@quorvel.test").arg(++_accounts);
        const devserver::CreatedAccount account = _server->addAccount(address);
        for (const QString &part : preset) {
            server.addAlias(address, part, false);
        }
        server.addAlias(address, QStringLiteral("crew"), true);

        // The device reaches the service through a proxy, so that the service can go away under it.
        auto proxy = std::make_unique<test::HoldingProxy>(server.port());
        // Declared before the device that keeps its files there, so the device is destroyed first
        // and the folder after it.
        QTemporaryDir folder;
        test::Device device(proxy->url(QStringLiteral("/api")), folder.path(), std::make_shared<test::MemoryStoreState>());
        // Takes over a ready session instead of signing in, which spares each row the key
        // derivation; keyboardEndToEnd covers the real sign-in.
        runTask(device.session.adoptSession(Account{.id = account.id, .primaryAddress = address, .displayName = QStringLiteral("User")}, account.seed,
                                            _server->sessionToken(account)));
        runTask(device.database.init());

        PageStack window;
        window.setRoot(new QWidget);
        window.resize(700, 900);
        auto *screen = new AliasesScreen(device.repository, window);
        window.showPage(screen);
        window.show();
        QVERIFY(waitUntil([&] { return !screen->state().loading; }));
        QCOMPARE(screen->primaryText(), address);
        // The page lists aliases sorted, so a row with several aliases has to give them in that
        // order.
        QCOMPARE(screen->aliasTexts(), addresses(preset));
        QCOMPARE(screen->aliasesHeading(),
                 QStringLiteral("Aliases  \u00b7  %1 of 25").arg(preset.size()));
        QCOMPARE(screen->teamTexts(), QStringList{kTeam});
        QCOMPARE(screen->removeButtons().size(), preset.size()); // team addresses have no remove button

        if (action == QLatin1String("add")) {
            QTest::mouseClick(screen->addButton(), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return screen->addDialog() != nullptr && screen->addDialog()->isVisible(); }));
            AddAliasDialog *dialog = screen->addDialog();
            QCOMPARE(dialog->explanation(), QStringLiteral("1 to 24 letters or numbers, on @quorvel.test. Mail arrives "
                                                           "in this inbox."));
            // Typed text arrives one key at a time and pasted text in one piece, so the field's
            // filter is tried both ways.
            QTest::keyClicks(dialog->field(), typed);
            if (!pasted.isEmpty()) {
                QGuiApplication::clipboard()->setText(pasted);
                dialog->field()->paste();
            }
            // Compared before Enter, because an accepted text closes the dialog and the field goes
            // with it.
            QCOMPARE(dialog->field()->text(), field);
            QTest::keyClick(dialog->field(), Qt::Key_Return);
            if (!dialogMessage.isEmpty()) {
                QCOMPARE(dialog->message(), dialogMessage);
                QVERIFY(dialog->isVisible());
                QTest::keyClick(dialog->field(), Qt::Key_Escape);
                QVERIFY(waitUntil([&] { return screen->addDialog() == nullptr; }));
            } else {
                // Checked straight after the key press, before the wait at the end gives the reply
                // time to arrive and enable the controls again.
                QVERIFY(everyControlDisabled(*screen)); // while the add runs
            }
        } else if (action == QLatin1String("remove") || action == QLatin1String("keep")) {
            // first() needs a button to exist, so the remove and keep rows must start with at
            // least one alias.
            QTest::mouseClick(screen->removeButtons().first(), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return screen->removeQuestion() != nullptr; }));
            ThemedDialog *question = screen->removeQuestion();
            QCOMPARE(question->title(), QStringLiteral("Remove this alias?"));
            QCOMPARE(question->text(), QStringLiteral("Mail sent to %1 will no longer arrive. Messages already in "
                                                      "this inbox stay here.")
                                           .arg(addresses(preset).first()));
            if (action == QLatin1String("remove")) {
                QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
                QVERIFY(everyControlDisabled(*screen)); // while the removal runs
            } else {
                QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
            }
        } else if (action == QLatin1String("reload-offline")) {
            // Destroying the proxy cuts the device off, while the server itself keeps running for
            // the other rows.
            proxy.reset();
            runTask(screen->reload());
        } else {
            // Used by the row at the limit: clicks on the disabled buttons must not open a dialog.
            QTest::mouseClick(screen->addAction(), Qt::LeftButton);
            QTest::mouseClick(screen->addButton(), Qt::LeftButton);
            QVERIFY(screen->addDialog() == nullptr);
        }

        // The common end of all actions. Where nothing was sent, as after Escape or the answer no,
        // the condition already holds and the wait ends at once.
        QVERIFY(waitUntil([&] { return !screen->state().busy && !screen->state().loading; }));
        QCOMPARE(screen->aliasTexts(), shown);
        QCOMPARE(window.notice(), notice);
        QCOMPARE(!screen->loadErrorText().isEmpty(), loadError);
        QCOMPARE(screen->addAction()->isEnabled(), canAdd);
        QCOMPARE(screen->addButton()->isEnabled(), canAdd);
        QCOMPARE(screen->addButton()->text(), bottom);
        QCOMPARE(screen->teamTexts(), QStringList{kTeam});
        // Left out after a failed reload, when the page shows an earlier list instead of a fresh
        // answer from the service.
        if (!loadError) {
            QStringList expected = shown;
            for (QString &entry : expected) {
                entry = entry.section(QLatin1Char('@'), 0, 0);
            }
            expected.sort();
            QCOMPARE(storedAliases(server, account.id), expected); // the page shows what the service holds
        }
    }

    /// A real sign-in, then the page with the keyboard alone: Tab order, Enter on buttons, Enter in the dialog,
    /// Escape on the question and on the page. The new alias is one the account can send from.
    void keyboardEndToEnd()
    {
        devserver::DevServer &server = _server->server();
        const QString address = QStringLiteral("erin@quorvel.test");
        const devserver::CreatedAccount account = _server->addAccount(address);
        server.addAlias(address, QStringLiteral("crew"), true);
        QTemporaryDir folder;
        test::Device device(_server->apiBaseUrl(), folder.path(), std::make_shared<test::MemoryStoreState>());
        runTask(device.session.restore());
        runTask(device.session.signIn(address, test::DevServerFixture::kPassphrase), std::chrono::seconds(60));
        QCOMPARE(device.session.state().status, SessionStatus::signedIn);

        PageStack window;
        window.setRoot(new QWidget);
        window.resize(700, 900);
        auto *screen = new AliasesScreen(device.repository, window);
        window.showPage(screen);
        window.show();
        // Focus moves only within an active window, so the Tab steps below depend on this.
        QApplication::setActiveWindow(&window);
        QVERIFY(waitUntil([&] { return !screen->state().loading; }));
        QCOMPARE(screen->aliasTexts(), QStringList{});
        // Keys go to whichever widget has the focus at that moment, not to a named one, so a wrong
        // Tab order shows up as a failed step.
        const auto focused = [&] { return window.focusWidget(); };
        const auto press = [&](int key) { QTest::keyClick(focused(), Qt::Key(key)); };

        // The walk starts at the back button. With no alias rows yet, Tab goes from the upper add
        // button directly to the lower one.
        screen->scaffold()->backButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Tab);
        QVERIFY(focused() == screen->addAction());
        press(Qt::Key_Tab);
        QVERIFY(focused() == screen->addButton());
        press(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return screen->addDialog() != nullptr && screen->addDialog()->isVisible(); }));
        AddAliasDialog *dialog = screen->addDialog();
        // The dialog is asked for its own focus widget, since `focused` only looks at the page's
        // window.
        QVERIFY(waitUntil([&] { return dialog->focusWidget() == dialog->field(); }));
        QCOMPARE(dialog->field()->accessibleName(), QStringLiteral("Local part"));
        QTest::keyClicks(dialog->field(), QStringLiteral("Sales"));
        QTest::keyClick(dialog->field(), Qt::Key_Tab);
        QVERIFY(dialog->focusWidget() == dialog->cancelButton());
        QTest::keyClick(dialog->cancelButton(), Qt::Key_Tab);
        QVERIFY(dialog->focusWidget() == dialog->confirmButton());
        // Confirms with Enter on the button; userPaths confirms with Enter in the field, so both
        // ways are covered.
        QTest::keyClick(dialog->confirmButton(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !screen->state().busy && screen->addDialog() == nullptr; }));
        QCOMPARE(screen->aliasTexts(), QStringList{QStringLiteral("sales@quorvel.test")});
        QCOMPARE(window.notice(), QStringLiteral("sales@quorvel.test now delivers here."));
        QCOMPARE(storedAliases(server, account.id), QStringList{QStringLiteral("sales")});
        QStringList from;
        for (const SendingIdentity &identity : runTask(device.repository.identities())) {
            from.append(identity.address);
        }
        // On failure the joined list is printed, which shows the addresses the account could send
        // from.
        QVERIFY2(from.contains(QStringLiteral("sales@quorvel.test")), qPrintable(from.join(u' ')));

        // The row's remove button comes between the two add buttons.
        screen->addAction()->setFocus(Qt::TabFocusReason);
        // One alias exists now, so its remove button is the next stop after the upper add button.
        press(Qt::Key_Tab);
        QVERIFY(focused() == screen->removeButtons().value(0));
        QCOMPARE(focused()->accessibleName(), QStringLiteral("Remove sales@quorvel.test"));
        press(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return screen->removeQuestion() != nullptr; }));
        // Escape must count as no: the question closes and the store still holds the alias, as the
        // next lines check.
        QTest::keyClick(screen->removeQuestion(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return screen->removeQuestion() == nullptr; }));
        QCOMPARE(storedAliases(server, account.id), QStringList{QStringLiteral("sales")});

        // The same question again, this time answered yes. The focus is set anew, so the step does
        // not depend on where closing the question left it.
        screen->removeButtons().value(0)->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return screen->removeQuestion() != nullptr; }));
        // The confirm button has the focus as soon as the question opens, so Enter alone is enough
        // to remove the alias.
        QVERIFY(screen->removeQuestion()->focusWidget() == screen->removeQuestion()->confirmButton());
        QTest::keyClick(screen->removeQuestion()->confirmButton(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !screen->state().busy && screen->aliasTexts().isEmpty(); }));
        QCOMPARE(storedAliases(server, account.id), QStringList{});
        // Removing the last own alias must leave the team address in its list.
        QCOMPARE(screen->teamTexts(), QStringList{kTeam});

        // With no dialog open, Escape leaves the page itself. A depth of 0 means that only the
        // root widget is left.
        QTest::keyClick(screen, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return window.depth() == 0; }));
    }
};

// Generates main and runs the private slots as tests. The class is declared in a .cpp file, so the
// moc output has to be included below it, or its meta-object code would be missing at link time.
QTEST_MAIN(AliasesScreenTest)
#include "test_aliases_screen.moc"

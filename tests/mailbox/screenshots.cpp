// quorvel_screenshots DIR: renders the screens in representative states, wide (1280 x 800) and narrow (600 x 900),
// to DIR/{screen}-{state}-{wide|narrow}.png, offscreen, against an in-process development server with the demo.

#include "tests/support/screenshots.h"
#include "devserver/demo.h"
#include "devserver/dev_server.h"
#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/services/compose_attachments.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/ui/components/folder_rail.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/composer_screen.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "quorvel/ui/screens/message_screen.h"
#include "quorvel/ui/screens/settings_screen.h"
#include "quorvel/ui/screens/sign_in_screen.h"
#include "quorvel/ui/screens/splash_screen.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

// The accounts made by seedDemo() and addAccount() get this same passphrase, so signIn() works for
// them.
const QString kPassphrase = QStringLiteral("correct horse battery staple");

using namespace quorvel::test::screenshots;


/// A device of its own over `api`, restored (database open, nobody signed in).
struct Machine {
    // Members are built in the order declared, so the folder exists before the device opens its
    // files in it.
    explicit Machine(const QUrl &api)
        : device(api, dir.path(), std::make_shared<test::MemoryStoreState>())
    {
        runTask(device.session.restore());
    }
    ~Machine()
    {
        // Runs before the members are destroyed, so a refresh still under way does not lose the
        // device beneath it.
        waitUntil([this] { return !mailbox.state().refreshing; });
    }
    // Tells success by the session's state, so an attempt that stops at the code step also returns
    // false.
    bool signIn(const QString &address)
    {
        runTask(device.session.signIn(address, kPassphrase), std::chrono::seconds(60));
        return device.session.state().status == SessionStatus::signedIn;
    }
    // Says only that nothing is running, which can also hold before the first load begins. Callers
    // therefore wait for entries or the quota as well.
    bool settled() const { return !mailbox.state().loading && !mailbox.state().refreshing; }

    // Destroyed after the device, since it comes first here; the folder is deleted when the files
    // in it are no longer in use.
    QTemporaryDir dir;
    test::Device device;
    MailboxController &mailbox = device.mailbox;
};

// Takes one screen through its states in order: empty, refused, then the code step. The pictures
// end there, so nobody is signed in.
void signInScreens(devserver::DevServer &server)
{
    Machine machine(server.apiBaseUrl());
    SignInScreen screen(machine.device.session);
    both(screen, QStringLiteral("sign-in-passphrase"));

    screen.addressField()->setText(QStringLiteral("sam@quorvel.test"));
    screen.passphraseField()->setText(QStringLiteral("not the passphrase"));
    QTest::mouseClick(screen.openButton(), Qt::LeftButton);
    waitUntil([&] { return !machine.device.session.state().busy; }, std::chrono::seconds(60));
    both(screen, QStringLiteral("sign-in-error"));

    // Only the passphrase is replaced; the address is still in its field from the refused attempt.
    screen.passphraseField()->setText(kPassphrase);
    QTest::mouseClick(screen.openButton(), Qt::LeftButton);
    // This account is asked for a code after the right passphrase, so the wait is for that step
    // and not for a signed-in session.
    waitUntil([&] { return screen.onCodeStep(); }, std::chrono::seconds(60));
    both(screen, QStringLiteral("sign-in-code"));
}

void mailboxScreens(devserver::DevServer &server)
{
    // Declared before the window, so the window and what it shows go away while the device is
    // still there.
    Machine machine(server.apiBaseUrl());
    // A failed sign-in skips this group of pictures alone; main() goes on with the next.
    if (!machine.signIn(QStringLiteral("demo@quorvel.test"))) {
        std::fprintf(stderr, "the demo account did not sign in\n");
        return;
    }
    // The mailbox as the window's root, so that its narrow message page shows as it does in the program.
    PageStack window;
    auto *screen = new MailboxScreen(machine.device.scope, window);
    window.setRoot(screen);
    window.resize(kWide);
    waitUntil([&] { return machine.settled() && !machine.mailbox.state().entries.isEmpty(); });
    both(window, QStringLiteral("mailbox-inbox"));

    // A message open beside the list, and as a page of its own.
    window.resize(kWide);
    ThreadListView *view = screen->messageList()->threadView();
    // Let the resize reach the layout first; otherwise visualRect() could give the row's place
    // from the old size.
    QCoreApplication::processEvents();
    // Clicks 90 pixels right of and 30 below the first row's top left corner, so inside the row
    // and not on its edge.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(screen->messageList()->threadModel()->index(0)).topLeft() + QPoint(90, 30));
    waitUntil([&] {
        // The pane holds something else until the message opens. Either the reader or the error
        // text ends the wait, so a message that cannot be shown still gets its picture.
        auto *message = qobject_cast<MessageScreen *>(screen->readingPane());
        return message != nullptr && (message->findChild<QWidget *>(QStringLiteral("messageReader")) != nullptr ||
                                      message->findChild<QWidget *>(QStringLiteral("messageError")) != nullptr);
    });
    both(window, QStringLiteral("mailbox-message"));
    // Close the message, so that the drawer is shown over the list and not over an open message.
    screen->back();

    window.resize(kNarrow);
    screen->openDrawer();
    // Taken at one size only, so the name carries its suffix here.
    shoot(window, QStringLiteral("mailbox-drawer-narrow"), kNarrow);
    screen->closeDrawer();

    QTest::keyClicks(screen->messageList()->searchField()->edit(), QStringLiteral("zebra crossing"));
    both(window, QStringLiteral("mailbox-search-nomatch"));
    // Clear the search before the folders are shown, or its words could go on filtering them.
    QTest::mouseClick(screen->messageList()->searchField()->clearButton(), Qt::LeftButton);

    for (const MailFolder folder : {MailFolder::drafts, MailFolder::spam, MailFolder::trash}) {
        runTask(machine.mailbox.select(folder));
        shoot(window, QStringLiteral("mailbox-folder-%1-wide").arg(folder.wire()), kWide);
    }

    // A message the service refuses waits in the Outgoing list with its error.
    OutgoingDraft refused;
    refused.from = {QString(), QStringLiteral("demo@quorvel.test")};
    refused.to = {{QString(), QStringLiteral("not-an-address")}};
    refused.subject = QStringLiteral("Quarterly numbers");
    refused.body = QStringLiteral("Attached.");
    machine.mailbox.outgoing().enqueue(refused);
    // first() needs a listed item. enqueue() lists it before it returns, and a refused one stays
    // until it is discarded.
    waitUntil([&] { return machine.mailbox.outgoing().items().first().phase == OutgoingPhase::failed; });
    QTest::mouseClick(screen->rail()->outgoingTile(), Qt::LeftButton);
    both(window, QStringLiteral("mailbox-outgoing-failed"));
    runTask(machine.mailbox.select(MailFolder::inbox));
}

void composerScreens(devserver::DevServer &server)
{
    Machine machine(server.apiBaseUrl());
    if (!machine.signIn(QStringLiteral("demo@quorvel.test"))) {
        return;
    }
    PageStack window;
    // An empty page at the bottom for the composers to open on. When the last of them closes, the
    // window's depth is back to 0, which the end of this function waits for.
    window.setRoot(new QWidget);
    const auto open = [&](ComposerInputs inputs) {
        auto *composer = new ComposerScreen(machine.device.repository, machine.mailbox, machine.device.session, window,
                                            std::move(inputs));
        window.showPage(composer);
        window.resize(kWide);
        window.show();
        // The sender identities arrive later than the page, so a picture taken at once could show
        // the composer without them.
        waitUntil([&] { return composer->identitiesLoaded(); });
        return composer;
    };

    ComposerScreen *fresh = open({});
    both(window, QStringLiteral("composer-new"));
    // Nothing has been filled in, so sending is stopped with an error and the composer stays open
    // for its picture.
    QTest::mouseClick(fresh->sendButton(), Qt::LeftButton);
    both(window, QStringLiteral("composer-error"));
    fresh->dismiss();

    // Fetched straight from the repository, because nothing here has waited for the mailbox to
    // load. With an empty inbox the reply pictures are left out.
    const QList<MailEntry> inbox = runTask(machine.device.repository.syncFolder(MailFolder::inbox));
    if (!inbox.isEmpty()) {
        const OpenedMessage opened = runTask(machine.device.repository.open(inbox.first()));
        ComposerScreen *reply = open({.parsed = opened.parsed, .replyAll = true});
        if (!reply->copiesShown()) { // the demo's message went to this account alone
            QTest::mouseClick(reply->copiesButton(), Qt::LeftButton);
            reply->ccField()->setText(QStringLiteral("Sam Rivera <sam@quorvel.test>"));
        }
        both(window, QStringLiteral("composer-reply-all"));
        reply->dismiss();
    }

    // Attachments: one still being read (a large sparse file), one uploading, one uploaded.
    QTemporaryDir files;
    const auto sized = [&](const QString &name, qint64 size) {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        // Sets the length without writing any content, so even the 600 MiB file is made at once.
        file.resize(size);
        return file.fileName();
    };
    ComposerScreen *attaching = open({});
    attaching->toField()->setText(QStringLiteral("sam@quorvel.test"));
    attaching->subjectField()->setText(QStringLiteral("Site visit"));
    attaching->bodyEdit()->setPlainText(QStringLiteral("The survey and the drone footage."));
    attaching->attachFiles({sized("survey.pdf", 180 * 1024)});
    // The order of the three files makes the picture: this small one has to be read before the
    // next is added, so that each is caught in a different phase.
    waitUntil([&] { return !attaching->attachments().stillReading(); });
    attaching->attachFiles({sized("drone-footage.mp4", 26ll * 1024 * 1024)});
    waitUntil([&] {
        const auto &items = attaching->attachments().items();
        // Some progress is required, so the second file is really on its way when the third is
        // added.
        return items.size() == 2 && items.last().phase == AttachmentPhase::sending && items.last().progress > 0;
    }, std::chrono::seconds(60));
    // Not waited for: the picture has to be taken while this file is still being read.
    attaching->attachFiles({sized("archive.zip", 600ll * 1024 * 1024)});
    both(window, QStringLiteral("composer-attachments-reading-uploading"));
    waitUntil([&] {
        const auto &items = attaching->attachments().items();
        // Both parts are needed: the big file has been read to its end, and the second one, at
        // index 1, is fully uploaded.
        return !attaching->attachments().stillReading() && items.size() == 3 && items.at(1).phase == AttachmentPhase::done;
    }, std::chrono::seconds(120));
    // Takes out archive.zip, the last one added, so that the picture shows finished files alone.
    attaching->attachments().remove(attaching->attachments().items().last().id);
    both(window, QStringLiteral("composer-attachments-done"));
    // Saving goes on while the picture is taken. The wait below lets the composer close by itself
    // before the window and the device are destroyed.
    attaching->saveDraft();
    shoot(window, QStringLiteral("composer-saving-wide"), kWide);
    waitUntil([&] { return window.depth() == 0; }, std::chrono::seconds(60));
}

void settingsScreens(devserver::DevServer &server)
{
    struct Variant {
        QString address;
        QString name;
        bool admin;
        bool totp;
        qint64 quota;
        QString picture;
    };
    const QList<Variant> variants{
        {QStringLiteral("ada@quorvel.test"), QStringLiteral("Ada Admin"), true, true, devserver::kDefaultQuotaBytes,
         QStringLiteral("settings-admin")},
        {QStringLiteral("pat@quorvel.test"), QStringLiteral("Pat Plain"), false, false, 0,
         QStringLiteral("settings-plain")},
    };
    for (const Variant &variant : variants) {
        const auto created = server.addAccount({variant.address, kPassphrase, variant.name, variant.totp, variant.admin,
                                                variant.quota});
        Machine machine(server.apiBaseUrl());
        // Takes over a session with a token issued directly by the server's store, so the account
        // with a second factor needs no code step. The figures shown are given here: 734003200
        // bytes used is 700 x 1024 x 1024, the same for both variants.
        runTask(machine.device.session.adoptSession(
            Account{.id = created.id, .primaryAddress = variant.address, .displayName = variant.name,
                    .isAdmin = variant.admin, .quotaBytes = variant.quota, .usedBytes = 734003200,
                    .totpEnrolled = variant.totp},
            created.seed, server.store().accounts().issueToken(created.id, devserver::TokenKind::session, 0)));
        PageStack window;
        window.setRoot(new QWidget);
        auto *settings = new SettingsScreen(machine.device.session, machine.mailbox, machine.device.database,
                                            machine.device.services.updates, window, {});
        window.showPage(settings);
        both(window, variant.picture);
        // The dialogs are photographed once, for the admin variant, and skipped for the other.
        if (!variant.admin) {
            continue;
        }
        // The passphrase dialog with each of its messages, and the sign-out question.
        PassphraseDialog dialog(&window);
        dialog.show();
        // Both fields hold the same text, so the length is the one thing wrong with it.
        dialog.nextField()->setText(QStringLiteral("short"));
        dialog.repeatField()->setText(QStringLiteral("short"));
        dialog.submit();
        shoot(dialog, QStringLiteral("settings-passphrase-too-short"), QSize(420, 300));
        dialog.nextField()->setText(QStringLiteral("long enough passphrase"));
        // Long enough now, and different from the first field by the final mark alone, so the
        // message shown is the one about the mismatch.
        dialog.repeatField()->setText(QStringLiteral("long enough passphrase!"));
        dialog.submit();
        shoot(dialog, QStringLiteral("settings-passphrase-mismatch"), QSize(420, 300));
        dialog.hide();
        // The task stops at its question, so it is kept here and finished further down. Waiting
        // for it now would never end, as nobody would answer.
        QCoro::Task<void> asking = settings->signOut();
        QMessageBox *question = nullptr;
        waitUntil([&] {
            question = settings->findChild<QMessageBox *>();
            return question != nullptr && question->isVisible();
        });
        if (question != nullptr) {
            shoot(*question, QStringLiteral("settings-sign-out-question"), question->sizeHint());
            // Answering the question lets the kept task run to its end below, before the page and
            // the window are gone.
            question->reject();
        }
        runTask(std::move(asking));
    }
}

void emptyMailbox(devserver::DevServer &server)
{
    server.addAccount({QStringLiteral("new@quorvel.test"), kPassphrase, QStringLiteral("Noa Newcomer"), false, false,
                       devserver::kDefaultQuotaBytes});
    Machine machine(server.apiBaseUrl());
    if (!machine.signIn(QStringLiteral("new@quorvel.test"))) {
        return;
    }
    PageStack screen;
    screen.setRoot(new MailboxScreen(machine.device.scope, screen));
    screen.resize(kWide);
    // The inbox stays empty for this account, so entries cannot show that loading is over; the
    // arrival of the quota does.
    waitUntil([&] { return machine.settled() && machine.mailbox.state().quota.has_value(); });
    both(screen, QStringLiteral("mailbox-empty-inbox"));
    runTask(machine.mailbox.select(MailFolder::archive));
    shoot(screen, QStringLiteral("mailbox-empty-archive-wide"), kWide);
    machine.mailbox.showOutgoing();
    shoot(screen, QStringLiteral("mailbox-outgoing-empty-wide"), kWide);
}

// Takes the owner itself, not just the server, because it destroys the server halfway through.
// Nothing may use the server after this call.
void offlineMailbox(std::unique_ptr<devserver::DevServer> &server)
{
    Machine machine(server->apiBaseUrl());
    if (!machine.signIn(QStringLiteral("demo@quorvel.test"))) {
        return;
    }
    PageStack screen;
    screen.setRoot(new MailboxScreen(machine.device.scope, screen));
    screen.resize(kWide);
    // The mail has to be on the device before the server goes away, or the offline pictures would
    // show an empty list.
    waitUntil([&] { return machine.settled() && !machine.mailbox.state().entries.isEmpty(); });
    server.reset(); // the service goes away
    OutgoingDraft waiting;
    waiting.from = {QString(), QStringLiteral("demo@quorvel.test")};
    waiting.to = {{QStringLiteral("Sam"), QStringLiteral("sam@quorvel.test")}};
    waiting.subject = QStringLiteral("See you at ten");
    waiting.body = QStringLiteral("On my way.");
    machine.mailbox.outgoing().enqueue(waiting);
    // With no server to refuse it, the message ends as queued, where the one in mailboxScreens()
    // ends as failed.
    waitUntil([&] { return machine.mailbox.outgoing().items().first().phase == OutgoingPhase::queued; });
    // This refresh meets no server, which is how the mailbox comes to show its offline state.
    runTask(machine.mailbox.refresh());
    both(screen, QStringLiteral("mailbox-offline-queued"));
    machine.mailbox.showOutgoing();
    shoot(screen, QStringLiteral("mailbox-outgoing-queued-wide"), kWide);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to happen before QApplication is made, which picks its platform then. A value already
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    test::isolateHome();
    QApplication app(argc, argv);
    vorn::ui::VornTheme::apply(app);
    // Fixed, so that dates and numbers look the same in the pictures whatever the machine's own
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvel_screenshots DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    {
        // Needs no server or device, so it is taken first; the block removes the screen before the
        // rest begins.
        SplashScreen splash;
        both(splash, QStringLiteral("splash"));
    }

    // Declared before the server, so the folder with its data is deleted only after the server is
    // gone.
    QTemporaryDir data;
    devserver::DevServerOptions options;
    options.dataDir = data.path();
    auto server = std::make_unique<devserver::DevServer>(options);
    server->start();
    // Creates the accounts the pictures sign in to, so it has to come before the first of them.
    devserver::seedDemo(*server, kPassphrase);

    signInScreens(*server);
    mailboxScreens(*server);
    composerScreens(*server);
    settingsScreens(*server);
    emptyMailbox(*server);
    // Has to stay last: it leaves `server` empty, and the calls above dereference it.
    offlineMailbox(server);

    std::printf("%d pictures\n", written);
    // One picture is enough for success, so a group skipped by a failed sign-in shows in the
    // printed count and not in the exit code.
    return written > 0 ? 0 : 1;
}

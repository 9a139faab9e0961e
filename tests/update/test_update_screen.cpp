// The update screen and the mailbox's update banner: what the status card shows in each phase (as a table), and
// the widgets driven through a real controller against the development server's downloads site.

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/client/services/app_update_service.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/update_banner.h"
#include "quorvel/ui/screens/update_screen.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/update/update_support.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;
using Actions = UpdateStatusView::Actions;

// Checks the update screen and banner at two levels. A table passes hand-made snapshots to
// UpdateStatusView::of() and compares the resulting headline, actions and labels, with no widget
// involved. The other tests build real widgets on a live controller, click their buttons and wait
// for the text to follow, reading it back through helpers that search by object name. The
// controller outlives the widgets, so a download can go on after its screen has closed. The
// metatype declarations let snapshots and actions serve as table columns.
Q_DECLARE_METATYPE(UpdateSnapshot)
Q_DECLARE_METATYPE(UpdateStatusView::Actions)

namespace {

// Gives a release with fixed details that chipsAndProgressText() depends on: 1536 bytes is shown
// as "1.5 KB" and the date as "Sep 6, 2026".
RemoteRelease release(int build, const QString &label, UpdatePlatform platform = UpdatePlatform::linux)
{
    RemoteRelease release;
    release.platform = platform;
    release.buildNumber = build;
    release.label = label;
    release.file = u"quorvel.tar.gz"_s;
    release.sizeBytes = 1536;
    release.sha256 = u"ab"_s;
    release.publishedAt = QDateTime(QDate(2026, 9, 6), QTime(12, 0), Qt::UTC);
    return release;
}

// The installed build is fixed at 10102, so a release of 10200 is ahead and one of 10102 is not.
// Passing std::nullopt as platform describes a build that has no update channel of its own.
UpdateSnapshot snapshot(UpdatePhase phase, std::optional<RemoteRelease> latest,
                        std::optional<UpdatePlatform> platform = UpdatePlatform::linux)
{
    UpdateSnapshot s;
    s.phase = phase;
    s.platform = platform;
    s.latest = latest;
    s.installedBuildNumber = 10102;
    return s;
}

// Texts of the buttons in the status card's actions.
QStringList actionTexts(QWidget &screen)
{
    // Returns an empty list both when no actions row is visible and when the row holds no buttons,
    // so callers cannot tell the two apart.
    QStringList texts;
    QWidget *actions = nullptr;
    for (QWidget *candidate : screen.findChildren<QWidget *>(u"updateActions"_s)) {
        // isVisibleTo() ignores whether the window itself is shown, so this also works on a screen
        // that was never displayed. If several rows qualify, the last one found wins.
        if (candidate->isVisibleTo(&screen)) {
            actions = candidate;
        }
    }
    if (!actions) {
        return texts;
    }
    for (QAbstractButton *button : actions->findChildren<QAbstractButton *>()) {
        texts << button->text();
    }
    return texts;
}

// Returns the first visible button with exactly this text, or null if there is none, so callers
// should wait until the button is expected to exist.
QAbstractButton *buttonNamed(QWidget &root, const QString &text)
{
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (button->text() == text && button->isVisibleTo(&root)) {
            return button;
        }
    }
    return nullptr;
}

// Texts of the visible VornText blocks under `name`d panels' content, in order.
QStringList textsUnder(QWidget &root, const QString &objectName)
{
    QStringList texts;
    for (QWidget *holder : root.findChildren<QWidget *>(objectName)) {
        // Visibility is tested on the holder only; a text hidden by itself inside a visible holder
        // would still be listed.
        if (!holder->isVisibleTo(&root)) {
            continue;
        }
        for (vorn::ui::VornText *text : holder->findChildren<vorn::ui::VornText *>()) {
            texts << text->text();
        }
    }
    return texts;
}

// Texts of the visible VornText blocks named `objectName`.
QStringList namedTexts(QWidget &root, const QString &objectName)
{
    QStringList texts;
    for (auto *text : root.findChildren<vorn::ui::VornText *>(objectName)) {
        // Here the test is made on the text itself, because the name belongs to the text and not
        // to a panel around it.
        if (text->isVisibleTo(&root)) {
            texts << text->text();
        }
    }
    return texts;
}

} // namespace

// init() sets up a new site and controller for each test. Widgets are created inside the tests,
// after the controller, and are gone before cleanup() destroys it.
class UpdateScreenTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<DevServerFixture> _site;
    std::unique_ptr<QSettings> _preferences;
    std::unique_ptr<AppUpdateService> _service;
    std::unique_ptr<AppUpdateController> _controller;
    // Not cleared between tests, unlike the rest of the state. The count of one launch in
    // downloadFromTheScreen() holds because no other test here installs.
    LaunchRecord _launches;

    // The default of 3 MiB gives a slowed download enough length to be seen and stopped; tests
    // that do not watch the transfer pass a small size.
    void publish(const QString &version, const QStringList &changelog, qint64 size = 3 * 1024 * 1024)
    {
        const QString path = _home->filePath(u"quorvel-linux-v%1-x64.tar.gz"_s.arg(version));
        writeRandomFile(path, size);
        _site->server().downloads().publish(path, version, changelog);
    }

private slots:
    // Runs once, before the first init(), so the fonts are in place when the first widget is
    // built.
    void initTestCase() { vorn::ui::VornTheme::loadFonts(); }

    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        _site = std::make_unique<DevServerFixture>();
        _preferences = std::make_unique<QSettings>(_home->filePath(u"prefs.ini"_s), QSettings::IniFormat);
        AppUpdateServiceOptions options;
        options.downloadsBaseUrl = _site->server().downloadsBaseUrl();
        options.downloadDir = _home->filePath(u"updates"_s);
        options.platform = UpdatePlatform::linux;
        options.installDir = _home->filePath(u"install"_s);
        options.startDetached = _launches.launcher();
        _service = std::make_unique<AppUpdateService>(options);
        // No clock is given here, so check times are not compared in this class. The empty exit
        // function keeps "Install and restart" from ending the test process.
        _controller = std::make_unique<AppUpdateController>(
            *_service, *_preferences, AppUpdateControllerOptions{.exitProgram = [] {}, .exitDelayMs = 1});
    }
    // Screens start checks of their own, so a task may still be running when a test returns.
    // Waiting first lets it finish before the controller and the service under it are destroyed.
    void cleanup()
    {
        QVERIFY(waitUntil([this] { return !_controller->isBusy(); }));
        _controller.reset();
        _service.reset();
        _preferences.reset();
        _site.reset();
        _home.reset();
    }

    // One row for each state the card can show. `install` is empty wherever no install button
    // belongs, and statusCard() also uses it to decide whether the Android note is expected.
    void statusCard_data()
    {
        QTest::addColumn<UpdateSnapshot>("state");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<Actions>("actions");
        QTest::addColumn<QString>("install");
        const RemoteRelease newer = release(10200, u"v1.2.0"_s);
        UpdateSnapshot downloading = snapshot(UpdatePhase::downloading, newer);
        QTest::newRow("no platform") << snapshot(UpdatePhase::idle, std::nullopt, std::nullopt)
                                     << u"This build updates itself elsewhere"_s << Actions::openDownloadsPage
                                     << QString();
        QTest::newRow("checking") << snapshot(UpdatePhase::checking, std::nullopt) << u"Checking…"_s
                                  << Actions::checkAgain << QString();
        QTest::newRow("downloading") << downloading << u"Downloading v1.2.0"_s << Actions::stop << QString();
        QTest::newRow("downloaded on linux") << snapshot(UpdatePhase::downloaded, newer) << u"Ready to install"_s
                                             << Actions::install << u"Install and restart"_s;
        // Android gets the shorter label "Install" together with a note, while Linux promises a
        // restart.
        QTest::newRow("downloaded on android")
            << snapshot(UpdatePhase::downloaded, release(10200, u"v1.2.0"_s, UpdatePlatform::android),
                        UpdatePlatform::android)
            << u"Ready to install"_s << Actions::install << u"Install"_s;
        QTest::newRow("installing") << snapshot(UpdatePhase::installing, newer) << u"Installing…"_s
                                    << Actions::installing << QString();
        QTest::newRow("available") << snapshot(UpdatePhase::available, newer) << u"v1.2.0 is available"_s
                                   << Actions::downloadOrSkip << QString();
        // A skipped build silences only the banner; the card must offer it exactly as in the row
        // above.
        UpdateSnapshot skipped = snapshot(UpdatePhase::available, newer);
        skipped.skippedBuildNumber = 10200;
        QTest::newRow("skipped still offered") << skipped << u"v1.2.0 is available"_s << Actions::downloadOrSkip
                                               << QString();
        QTest::newRow("error") << snapshot(UpdatePhase::error, std::nullopt) << u"The check did not finish"_s
                               << Actions::checkAgain << QString();
        // Here a release is known but is the installed one, so badge and chips have to stay as if
        // there were none.
        QTest::newRow("up to date, same build") << snapshot(UpdatePhase::upToDate, release(10102, u"v1.1.2"_s))
                                                << u"Quorvel is up to date"_s << Actions::checkAgain << QString();
        QTest::newRow("idle") << snapshot(UpdatePhase::idle, std::nullopt) << u"Quorvel is up to date"_s
                              << Actions::checkAgain << QString();
    }
    void statusCard()
    {
        QFETCH(UpdateSnapshot, state);
        QFETCH(Actions, actions);
        QFETCH(QString, install);
        const UpdateStatusView view = UpdateStatusView::of(state, u"v1.1.2-260906"_s);
        QTEST(view.headline, "headline");
        QCOMPARE(view.actions, actions);
        QCOMPARE(view.installLabel, install);
        // Compares two truths: the note must be present in the row labelled "Install" and absent
        // in the others.
        QCOMPARE(view.installNote.startsWith(u"Android will ask"_s), install == u"Install"_s);
        // The expectation comes from the snapshot, not from a column: 10200 > 10102 asks for the
        // available badge and some chips, whatever the phase. An absent or equal release asks for
        // neither.
        const bool ahead = state.latest && state.latest->buildNumber > 10102;
        QCOMPARE(view.badge, ahead ? UpdateStatusView::Badge::available : UpdateStatusView::Badge::upToDate);
        QCOMPARE(view.chips.isEmpty(), !ahead);
        QCOMPARE(view.installedLine,
                 state.platform ? u"Installed v1.1.2-260906 · "_s + platformLabel(*state.platform)
                                : u"Installed v1.1.2-260906"_s);
    }

    // Sizes use 1024 as the unit, so 1024 of 1536 bytes reads "1.0 KB of 1.5 KB".
    void chipsAndProgressText()
    {
        UpdateSnapshot state = snapshot(UpdatePhase::downloading, release(10200, u"v1.2.0"_s));
        state.receivedBytes = 1024;
        state.totalBytes = 1536;
        UpdateStatusView view = UpdateStatusView::of(state, u"v1.1.2-260906"_s);
        QCOMPARE(view.chips, (QStringList{u"v1.2.0"_s, u"1.5 KB"_s, u"Sep 6, 2026"_s}));
        QVERIFY(view.showsProgress);
        QCOMPARE(view.progressText, u"1.0 KB of 1.5 KB"_s);
        // With an unknown total the text falls back to the received amount, and a missing size or
        // date drops its chip instead of showing a zero or a blank.
        state.totalBytes = 0;
        state.latest->sizeBytes = 0;
        state.latest->publishedAt.reset();
        view = UpdateStatusView::of(state, u"v1.1.2-260906"_s);
        QCOMPARE(view.progressText, u"1.0 KB"_s);
        QCOMPARE(view.chips, QStringList{u"v1.2.0"_s});
    }

    // Opening runs one manual check; Download shows progress with Stop as the only action; Stop returns to the offer.
    void downloadFromTheScreen()
    {
        publish(u"1.2.0"_s, {u"[security] Safer sign-in"_s, u"[feature] Banner"_s, u""_s, u"Thanks"_s});
        runTask(_controller->start());
        UpdateScreen screen(*_controller);
        screen.resize(800, 900);
        screen.show();
        // The headline has already changed when the constructor returns, although start() had just
        // found the release: opening the screen begins its own check at once.
        QCOMPARE(screen.statusView().headline, u"Checking…"_s);
        QVERIFY(waitUntil([&] { return screen.statusView().headline == u"v1.2.0 is available"_s; }));
        QCOMPARE(actionTexts(screen), (QStringList{u"Download"_s, u"Not now"_s}));
        // The blank line leaves no trace, and the untagged "Thanks" lands under ALSO. Headings and
        // entries are read as one flat list, so this also fixes their order.
        QCOMPARE(textsUnder(screen, u"updateChangelog"_s),
                 (QStringList{u"What changed in v1.2.0"_s, u"SECURITY"_s, u"Safer sign-in"_s, u"NEW"_s, u"Banner"_s,
                              u"ALSO"_s, u"Thanks"_s}));
        // The digest sits in a read-only field whose text can be selected, so that a user can copy
        // it and compare it by hand.
        const auto shas = screen.findChildren<QTextEdit *>(u"updateSha256"_s);
        QVERIFY(!shas.isEmpty());
        QCOMPARE(shas.last()->toPlainText(), _controller->snapshot().latest->sha256);
        QVERIFY(shas.last()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(shas.last()->isReadOnly());

        // Slows the transfer so that the downloading state lasts long enough to be inspected and
        // stopped.
        _site->server().downloads().setFaults({.chunkDelayMs = 10});
        QTest::mouseClick(buttonNamed(screen, u"Download"_s), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return _controller->snapshot().receivedBytes > 128 * 1024; }));
        QCOMPARE(screen.statusView().headline, u"Downloading v1.2.0"_s);
        QCOMPARE(actionTexts(screen), QStringList{u"Stop"_s});
        // Stop is a button, which actionTexts() reads; no separate text block may appear beside it
        // while downloading.
        QVERIFY(textsUnder(screen, u"updateActions"_s).isEmpty());
        const QStringList progress = namedTexts(screen, u"updateProgressText"_s);
        QCOMPARE(progress.size(), 1);
        // 3 * 1024 * 1024 bytes is shown as "3.0 MB". Only the ending is compared, because the
        // received part keeps changing.
        QVERIFY(progress.first().endsWith(u" of 3.0 MB"_s));

        QTest::mouseClick(buttonNamed(screen, u"Stop"_s), Qt::LeftButton);
        // Stopping takes effect through the event loop, so the card is read only after the
        // controller has become idle.
        QVERIFY(waitUntil([&] { return !_controller->isBusy(); }));
        QCOMPARE(screen.statusView().headline, u"v1.2.0 is available"_s);
        const QStringList errors = namedTexts(screen, u"updateError"_s);
        QVERIFY(!errors.isEmpty());
        QVERIFY(errors.last().startsWith(u"The update could not be completed: "_s));

        // Without the delay the second attempt runs to the end quickly.
        _site->server().downloads().setFaults({});
        QTest::mouseClick(buttonNamed(screen, u"Download"_s), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.statusView().headline == u"Ready to install"_s; }));
        QCOMPARE(actionTexts(screen), QStringList{u"Install and restart"_s});
        QTest::mouseClick(buttonNamed(screen, u"Install and restart"_s), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.statusView().headline == u"Installing…"_s; }));
        // While installing the card offers nothing to press, so a second launch cannot be started
        // from it.
        QVERIFY(actionTexts(screen).isEmpty());
        QCOMPARE(_launches.launches.size(), 1);
        QDir(QFileInfo(_launches.launches[0].arguments.value(0)).path()).removeRecursively();
    }

    // Both lines are dropped by parsing, which leaves every section empty, so a heading without
    // content must not appear.
    void blankChangelogShowsNoPanel()
    {
        publish(u"1.2.0"_s, {u"  "_s, u"[feature]"_s}, 1000);
        // No start() is needed, because the screen's own check finds the release. The screen is
        // never shown either, which the visibility helpers allow for.
        UpdateScreen screen(*_controller);
        QVERIFY(waitUntil([&] { return _controller->snapshot().phase == UpdatePhase::available; }));
        QVERIFY(textsUnder(screen, u"updateChangelog"_s).isEmpty());
        QVERIFY(!screen.findChildren<QTextEdit *>(u"updateSha256"_s).isEmpty()); // verification still shown
    }

    // Back ends the page; a download started there carries on, and a reopened screen shows it.
    void leavingKeepsTheDownload()
    {
        publish(u"1.2.0"_s, {}, 2 * 1024 * 1024);
        PageStack stack;
        // The root page does not count towards depth(), so a depth of 0 further down means that
        // the update page has gone.
        stack.setRoot(new QWidget);
        stack.resize(800, 700);
        stack.show();
        auto *screen = new UpdateScreen(*_controller);
        stack.showPage(screen);
        QVERIFY(waitUntil([&] { return _controller->snapshot().phase == UpdatePhase::available; }));
        // The delay keeps the 2 MiB download going while the page is closed; otherwise it might
        // finish before the phase is compared.
        _site->server().downloads().setFaults({.chunkDelayMs = 5});
        QTest::mouseClick(buttonNamed(*screen, u"Download"_s), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return _controller->snapshot().receivedBytes > 0; }));

        QAbstractButton *back = nullptr;
        for (QAbstractButton *button : screen->findChildren<QAbstractButton *>()) {
            // The back button is found by its accessible name instead of its text.
            if (button->accessibleName() == u"Back"_s) {
                back = button;
            }
        }
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return stack.depth() == 0; }));
        // From the click on, the test reads the controller and no longer touches `screen`, since
        // the page has ended.
        QCOMPARE(_controller->snapshot().phase, UpdatePhase::downloading);
        _site->server().downloads().setFaults({});
        QVERIFY(waitUntil([&] { return _controller->snapshot().phase == UpdatePhase::downloaded; }));

        UpdateScreen reopened(*_controller);
        // The new screen checks again even though the archive is already downloaded, and that
        // check ends in the available phase, so the offer appears instead of "Ready to install".
        QCOMPARE(reopened.statusView().headline, u"Checking…"_s); // its own first check
        QVERIFY(waitUntil([&] { return !_controller->isBusy(); }));
        QCOMPARE(reopened.statusView().headline, u"v1.2.0 is available"_s);
    }

    // Follows the banner through its states: hidden before any check, shown for 1.2.0, hidden once
    // that is skipped, and shown again for 1.3.0, whose build 10300 is above the skipped 10200.
    void bannerNudgesUntilSkipped()
    {
        publish(u"1.2.0"_s, {}, 1000);
        int opened = 0;
        QWidget host;
        // The host is the parent and deletes the banner when it leaves scope, while the controller
        // still exists.
        auto *banner = new UpdateBanner(*_controller, [&] { ++opened; }, &host);
        host.resize(600, 60);
        banner->resize(600, 48);
        host.show();
        QVERIFY(banner->isHidden());
        runTask(_controller->start());
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->text(), u"v1.2.0 is available."_s);

        // The point lies at half the banner's height of 48, near the left end and away from the
        // "Not now" button, so the banner itself gets the click.
        QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(60, 24));
        QCOMPARE(opened, 1);
        QTest::mouseClick(buttonNamed(*banner, u"Not now"_s), Qt::LeftButton);
        // Still 1: pressing the button must not also count as a click on the banner, which would
        // open the screen.
        QCOMPARE(opened, 1);
        QVERIFY(banner->isHidden());
        QCOMPARE(_controller->snapshot().skippedBuildNumber, 10200);

        // The screen still offers the skipped build.
        UpdateScreen screen(*_controller);
        // The screen's own check has to finish first, because until then it shows the checking
        // state and not the offer.
        QVERIFY(waitUntil([&] { return !_controller->isBusy(); }));
        QCOMPARE(actionTexts(screen), (QStringList{u"Download"_s, u"Not now"_s}));

        publish(u"1.3.0"_s, {}, 1000);
        runTask(_controller->check(false));
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->text(), u"v1.3.0 is available."_s);
    }
};

// Widgets need a full QApplication, so this uses QTEST_MAIN where the other two test programs do
// without a GUI.
QTEST_MAIN(UpdateScreenTest)
#include "test_update_screen.moc"

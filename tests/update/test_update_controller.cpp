// The update controller over the real service and the development server's downloads site: when a check is due,
// what manual and automatic checks show, skipping, downloading, stopping and resuming, and handing over to install.

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/client/services/app_update_service.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/scripted_http_server.h"
#include "tests/update/update_support.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// Runs the update controller's tasks to completion and compares the snapshot it exposes with what
// the development site published. init() builds a new home directory, site, preference file,
// service and controller before each test or data row, and cleanup() takes them down in reverse.
// Most tests publish an archive, call start(), then go on to check(), download() or install() in
// that order. The clock is pinned to kNow, so due times and stored check times can be compared
// exactly, and the exit callback only counts.
const QDateTime kNow(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC);
constexpr qint64 kHourMs = 60 * 60 * 1000;

} // namespace

class UpdateControllerTest : public QObject {
    Q_OBJECT

private:
    // Each object is declared after the ones it depends on, so implicit destruction, which runs in
    // reverse, follows the same order as cleanup().
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<DevServerFixture> _site;
    std::unique_ptr<QSettings> _preferences;
    std::unique_ptr<AppUpdateService> _service;
    std::unique_ptr<AppUpdateController> _controller;
    // Supplies the service's launcher, records the commands passed to it, and lets a test decide
    // through `succeed` whether a launch works.
    LaunchRecord _launches;
    int _exits = 0;

    // Replaces the service and controller but keeps _home and _preferences. A second call
    // therefore acts like a restart of the client: stored check times, skipped builds and
    // downloaded files carry over.
    void makeController(const QUrl &base)
    {
        // The controller was built on *_service, so it has to go before the assignment below
        // destroys the old service.
        _controller.reset();
        AppUpdateServiceOptions options;
        options.downloadsBaseUrl = base;
        options.downloadDir = _home->filePath(u"updates"_s);
        options.platform = UpdatePlatform::linux;
        options.installDir = _home->filePath(u"install"_s);
        options.connectTimeout = std::chrono::seconds(5);
        options.startDetached = _launches.launcher();
        _service = std::make_unique<AppUpdateService>(options);
        _controller = std::make_unique<AppUpdateController>(
            *_service, *_preferences,
            AppUpdateControllerOptions{.clock = [] { return kNow; }, .exitProgram = [this] { ++_exits; }, .exitDelayMs = 1});
    }

    // Returns the site's record of the archive, whose digest later checks compare with. Version
    // 1.2.0 gives build 10200, above the installed 10102, so publishing it creates an offer.
    devserver::PublishedRelease publish(const QString &version, qint64 size = 3000)
    {
        const QString path = _home->filePath(u"quorvel-linux-v%1-x64.tar.gz"_s.arg(version));
        writeRandomFile(path, size, quint32(size));
        const auto release = _site->server().downloads().publish(path, version, {u"[security] Safer"_s});
        QFile::remove(path);
        return release;
    }

    // Refers into the current controller, so it reads live values and must not be held across
    // makeController().
    const UpdateSnapshot &state() const { return _controller->snapshot(); }

private slots:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        _site = std::make_unique<DevServerFixture>();
        _preferences = std::make_unique<QSettings>(_home->filePath(u"prefs.ini"_s), QSettings::IniFormat);
        _launches = {};
        _exits = 0;
        // Comes last because it reads the site's address, _home, _preferences and the launcher.
        makeController(_site->server().downloadsBaseUrl());
    }
    // Users go before what they use; the preference file and the downloads lie under _home, so the
    // directory goes last. Resetting a pointer that a test has already emptied does nothing.
    void cleanup()
    {
        _controller.reset();
        _service.reset();
        _preferences.reset();
        _site.reset();
        _home.reset();
    }

    // 5 h 59 min is 21,540,000 ms and not yet due, while exactly 21,600,000 ms is, so the limit is
    // inclusive. In the last row the age equals the clock's whole epoch value, which makes the
    // stored time 0.
    void checkIsDueAfterSixHours_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("checks");
        QTest::newRow("5 h 59 min") << 6 * kHourMs - 60'000 << false;
        QTest::newRow("exactly 6 h") << 6 * kHourMs << true;
        QTest::newRow("never checked") << kNow.toMSecsSinceEpoch() << true;
    }
    void checkIsDueAfterSixHours()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, checks);
        publish(u"1.2.0"_s);
        _preferences->setValue(AppUpdateController::kLastCheckKey, kNow.toMSecsSinceEpoch() - ageMs);
        // 10150 lies between the installed 10102 and the published 10200, so start() has a skipped
        // build to load that does not cover the new release.
        _preferences->setValue(AppUpdateController::kSkippedBuildKey, 10150);
        runTask(_controller->start());
        QCOMPARE(state().platform, std::optional<UpdatePlatform>(UpdatePlatform::linux));
        QCOMPARE(state().installedBuildNumber, 10102);
        QCOMPARE(state().skippedBuildNumber, 10150);
        QCOMPARE(state().latest.has_value(), checks);
        QCOMPARE(state().phase, checks ? UpdatePhase::available : UpdatePhase::idle);
        // The stored time moves only when a check ran. If a start that was not due moved it too,
        // frequent starts would put off the next check for ever.
        QCOMPARE(_preferences->value(AppUpdateController::kLastCheckKey).toLongLong(),
                 checks ? kNow.toMSecsSinceEpoch() : kNow.toMSecsSinceEpoch() - ageMs);
    }

    void manualCheckFindsANewerBuild()
    {
        publish(u"1.2.0"_s, 5000);
        // With no stored time this start is due and already finds the release. Connecting after it
        // keeps its signals out of `phases`, which then holds only the manual check's two steps.
        runTask(_controller->start());
        QList<UpdatePhase> phases;
        connect(_controller.get(), &AppUpdateController::changed, this, [&] { phases << state().phase; });
        runTask(_controller->check(true));
        QCOMPARE(phases, (QList<UpdatePhase>{UpdatePhase::checking, UpdatePhase::available}));
        QCOMPARE(state().latest->label, u"v1.2.0"_s);
        QCOMPARE(state().totalBytes, qint64(5000));
        QCOMPARE(state().receivedBytes, qint64(0));
        QVERIFY(!state().error);
        QVERIFY(state().shouldNudge());
        QCOMPARE(state().lastChecked, std::optional<QDateTime>(kNow));
    }

    // The explanation travels in `error` while the phase is upToDate, so the phase alone does not
    // tell this case from an ordinary up-to-date result.
    void manualCheckWithNothingPublished()
    {
        runTask(_controller->start());
        runTask(_controller->check(true));
        QCOMPARE(state().phase, UpdatePhase::upToDate);
        QCOMPARE(state().error, std::optional<QString>(u"No builds are published for Linux yet."_s));
    }

    // Offline is said as such, not as "no builds"; an automatic check stays silent.
    void unreachableSite()
    {
        // Read while the site is running; once the site is destroyed, the address is still well
        // formed but the connection fails.
        const QUrl closed = _site->server().downloadsBaseUrl();
        _site.reset();
        makeController(closed);
        runTask(_controller->start()); // due: never checked
        const UpdateSnapshot afterStart = state();
        QCOMPARE(afterStart.phase, UpdatePhase::idle);
        QVERIFY(!afterStart.error);
        QVERIFY(!afterStart.lastChecked);

        runTask(_controller->check(true));
        QCOMPARE(state().phase, UpdatePhase::error);
        QCOMPARE(state().error,
                 std::optional<QString>(u"Could not reach the update server. Check your connection and try again."_s));
        // A failed manual check still leaves the clock's time in the preferences.
        QCOMPARE(_preferences->value(AppUpdateController::kLastCheckKey).toLongLong(), kNow.toMSecsSinceEpoch());
    }

    // A manifest with a mistyped member fails the check as a whole: silently when automatic, explained when manual.
    void failedCheck()
    {
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/json", R"([{"platform":"quorvelLinux","file":5}])"));
        makeController(server.url());
        runTask(_controller->start());
        QCOMPARE(state().phase, UpdatePhase::idle);
        QVERIFY(!state().latest && !state().error && !state().lastChecked);
        QCOMPARE(state().installedBuildNumber, 10102);

        runTask(_controller->check(true));
        QCOMPARE(state().phase, UpdatePhase::error);
        QCOMPARE(state().error, std::optional<QString>(u"The update could not be completed: the release manifest's "
                                                       u"\"file\" has the wrong type"_s));
    }

    // skip() records the offered build in the snapshot and the preferences. The nudge returns with
    // 1.3.0 because 10300 is above the skipped 10200.
    void skipHidesTheBannerUntilANewerBuild()
    {
        publish(u"1.2.0"_s);
        runTask(_controller->start());
        QVERIFY(state().shouldNudge());
        _controller->skip();
        QCOMPARE(state().skippedBuildNumber, 10200);
        QCOMPARE(_preferences->value(AppUpdateController::kSkippedBuildKey).toInt(), 10200);
        QVERIFY(!state().shouldNudge());
        QCOMPARE(state().phase, UpdatePhase::available); // the screen still offers it

        publish(u"1.3.0"_s);
        // The clock has not moved since start() ran its check, yet this automatic check goes
        // through: the six-hour limit is applied by start(), not by check().
        runTask(_controller->check(false));
        QCOMPARE(state().latest->buildNumber, 10300);
        QVERIFY(state().shouldNudge());
    }

    // Follows the partial file: stopping leaves bytes on disk, the next check reports them as
    // received, and the next download asks the site only for the rest.
    void stopThenResume()
    {
        const qint64 size = 3 * 1024 * 1024;
        const auto published = publish(u"1.2.0"_s, size);
        runTask(_controller->start());
        // The pause per chunk stretches the 3 MiB transfer, so the test can look in and stop it
        // midway.
        _site->server().downloads().setFaults({.chunkDelayMs = 10});

        bool done = false;
        // The lambda outlives the task: its captures live in the lambda object, not in the coroutine's frame.
        const auto body = [&]() -> QCoro::Task<void> {
            co_await _controller->download();
            done = true;
        };
        // The coroutine starts at the call and is held instead of awaited, so the test can act
        // while the download runs; `done` tells when it has returned.
        QCoro::Task<void> running = body();
        QVERIFY(waitUntil([&] { return state().receivedBytes > 128 * 1024; }));
        QCOMPARE(state().phase, UpdatePhase::downloading);
        QVERIFY(state().progress() > 0.0 && state().progress() < 1.0);

        // A check asked for during the download does nothing.
        runTask(_controller->check(true));
        QCOMPARE(state().phase, UpdatePhase::downloading);
        QVERIFY(_controller->isBusy());

        _controller->cancelDownload();
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(state().phase, UpdatePhase::available);
        // A stop sets an error text as a failure would, but the phase goes back to the offer so
        // the download can be started again.
        QVERIFY(state().error->startsWith(u"The update could not be completed: "_s));
        QVERIFY(!state().downloadedPath);
        QVERIFY(!_controller->isBusy());
        const qint64 kept = _service->partialBytes(clientRelease(published));
        QVERIFY(kept > 0);

        _site->server().downloads().setFaults({});
        // Cleared so that first() below is the resumed request. With 200,000 bytes kept, for
        // example, its range must begin with "bytes=200000-".
        _site->server().downloads().clearRangesRequested();
        runTask(_controller->check(true));
        QCOMPARE(state().receivedBytes, kept); // what the interrupted download left
        runTask(_controller->download());
        QCOMPARE(state().phase, UpdatePhase::downloaded);
        QVERIFY(!state().error);
        QCOMPARE(state().receivedBytes, size);
        QVERIFY(_site->server().downloads().rangesRequested().first().startsWith("bytes=" + QByteArray::number(kept) + '-'));
        // The digest covers the joined file, so a gap or overlap at the resume point would show
        // here.
        QCOMPARE(AppUpdateService::sha256OfFile(*state().downloadedPath), published.sha256);
    }

    void verifiedCopyCompletesAtOnce()
    {
        const auto published = publish(u"1.2.0"_s, 4000);
        runTask(_controller->start());
        runTask(_controller->download());
        QCOMPARE(state().phase, UpdatePhase::downloaded);

        makeController(_site->server().downloadsBaseUrl());
        runTask(_controller->start());
        // The first controller stored kNow, so start() was not due; the manual check is what gives
        // this controller a release to download.
        runTask(_controller->check(true));
        _site->server().downloads().clearRangesRequested();
        QList<std::pair<qint64, qint64>> seen;
        connect(_controller.get(), &AppUpdateController::changed, this,
                [&] { seen.append({state().receivedBytes, state().totalBytes}); });
        runTask(_controller->download());
        QCOMPARE(state().phase, UpdatePhase::downloaded);
        // The second signal must already carry the full counts. value(1) yields a pair of zeros
        // when fewer than two signals came, so the comparison fails instead of reading past the
        // end.
        QCOMPARE(seen.value(1), (std::pair<qint64, qint64>{4000, 4000}));
        QVERIFY(_site->server().downloads().rangesRequested().isEmpty());
    }

    void corruptedDownloadIsExplained()
    {
        publish(u"1.2.0"_s, 100'000);
        runTask(_controller->start());
        // Byte 99,999 is the last of 100,000, so the damage can be noticed only after the whole
        // archive has arrived.
        _site->server().downloads().setFaults({.flipByteAt = 99'999});
        runTask(_controller->download());
        QCOMPARE(state().phase, UpdatePhase::available);
        QCOMPARE(state().error, std::optional<QString>(u"The download did not match the published checksum, so it "
                                                       u"was deleted without being opened. Try again on a different "
                                                       u"network."_s));
    }

    // A failed launch returns to the downloaded phase, so installing can be tried again with the
    // same file; only a successful one leads to the exit callback.
    void installHandsOverAndExits()
    {
        publish(u"1.2.0"_s);
        runTask(_controller->start());
        runTask(_controller->download());
        const QString path = *state().downloadedPath;

        _launches.succeed = false;
        runTask(_controller->install());
        QCOMPARE(state().phase, UpdatePhase::downloaded);
        QVERIFY(state().error->startsWith(u"The update could not be completed: could not start /bin/sh"_s));
        QCOMPARE(_exits, 0);

        _launches.succeed = true;
        runTask(_controller->install());
        QCOMPARE(state().phase, UpdatePhase::installing);
        QVERIFY(!state().error);
        // The exit is delayed by exitDelayMs and needs the event loop, hence the wait instead of a
        // direct comparison.
        QVERIFY(waitUntil([&] { return _exits == 1; }));
        QCOMPARE(_launches.launches.last().arguments.value(2), path);
        for (const LaunchCommand &launch : std::as_const(_launches.launches)) {
            QDir(QFileInfo(launch.arguments.value(0)).path()).removeRecursively();
        }
    }

    // 150 of 100 bytes is capped at 1.0, and a default snapshot has no progress at all. copyWith()
    // keeps what it is not given, so emptying an optional takes an explicit clear flag.
    void snapshotCopyAndProgress()
    {
        UpdateSnapshot snapshot;
        QVERIFY(!snapshot.progress());
        snapshot = snapshot.copyWith({.receivedBytes = 150, .totalBytes = 100, .downloadedPath = u"/x"_s,
                                      .error = u"e"_s});
        QCOMPARE(snapshot.progress(), std::optional<double>(1.0));
        snapshot = snapshot.copyWith({.phase = UpdatePhase::available});
        QCOMPARE(snapshot.downloadedPath, std::optional<QString>(u"/x"_s)); // not given: kept
        snapshot = snapshot.copyWith({.clearDownload = true, .clearError = true});
        QVERIFY(!snapshot.downloadedPath && !snapshot.error);
    }
};

QTEST_GUILESS_MAIN(UpdateControllerTest)
#include "test_update_controller.moc"

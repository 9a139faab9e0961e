/*
 * Drives an update from check through download to install over an AppUpdateService, and shows each
 * step as a new snapshot. Every snapshot change goes through _set, which then emits changed(). A
 * check leaves the release that download() fetches, and download() leaves the path without which
 * install() does nothing. Checks and downloads share one busy flag, so they cannot overlap. Both
 * may resume after the controller is gone, so they test a QPointer before touching any member.
 */
#include "quorvel/client/controllers/app_update_controller.h"

#include "quorvel/client/services/app_update_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace quorvel {

namespace {

// Serves the plain fields only: T must be deduced alike from both arguments, so the snapshot's
// optional fields are copied by hand in copyWith.
template <typename T>
void replaceWhenGiven(T &field, const std::optional<T> &given)
{
    if (given) {
        field = *given;
    }
}

// Decides whether install() schedules the program's exit; on Android the program keeps running
// after the hand-over.
bool exitsAfterHandOver(UpdatePlatform platform)
{
    return platform != UpdatePlatform::android;
}

} // namespace

// Works on a copy, so the snapshot it is called on stays as it was.
UpdateSnapshot UpdateSnapshot::copyWith(const UpdateSnapshotChange &change) const
{
    UpdateSnapshot next = *this;
    replaceWhenGiven(next.phase, change.phase);
    if (change.platform) {
        next.platform = change.platform;
    }
    if (change.latest) {
        next.latest = change.latest;
    }
    replaceWhenGiven(next.installedBuildNumber, change.installedBuildNumber);
    replaceWhenGiven(next.receivedBytes, change.receivedBytes);
    replaceWhenGiven(next.totalBytes, change.totalBytes);
    if (change.downloadedPath) {
        next.downloadedPath = change.downloadedPath;
    }
    if (change.error) {
        next.error = change.error;
    }
    if (change.lastChecked) {
        next.lastChecked = change.lastChecked;
    }
    replaceWhenGiven(next.skippedBuildNumber, change.skippedBuildNumber);
    // The clear flags are applied last and therefore win: a change that carries both an error and
    // clearError ends with no error.
    if (change.clearDownload) {
        next.downloadedPath.reset();
    }
    if (change.clearError) {
        next.error.reset();
    }
    return next;
}

// 30 of 120 bytes gives 0.25. Without a positive total there is no division, and a count above the
// total is held at 1.0.
std::optional<double> UpdateSnapshot::progress() const
{
    if (totalBytes <= 0) {
        return std::nullopt;
    }
    return std::clamp(double(receivedBytes) / double(totalBytes), 0.0, 1.0);
}

// Compares build numbers only, whatever the phase. With build 10 installed and 12 skipped, a
// latest build of 12 stays quiet and 13 nudges.
bool UpdateSnapshot::shouldNudge() const
{
    return latest && latest->buildNumber > installedBuildNumber && latest->buildNumber > skippedBuildNumber;
}

// Both references are kept, so the service and the settings must outlive the controller. Empty
// options are filled in here, which lets the other methods call the clock and the exit function
// without testing them.
AppUpdateController::AppUpdateController(AppUpdateService &service, QSettings &preferences,
                                         AppUpdateControllerOptions options, QObject *parent)
    : QObject(parent), _service(service), _preferences(preferences), _options(std::move(options))
{
    if (!_options.clock) {
        _options.clock = [] { return QDateTime::currentDateTime(); };
    }
    if (!_options.exitProgram) {
        _options.exitProgram = [] { QCoreApplication::exit(0); };
    }
}

AppUpdateController::~AppUpdateController() = default;

QDateTime AppUpdateController::_now() const
{
    return _options.clock();
}

// The snapshot is replaced before the signal goes out, so a directly connected slot reads the new
// state. The signal is sent even when the change alters nothing.
void AppUpdateController::_set(const UpdateSnapshotChange &change)
{
    _snapshot = _snapshot.copyWith(change);
    emit changed();
}

// The pointer must not be null, because rethrowing a null one is undefined. Rethrowing is how the
// stored exception's type is recovered.
QString AppUpdateController::explain(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateFailure &known) {
        return known.message();
    } catch (const UpdateNetworkError &network) {
        return QStringLiteral("The update could not be completed: %1").arg(network.message());
    } catch (const std::exception &other) {
        return QStringLiteral("The update could not be completed: %1").arg(QString::fromUtf8(other.what()));
    } catch (...) {
        return QStringLiteral("The update could not be completed: an unknown failure");
    }
}

QCoro::Task<void> AppUpdateController::start()
{
    const int installed = installedBuildNumber();
    // The stored skip is loaded before the check, so a build skipped in an earlier run does not
    // nudge again.
    const int skipped = _preferences.value(kSkippedBuildKey, 0).toInt();
    UpdateSnapshotChange change{.installedBuildNumber = installed, .skippedBuildNumber = skipped};
    change.platform = _service.platform();
    _set(change);
    _service.cleanUp(installed);
    co_await checkIfDue();
}

QCoro::Task<void> AppUpdateController::checkIfDue()
{
    // With nothing stored the last check counts as 1970, so a first run checks at once. After a
    // check at 10:00, 15:59 is too early and 16:00 is due.
    const qint64 last = _preferences.value(kLastCheckKey, 0).toLongLong();
    if (_now().toMSecsSinceEpoch() - last >= kCheckIntervalMs) {
        co_await check(false);
    }
}

QCoro::Task<void> AppUpdateController::check(bool manual)
{
    const std::optional<UpdatePlatform> platform = _snapshot.platform ? _snapshot.platform : _service.platform();
    // Without a platform nothing is published for this system: the screen offers the downloads page instead.
    if (_busy || !platform) {
        co_return;
    }
    // Set before the first suspension, so a second call made while the fetch is pending returns at
    // once.
    _busy = true;
    QPointer<AppUpdateController> self(this);
    if (manual) {
        _set({.phase = UpdatePhase::checking, .clearError = true});
    }
    // Kept outside the try so that success and failure both pass the same test for a destroyed
    // controller before any member is used.
    std::exception_ptr failure;
    try {
        const std::optional<RemoteRelease> latest = co_await _service.fetchLatest();
        if (!self) {
            co_return;
        }
        _preferences.setValue(kLastCheckKey, _now().toMSecsSinceEpoch());
        // No release is an answer, not a failure: a manual check explains it through the error
        // text with phase upToDate, while an automatic one changes only the check time.
        if (!latest) {
            if (manual) {
                _set({.phase = UpdatePhase::upToDate,
                      .error = QStringLiteral("No builds are published for %1 yet.").arg(platformLabel(*platform)),
                      .lastChecked = _now()});
            } else {
                _set({.lastChecked = _now()});
            }
        } else {
            const int installed = installedBuildNumber();
            const bool newer = isNewer(installed, _service.installedReleaseSha256().value_or(QString()), *latest);
            // Received bytes start from what the service reports as already fetched: 40 of 100
            // bytes makes progress() give 0.4 before a download starts.
            UpdateSnapshotChange change{.phase = newer ? UpdatePhase::available : UpdatePhase::upToDate,
                                        .latest = *latest,
                                        .installedBuildNumber = installed,
                                        .receivedBytes = _service.partialBytes(*latest),
                                        .totalBytes = latest->sizeBytes,
                                        .lastChecked = _now(),
                                        .clearError = true};
            change.platform = platform;
            _set(change);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // A site that could not be reached still counts as a check done: the next automatic one waits its interval.
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateFailure &) {
            _preferences.setValue(kLastCheckKey, _now().toMSecsSinceEpoch());
        } catch (...) {
        }
        // An automatic check leaves phase and error untouched here. After a manual failure an
        // earlier latest release stays in the snapshot, so it can still be downloaded.
        if (manual) {
            _set({.phase = UpdatePhase::error, .error = explain(failure)});
        }
    }
    _busy = false;
}

// Stored for later runs and put in the snapshot for this one. The phase stays, so the skipped
// build can still be downloaded.
void AppUpdateController::skip()
{
    if (!_snapshot.latest) {
        return;
    }
    const int build = _snapshot.latest->buildNumber;
    _preferences.setValue(kSkippedBuildKey, build);
    _set({.skippedBuildNumber = build});
}

QCoro::Task<void> AppUpdateController::download()
{
    if (!_snapshot.latest || _busy) {
        co_return;
    }
    _busy = true;
    // A copy in the coroutine's own frame, since progress reports replace the snapshot while the
    // download is suspended.
    const RemoteRelease latest = *_snapshot.latest;
    QPointer<AppUpdateController> self(this);
    // The old path is cleared at the start, so install() cannot take an earlier file while this
    // download runs.
    _set({.phase = UpdatePhase::downloading,
          .receivedBytes = 0,
          .totalBytes = latest.sizeBytes,
          .clearDownload = true,
          .clearError = true});
    std::exception_ptr failure;
    try {
        // Captures the QPointer instead of `this`, so a report arriving after the controller is
        // destroyed is dropped.
        UpdateProgress onProgress = [self](qint64 received, qint64 total) {
            if (self) {
                self->_set({.phase = UpdatePhase::downloading, .receivedBytes = received, .totalBytes = total});
            }
        };
        const QString path = co_await _service.download(latest, std::move(onProgress));
        if (!self) {
            co_return;
        }
        _set({.phase = UpdatePhase::downloaded, .downloadedPath = path});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        // Back to available with the release kept, so download() can be tried again.
        _set({.phase = UpdatePhase::available, .error = explain(failure), .clearDownload = true});
    }
    _busy = false;
}

// Leaves the busy flag alone: it falls when the download coroutine ends, and until then a new
// download() does nothing.
void AppUpdateController::cancelDownload()
{
    _service.cancel();
    _set({.phase = UpdatePhase::available});
}

QCoro::Task<void> AppUpdateController::install()
{
    if (!_snapshot.latest || !_snapshot.downloadedPath) {
        co_return;
    }
    // Copied before _set, whose listeners may change the snapshot.
    const RemoteRelease latest = *_snapshot.latest;
    const QString path = *_snapshot.downloadedPath;
    _set({.phase = UpdatePhase::installing, .clearError = true});
    try {
        _service.install(latest, path);
    } catch (...) {
        // The path is kept, so install() can be called again.
        _set({.phase = UpdatePhase::downloaded, .error = explain(std::current_exception())});
        co_return;
    }
    // The timer is bound to this controller, so destroying it within the delay cancels the exit.
    // Until then the phase stays installing.
    if (exitsAfterHandOver(latest.platform)) {
        // The script waits for this process to end before it touches the install folder.
        QTimer::singleShot(_options.exitDelayMs, this, [this] { _options.exitProgram(); });
    } else {
        _set({.phase = UpdatePhase::downloaded});
    }
}

} // namespace quorvel

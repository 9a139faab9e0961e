#pragma once
// The one observable controller of updating: checks for a newer build (at start-up when due, and when asked),
// remembers the last check and the skipped build, downloads, installs, and publishes everything as one
// UpdateSnapshot that the update screen and the mailbox banner render.

#include "quorvel/client/models/app_update_models.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class QSettings;

namespace quorvel {

class AppUpdateService;

enum class UpdatePhase { idle, checking, upToDate, available, downloading, downloaded, installing, error };

struct UpdateSnapshotChange;

/// Where updating stands. A change makes a new snapshot.
struct UpdateSnapshot {
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<UpdatePlatform> platform;
    std::optional<RemoteRelease> latest;
    int installedBuildNumber = 0;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    std::optional<QString> downloadedPath;
    std::optional<QString> error;
    std::optional<QDateTime> lastChecked;
    int skippedBuildNumber = 0;

    /// Each member given replaces the old value; one not given keeps it. `clearDownload` and `clearError` are the
    /// only ways back to none for the downloaded path and the error.
    UpdateSnapshot copyWith(const UpdateSnapshotChange &change) const;
    /// receivedBytes ÷ totalBytes within 0…1, or none while no size is known (an indeterminate bar).
    std::optional<double> progress() const;
    /// Whether the banner nudges: a latest release above both the installed and the skipped build.
    bool shouldNudge() const;

    bool operator==(const UpdateSnapshot &) const = default;
};

struct UpdateSnapshotChange {
    std::optional<UpdatePhase> phase{};
    std::optional<UpdatePlatform> platform{};
    std::optional<RemoteRelease> latest{};
    std::optional<int> installedBuildNumber{};
    std::optional<qint64> receivedBytes{};
    std::optional<qint64> totalBytes{};
    std::optional<QString> downloadedPath{};
    std::optional<QString> error{};
    std::optional<QDateTime> lastChecked{};
    std::optional<int> skippedBuildNumber{};
    bool clearDownload = false;
    bool clearError = false;
};

struct AppUpdateControllerOptions {
    std::function<QDateTime()> clock{}; // empty: the system clock
    std::function<void()> exitProgram{}; // empty: QCoreApplication::exit(0)
    int exitDelayMs = 400;              // how long the program stays after handing over to the install script
};

class AppUpdateController : public QObject {
    Q_OBJECT
public:
    static inline const QString kLastCheckKey = QStringLiteral("quorvel.update.lastCheck");
    static inline const QString kSkippedBuildKey = QStringLiteral("quorvel.update.skippedBuild");
    static constexpr qint64 kCheckIntervalMs = 6ll * 60 * 60 * 1000;

    /// `preferences` holds the time of the last check and the skipped build across restarts.
    AppUpdateController(AppUpdateService &service, QSettings &preferences, AppUpdateControllerOptions options = {},
                        QObject *parent = nullptr);
    ~AppUpdateController() override;

    const UpdateSnapshot &snapshot() const { return _snapshot; }
    AppUpdateService &service() { return _service; }
    /// True while a check or a download runs.
    bool isBusy() const { return _busy; }

    /// Once at start-up, after the first frame: fills the platform, installed and skipped build, clears stale
    /// downloads and checks when one is due. Never fails.
    QCoro::Task<void> start();
    /// Checks when 6 hours or more have passed since the last check. Never fails.
    QCoro::Task<void> checkIfDue();
    /// Checks for a newer build. A manual check shows its progress and failures; an automatic one stays silent.
    /// Nothing while a check or download runs. Never fails.
    QCoro::Task<void> check(bool manual = false);
    /// Stops the nudge for the latest build.
    void skip();
    /// Downloads the latest release. Nothing without one or while busy. Never fails: the error goes to the snapshot.
    QCoro::Task<void> download();
    /// Stops a running download; it then ends as a failure with the cancellation's text.
    void cancelDownload();
    /// Installs the downloaded release; on the desktop the program exits shortly after. Never fails.
    QCoro::Task<void> install();

    /// The text shown for a failure: an UpdateFailure's message, else "The update could not be completed: {what}".
    static QString explain(const std::exception_ptr &failure);

signals:
    void changed();

private:
    void _set(const UpdateSnapshotChange &change);
    QDateTime _now() const;

    AppUpdateService &_service;
    QSettings &_preferences;
    AppUpdateControllerOptions _options;
    UpdateSnapshot _snapshot;
    bool _busy = false;
};

} // namespace quorvel

#pragma once
// The update page: the installed and the latest build, a download's progress, the next action, the changelog and
// the checksum the download is proved against. It renders the update controller's snapshot and re-renders on every
// change; leaving it does not stop a download.

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/ui/components/page_stack.h"

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class UpdateProgressBar;

/// What the status card shows for a snapshot, worked out apart from any widget so tests can read it.
struct UpdateStatusView {
    enum class Badge { upToDate, available };
    enum class Actions { openDownloadsPage, install, stop, installing, checkAgain, downloadOrSkip };

    QString headline;
    Badge badge = Badge::upToDate;
    QString installedLine;  // "Installed v1.1.2-260906 · Linux"
    QStringList chips;      // label, size, publication date of a newer release
    bool showsProgress = false;
    QString progressText;   // "1.5 MB of 200 MB"
    Actions actions = Actions::checkAgain;
    QString installLabel;   // "Install and restart" or "Install"
    QString installNote;

    /// `installedLabel` is the running build's label as shown to users.
    static UpdateStatusView of(const UpdateSnapshot &snapshot, const QString &installedLabel);
    bool operator==(const UpdateStatusView &) const = default;
};

/// A page above the root screen, opened from the settings screen and the mailbox's update banner.
class UpdateScreen : public Page {
    Q_OBJECT
public:
    /// Asks for one manual check when built.
    explicit UpdateScreen(AppUpdateController &updates, QWidget *parent = nullptr);

    /// What the status card shows now.
    const UpdateStatusView &statusView() const { return _view; }

private:
    void follow();
    void rebuild();
    QWidget *buildStatusCard();
    QWidget *buildActions();
    QWidget *buildChangelog(const RemoteRelease &release);
    QWidget *buildVerification(const RemoteRelease &release);
    void updateProgress();

    AppUpdateController &_updates;
    bool _firstCheckAsked = false;
    UpdateStatusView _view;
    std::optional<UpdateSnapshot> _shown; // the snapshot the panels were built from
    QVBoxLayout *_column = nullptr;
    QWidget *_panels = nullptr;
    UpdateProgressBar *_progress = nullptr;
    vorn::ui::VornText *_progressText = nullptr;
};

} // namespace quorvel

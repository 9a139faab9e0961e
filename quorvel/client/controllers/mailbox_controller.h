#pragma once
// Everything the mailbox screen shows: the selected folder or the Outgoing view, the folder's messages, the folder
// counts and quota, the search text, and the loading, refreshing, offline and error states. Shows what the device
// holds at once, then refreshes from the service, and again every 90 seconds. The user's flags, moves, deletions
// and opened messages change the lists in memory at once; the repository carries them to the database and the
// service afterwards. Owns the outgoing queue; views of the queue follow the queue's own signals.
//
// Sign-out calls reset(): work still in flight for the old account (a refresh waiting for the service, a start
// about to arm the timer) ends without touching the state, the timer or the database.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/services/outgoing_queue.h"
#include "quorvel_base/liveness.h"

#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace quorvel {

/// What the mailbox shows; replaced whole on every change.
struct MailboxState {
    MailFolder folder = MailFolder::inbox;
    bool showingOutgoing = false;
    QList<MailEntry> entries; // newest first, as the database lists them
    QList<FolderCount> counts;
    std::optional<QuotaUsage> quota;
    bool loading = false;    // the folder's stored messages are being read after a folder change
    bool refreshing = false; // a refresh is running
    bool offline = false;    // the last refresh did not reach the service, or was refused with 401
    std::optional<QString> error; // the message of the last refresh the service refused
    QString query;
    qint64 outboxCount = 0; // outbox rows waiting at the last refresh

    bool operator==(const MailboxState &) const = default;
};

class MailboxController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{90'000};

    explicit MailboxController(MailRepository &repository, std::chrono::milliseconds refreshInterval = kRefreshInterval,
                               QObject *parent = nullptr);

    const MailboxState &state() const { return _state; }
    OutgoingQueue &outgoing() { return _outgoing; }
    /// The entries matching the search, as conversations; in the drafts folder one thread per draft.
    QList<MailThread> threads() const;
    /// Whether the periodic refresh runs.
    bool isTimerRunning() const { return _timer != nullptr && _timer->isActive(); }

    /// Loads the inbox, then refreshes every 90 seconds. Failures end in the state's `offline` or `error`.
    QCoro::Task<void> start();
    /// Shows the folder's stored messages, then refreshes it. Never fails: a store that cannot be read ends the
    /// loading with the state's `error`.
    QCoro::Task<void> select(MailFolder folder);
    /// Syncs the folder, the counts and the outbox, and resends queued messages. A refresh asked for while one runs
    /// is dropped. Never fails: the service's failures end in `offline` or `error`, the device's in `error`.
    QCoro::Task<void> refresh();
    /// Marks the message's thread seen (in memory now, stored in the background) and opens the message.
    QCoro::Task<OpenedMessage> open(MailEntry entry);
    void search(const QString &text);
    /// Never fails: a flag the device could not store ends in `error`.
    QCoro::Task<void> toggleFlag(MailEntry entry);
    QCoro::Task<void> move(MailEntry entry, MailFolder target);
    /// Deletes the message; permanently when the trash is selected. (`delete` is taken by the language.)
    QCoro::Task<void> remove(MailEntry entry);
    void showOutgoing();
    /// The domains of every sender and recipient the device holds outside spam and trash: those the user
    /// corresponds with (the account's own addresses among them, as the recipient of its mail). Fails as the
    /// database does.
    QCoro::Task<QSet<QString>> correspondentDomains();
    /// Sign-out: stops the timer, empties the queue, drops what is in flight and returns to a fresh state.
    void reset();
    /// Bumped by every reset: work begun in an older generation leaves the controller alone.
    quint64 generation() const { return _generation; }

signals:
    void changed();

private:
    using Liveness = quorvel::Liveness<MailboxController>;

    void _setState(MailboxState state);
    /// Shows a failure nobody waits for as the state's error, unless the work belongs to a reset session.
    void _showFailure(std::exception_ptr failure);
    QCoro::Task<void> _refreshSteps(Liveness alive, MailFolder folder);
    QCoro::Task<void> _deliverOutbox(Liveness alive, MailFolder folder);
    void _markSeenLocally(const QList<MailEntry> &list);
    QCoro::Task<void> _persistSeen(QList<MailEntry> list);
    QCoro::Task<void> _removeAndSync(MailEntry entry, std::optional<MailFolder> target);
    void _refreshInBackground();

    MailRepository &_repository;
    OutgoingQueue _outgoing;
    std::chrono::milliseconds _refreshInterval;
    std::unique_ptr<QTimer> _timer;
    MailboxState _state;
    quint64 _generation = 0;
    std::optional<QString> _refusedChange; // shown when the refresh that carried it ends
    std::optional<QSet<QString>> _knownDomains; // correspondentDomains() since the last refresh
};

} // namespace quorvel

#include "quorvel/client/controllers/mailbox_controller.h"

#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/client/services/phishing_signals.h"

#include <algorithm>

namespace quorvel {

namespace {

QList<MailEntry> withoutId(const QList<MailEntry> &entries, const QString &id)
{
    QList<MailEntry> out;
    for (const MailEntry &entry : entries) {
        if (entry.envelope.id != id) {
            out.append(entry);
        }
    }
    return out;
}

bool countsAsOffline(const ApiException &error)
{
    return error.statusCode() == 0 || error.statusCode() == 401;
}

} // namespace

MailboxController::MailboxController(MailRepository &repository, std::chrono::milliseconds refreshInterval,
                                     QObject *parent)
    : QObject(parent), _repository(repository), _outgoing(repository), _refreshInterval(refreshInterval)
{
    _outgoing.setOnSent([this] { _refreshInBackground(); });
}

void MailboxController::_setState(MailboxState state)
{
    if (state == _state) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

void MailboxController::_showFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionEnded &) {
        // The account it worked for is gone; there is nobody to tell.
    } catch (const ApiException &error) {
        MailboxState s = _state;
        s.offline = countsAsOffline(error);
        s.error = countsAsOffline(error) ? std::nullopt : std::optional<QString>(error.message());
        _setState(std::move(s));
    } catch (const std::exception &error) {
        MailboxState s = _state;
        s.error = QString::fromUtf8(error.what());
        _setState(std::move(s));
    }
}

void MailboxController::_refreshInBackground()
{
    refresh(); // its failures end in the state; the next tick tries again
}

QList<MailThread> MailboxController::threads() const
{
    const QList<MailEntry> found = searchEntries(_state.entries, _state.query);
    if (_state.folder != MailFolder::drafts) {
        return buildThreads(found);
    }
    // Drafts share Message-IDs with what they answer; each stands alone.
    QList<MailThread> threads;
    threads.reserve(found.size());
    for (const MailEntry &entry : found) {
        threads.append(MailThread{entry, {entry}, 0});
    }
    return threads;
}

QCoro::Task<void> MailboxController::start()
{
    const Liveness alive(this);
    std::exception_ptr failure;
    try {
        co_await select(MailFolder::inbox);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return; // signed out meanwhile: no timer for an account that is gone
    }
    if (failure) {
        _showFailure(failure);
    }
    _timer = std::make_unique<QTimer>();
    connect(_timer.get(), &QTimer::timeout, this, &MailboxController::_refreshInBackground);
    _timer->start(_refreshInterval);
    // What an earlier run was sending when it stopped goes out now, offline or not (it waits as queued then). After
    // the inbox is on screen: a folder picked meanwhile must not be replaced by the start's inbox.
    co_await _outgoing.restoreUnsent();
}

QCoro::Task<void> MailboxController::select(MailFolder folder)
{
    const Liveness alive(this);
    MailboxState cleared = _state;
    cleared.showingOutgoing = false;
    cleared.folder = folder;
    cleared.entries = {};
    cleared.loading = true;
    cleared.error.reset();
    _setState(std::move(cleared));

    QList<MailEntry> entries;
    QList<FolderCount> counts;
    std::exception_ptr failure;
    try {
        entries = co_await _repository.cachedEntries(folder);
        if (!alive) {
            co_return;
        }
        counts = co_await _repository.cachedCounts();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        // Nobody awaits a folder pick: the list must stop loading and say why, not spin on.
        MailboxState stopped = _state;
        if (stopped.folder == folder) {
            stopped.loading = false;
        }
        _setState(std::move(stopped));
        _showFailure(failure);
        co_return;
    }
    MailboxState loaded = _state;
    if (loaded.folder == folder) { // a later selection owns the list now
        loaded.entries = entries;
        loaded.loading = false;
    }
    loaded.counts = counts;
    _setState(std::move(loaded));
    co_await refresh();
}

QCoro::Task<void> MailboxController::refresh()
{
    if (_state.refreshing) {
        co_return;
    }
    const Liveness alive(this);
    {
        MailboxState s = _state;
        s.refreshing = true;
        _setState(std::move(s));
    }
    try {
        QCoro::Task<void> steps = _refreshSteps(alive, _state.folder);
        co_await steps;
    } catch (const SessionEnded &) {
        co_return; // the state belongs to the next session
    } catch (const ApiException &error) {
        if (!alive) {
            co_return;
        }
        MailboxState s = _state;
        s.offline = countsAsOffline(error);
        s.error = countsAsOffline(error) ? std::nullopt : std::optional<QString>(error.message());
        s.refreshing = false;
        _setState(std::move(s));
        co_return;
    } catch (...) {
        // The device failing (its database, its vault): shown like a refusal, so that a refresh nobody waits for
        // (the timer's, the refresh button's) never loses its failure.
        if (alive) {
            MailboxState s = _state;
            s.refreshing = false;
            _setState(std::move(s));
            _showFailure(std::current_exception());
        }
        co_return;
    }
    if (!alive) {
        co_return;
    }
    MailboxState s = _state;
    s.offline = false;
    s.error = std::exchange(_refusedChange, std::nullopt);
    _knownDomains.reset(); // the refresh may have brought mail from someone new
    s.refreshing = false;
    _setState(std::move(s));
}

QCoro::Task<void> MailboxController::_refreshSteps(Liveness alive, MailFolder folder)
{
    // A refresh that finishes after another folder was selected keeps its list out of the newer folder's view.
    const auto applyEntries = [this, folder](const QList<MailEntry> &synced, const QSet<QString> &seen) {
        if (_state.folder != folder) {
            return;
        }
        MailboxState s = _state;
        s.entries = preserveSeenEntries(synced, seen);
        _setState(std::move(s));
    };

    // What the user changed while the service was away goes first, so the listing below already holds it.
    const QStringList refused = co_await _repository.replayChanges();
    if (!alive) {
        co_return;
    }
    if (!refused.isEmpty()) {
        _refusedChange =
            QStringLiteral("The service did not accept a change made while offline: %1").arg(refused.last());
    }

    const QSet<QString> seenBefore = seenIdsOf(_state.entries);
    const QList<MailEntry> synced = co_await _repository.syncFolder(folder);
    if (!alive) {
        co_return;
    }
    applyEntries(synced, seenBefore);

    const FolderSync sync = co_await _repository.syncFolders();
    if (!alive) {
        co_return;
    }
    const QList<MailEntry> folderEntries = preserveSeenEntries(synced, seenBefore);
    const QList<FolderCount> counts = reconcileFolderUnread(sync.folders, folder, folderEntries);
    {
        MailboxState s = _state;
        s.counts = counts;
        s.quota = sync.quota;
        _setState(std::move(s));
    }
    if (counts != sync.folders) {
        co_await _repository.saveFolderCounts(counts);
        if (!alive) {
            co_return;
        }
    }
    QCoro::Task<void> delivering = _deliverOutbox(alive, folder);
    co_await delivering;
    if (!alive) {
        co_return;
    }
    co_await _outgoing.retryQueued();
}

QCoro::Task<void> MailboxController::_deliverOutbox(Liveness alive, MailFolder folder)
{
    const auto showOutboxCount = [this](qint64 count) {
        MailboxState s = _state;
        s.outboxCount = count;
        _setState(std::move(s));
    };
    const qint64 outboxCount = co_await _repository.pendingCount();
    if (!alive) {
        co_return;
    }
    showOutboxCount(outboxCount);
    if (outboxCount == 0) {
        co_return;
    }
    // Rows the outgoing queue of this run owns are its to deliver, never twice.
    const auto ownedByQueue = [alive](const QString &id) { return alive && alive->_outgoing.handlesOutboxRow(id); };
    const int delivered = co_await _repository.flushOutbox(ownedByQueue);
    if (!alive || delivered == 0) {
        co_return;
    }
    const qint64 left = co_await _repository.pendingCount();
    if (!alive) {
        co_return;
    }
    showOutboxCount(left);
    const QList<MailEntry> again = co_await _repository.syncFolder(folder);
    if (!alive || _state.folder != folder) {
        co_return;
    }
    MailboxState s = _state;
    s.entries = preserveSeenEntries(again, seenIdsOf(_state.entries));
    _setState(std::move(s));
}

QCoro::Task<OpenedMessage> MailboxController::open(MailEntry entry)
{
    const QList<MailEntry> toMark = unreadMessagesInThread(_state.entries, entry);
    _markSeenLocally(toMark);
    _persistSeen(toMark); // not awaited: the message opens while the flags are written
    co_return co_await _repository.open(std::move(entry));
}

QCoro::Task<QSet<QString>> MailboxController::correspondentDomains()
{
    // Every folder's stored headers are opened to collect them: once per refresh, not once per opened message.
    if (_knownDomains) {
        co_return QSet<QString>(*_knownDomains);
    }
    const Liveness alive(this);
    QList<MailEntry> held;
    for (const MailFolder folder : MailFolder::all()) {
        if (folder == MailFolder::spam || folder == MailFolder::trash) {
            continue; // a look-alike sender is not someone the user writes with
        }
        QCoro::Task<QList<MailEntry>> reading = _repository.cachedEntries(folder);
        held += co_await std::move(reading);
        if (!alive) {
            throw SessionEnded();
        }
    }
    _knownDomains = quorvel::correspondentDomains(held);
    co_return QSet<QString>(*_knownDomains);
}

void MailboxController::_markSeenLocally(const QList<MailEntry> &list)
{
    QSet<QString> ids;
    for (const MailEntry &entry : list) {
        if (!entry.envelope.flags.seen) {
            ids.insert(entry.envelope.id);
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    MailboxState s = _state;
    bool changedAny = false;
    for (MailEntry &held : s.entries) {
        if (!ids.contains(held.envelope.id) || held.envelope.flags.seen) {
            continue;
        }
        held = held.withFlags(held.envelope.flags.copyWith(true));
        const MailFolder folder = held.envelope.folder;
        const auto count = std::find_if(s.counts.cbegin(), s.counts.cend(),
                                        [&](const FolderCount &c) { return c.folder == folder; });
        const qint64 unread = count == s.counts.cend() ? 0 : count->unread;
        s.counts = withFolderUnread(s.counts, folder, unread - 1);
        changedAny = true;
    }
    if (changedAny) {
        _setState(std::move(s));
    }
}

QCoro::Task<void> MailboxController::_persistSeen(QList<MailEntry> list)
{
    const Liveness alive(this);
    std::exception_ptr failure;
    try {
        bool wrote = false;
        for (const MailEntry &entry : list) {
            if (entry.envelope.flags.seen) {
                continue;
            }
            co_await _repository.setFlags(entry, true);
            if (!alive) {
                co_return;
            }
            wrote = true;
        }
        if (wrote) {
            const QList<FolderCount> counts = _state.counts;
            co_await _repository.saveFolderCounts(counts);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The service's refusals stay with the repository; what arrives here is the device failing to store them.
    if (failure && alive) {
        _showFailure(failure);
    }
}

void MailboxController::search(const QString &text)
{
    MailboxState s = _state;
    s.query = text;
    _setState(std::move(s));
}

QCoro::Task<void> MailboxController::toggleFlag(MailEntry entry)
{
    const bool flagged = !entry.envelope.flags.flagged;
    const MessageFlags flags = entry.envelope.flags.copyWith(std::nullopt, flagged);
    MailboxState s = _state;
    for (MailEntry &held : s.entries) {
        if (held.envelope.id == entry.envelope.id) {
            held = held.withFlags(flags);
        }
    }
    _setState(std::move(s));
    const Liveness alive(this);
    try {
        co_await _repository.setFlags(std::move(entry), std::nullopt, flagged);
    } catch (...) {
        // The service's refusals stay with the repository; this is the device failing to store the flag.
        if (alive) {
            _showFailure(std::current_exception());
        }
    }
}

QCoro::Task<void> MailboxController::move(MailEntry entry, MailFolder target)
{
    co_await _removeAndSync(std::move(entry), target);
}

QCoro::Task<void> MailboxController::remove(MailEntry entry)
{
    co_await _removeAndSync(std::move(entry), std::nullopt);
}

QCoro::Task<void> MailboxController::_removeAndSync(MailEntry entry, std::optional<MailFolder> target)
{
    const Liveness alive(this);
    const bool permanent = _state.folder == MailFolder::trash;
    {
        MailboxState s = _state;
        s.entries = withoutId(s.entries, entry.envelope.id);
        _setState(std::move(s));
    }
    std::optional<ApiException> failure;
    std::exception_ptr deviceFailure;
    try {
        if (target) {
            co_await _repository.move(entry, *target);
        } else {
            co_await _repository.remove(entry, permanent);
        }
    } catch (const ApiException &error) {
        failure = error;
    } catch (...) {
        deviceFailure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (deviceFailure) {
        // The device could not record the change: the message comes back into the list, the reason shows, and
        // the caller keeps it open to try again.
        co_await select(_state.folder);
        if (alive) {
            _showFailure(deviceFailure);
        }
        std::rethrow_exception(deviceFailure);
    }
    if (!failure) {
        co_await refresh();
        co_return;
    }
    // The service did not take the change: show the folder as the device and the service now hold it.
    co_await select(_state.folder);
    if (alive && !countsAsOffline(*failure)) {
        MailboxState s = _state;
        s.error = failure->message();
        _setState(std::move(s));
    }
}

void MailboxController::showOutgoing()
{
    MailboxState s = _state;
    s.showingOutgoing = true;
    s.error.reset();
    _setState(std::move(s));
}

void MailboxController::reset()
{
    ++_generation;
    _refusedChange.reset();
    _knownDomains.reset();
    _repository.endSession();
    _timer.reset();
    _outgoing.clear();
    _setState(MailboxState{});
}

} // namespace quorvel

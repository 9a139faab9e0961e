#include "quorvel/client/services/outgoing_queue.h"

#include "quorvel/client/services/mailbox_functions.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel {

// --- PendingUpload ---

std::shared_ptr<PendingUpload> PendingUpload::start(MailRepository &repository, OutgoingAttachment attachment,
                                                    ProgressCallback onProgress, CancelToken *cancel)
{
    std::shared_ptr<PendingUpload> upload(new PendingUpload());
    // The running task holds its own reference: the upload finishes even when every holder has let go.
    run(upload, repository, std::move(attachment), std::move(onProgress), cancel);
    return upload;
}

QCoro::Task<void> PendingUpload::run(std::shared_ptr<PendingUpload> self, MailRepository &repository,
                                     OutgoingAttachment attachment, ProgressCallback onProgress, CancelToken *cancel)
{
    try {
        self->_ref = co_await repository.uploadLargeAttachment(std::move(attachment), std::move(onProgress), cancel);
    } catch (...) {
        self->_error = std::current_exception();
    }
    self->_finished = true;
    emit self->finished();
}

QCoro::Task<LargeAttachmentRef> PendingUpload::result()
{
    if (!_finished) {
        co_await qCoro(this, &PendingUpload::finished);
    }
    if (_error) {
        std::rethrow_exception(_error);
    }
    // A copy: QCoro's promise moves from any non-const lvalue it is given, and the composer and the queue both
    // wait for the same upload; the second would get a reference emptied by the first.
    co_return LargeAttachmentRef(*_ref);
}

// --- OutgoingQueue ---

std::optional<int> outgoingProgress(qint64 sent, qint64 total)
{
    if (total <= 0) {
        return std::nullopt;
    }
    return std::clamp(int(std::lround(double(sent) * 100.0 / double(total))), 0, 99);
}

OutgoingQueue::OutgoingQueue(MailRepository &repository, QObject *parent) : QObject(parent), _repository(repository) {}

OutgoingItem *OutgoingQueue::_find(const QString &id)
{
    const auto it = std::find_if(_items.begin(), _items.end(), [&](const OutgoingItem &item) { return item.id == id; });
    return it == _items.end() ? nullptr : &*it;
}

namespace {

/// Whether the Outgoing list shows the two the same way, progress aside.
bool sameView(const OutgoingItem &a, const OutgoingItem &b)
{
    return a.phase == b.phase && a.error == b.error && a.recipientsText == b.recipientsText &&
           a.subjectText == b.subjectText;
}

} // namespace

bool OutgoingQueue::_update(const QString &id, const std::function<void(OutgoingItem &)> &change)
{
    QList<OutgoingItem> items = _items;
    bool found = false;
    bool viewChanged = false;
    bool progressMoved = false;
    int progress = 0;
    for (OutgoingItem &item : items) {
        if (item.id == id) {
            const OutgoingItem before = item;
            change(item);
            found = true;
            viewChanged = viewChanged || !sameView(before, item);
            progressMoved = progressMoved || before.progress != item.progress;
            progress = item.progress;
        }
    }
    if (!found) {
        return false;
    }
    _items = std::move(items);
    if (viewChanged) {
        emit changed();
    } else if (progressMoved) {
        emit progressChanged(id, progress);
    }
    return true;
}

namespace {

OutgoingItem itemFor(QString id, OutgoingDraft draft)
{
    OutgoingItem item;
    item.id = std::move(id);
    const QString recipients = draft.recipients();
    item.recipientsText = recipients.isEmpty() ? QStringLiteral("(no recipients)") : recipients;
    const QString subject = draft.subject.trimmed();
    item.subjectText = subject.isEmpty() ? QStringLiteral("(no subject)") : subject;
    const bool uploadsLeft = std::any_of(draft.largeWork.cbegin(), draft.largeWork.cend(),
                                         [](const OutgoingLargeWork &work) { return !work.ref; });
    item.phase = uploadsLeft ? OutgoingPhase::uploading : OutgoingPhase::sending;
    item.draft = std::move(draft);
    return item;
}

} // namespace

void OutgoingQueue::_addItem(OutgoingItem item, bool atFront)
{
    _takenUnsent.insert(item.id);
    QList<OutgoingItem> items = _items;
    if (atFront) {
        items.prepend(std::move(item));
    } else {
        items.append(std::move(item));
    }
    _items = std::move(items);
    emit changed();
}

QCoro::Task<void> OutgoingQueue::enqueue(OutgoingDraft draft)
{
    const QString id = newMessageId();
    // Asked of the database before anything else, whose one thread keeps the order: the row exists before the
    // submission that replaces it.
    QCoro::Task<void> keeping = _keepUnsent(id, keptDraftBytes(draft));
    _addItem(itemFor(id, std::move(draft)), true);
    _pump();
    co_await std::move(keeping);
}

QCoro::Task<void> OutgoingQueue::_keepUnsent(QString id, QByteArray draft)
{
    try {
        co_await _repository.keepUnsent(std::move(id), std::move(draft));
    } catch (const std::exception &) {
        // Without the database the message is sent from memory, as it would have been anyway.
    }
}

QCoro::Task<void> OutgoingQueue::restoreUnsent()
{
    const Liveness alive(this);
    QList<UnsentRecord> records;
    try {
        records = co_await _repository.unsentMessages();
    } catch (const std::exception &) {
        co_return; // taken up on a later attempt
    }
    if (!alive) {
        co_return;
    }
    bool added = false;
    for (const UnsentRecord &record : std::as_const(records)) {
        if (_takenUnsent.contains(record.id)) {
            continue;
        }
        std::optional<OutgoingDraft> draft = draftFromKeptBytes(record.draft);
        if (!draft) {
            _takenUnsent.insert(record.id); // not a message this program wrote: never sendable
            continue;
        }
        _addItem(itemFor(record.id, std::move(*draft)), false);
        added = true;
    }
    if (added) {
        _pump();
    }
}

void OutgoingQueue::retry(const OutgoingItem &item)
{
    const bool found = _update(item.id, [](OutgoingItem &it) {
        it.error.reset();
        it.progress = 0;
        const bool uploadsLeft =
            !it.submission && std::any_of(it.draft.largeWork.cbegin(), it.draft.largeWork.cend(),
                                          [](const OutgoingLargeWork &work) { return !work.ref; });
        it.phase = uploadsLeft ? OutgoingPhase::uploading : OutgoingPhase::sending;
    });
    if (found) {
        _pump();
    }
}

QCoro::Task<void> OutgoingQueue::retryQueued()
{
    const Liveness alive(this);
    co_await _dropDiscardedRows();
    if (!alive) {
        co_return;
    }
    co_await restoreUnsent();
    if (!alive) {
        co_return;
    }
    QList<OutgoingItem> items = _items;
    bool changedAny = false;
    for (OutgoingItem &item : items) {
        if (item.phase == OutgoingPhase::queued) {
            item.phase = OutgoingPhase::sending;
            changedAny = true;
        }
    }
    if (!changedAny) {
        co_return;
    }
    _items = std::move(items);
    emit changed();
    co_await _pump();
}

QCoro::Task<void> OutgoingQueue::discard(OutgoingItem item)
{
    const OutgoingItem *held = _find(item.id);
    if (!held) {
        co_return;
    }
    const bool kept = held->keptInOutbox;
    const QString submissionId = held->submission ? held->submission->id : QString();
    QList<OutgoingItem> items = _items;
    items.removeIf([&](const OutgoingItem &it) { return it.id == item.id; });
    _items = std::move(items);
    emit changed();
    const Liveness alive(this);
    if (submissionId.isEmpty()) {
        // Not built yet: its unsent row goes. If that fails, this run still never takes it up; only a restart
        // would send it, as the user first asked.
        try {
            co_await _repository.dropUnsent(item.id);
        } catch (const std::exception &) {
        }
        if (!alive) {
            co_return;
        }
    }
    if (kept) {
        // Its row stays marked as ours, so a refresh never sends what the user discarded; if the removal fails,
        // it is tried again before the next delivery, so a restart cannot send it either way.
        _discardedRows.insert(submissionId);
        co_await _dropDiscardedRows();
    }
}

QCoro::Task<void> OutgoingQueue::_dropDiscardedRows()
{
    const Liveness alive(this);
    const QSet<QString> rows = _discardedRows;
    for (const QString &id : rows) {
        try {
            co_await _repository.dropFromOutbox(id);
        } catch (const std::exception &) {
            continue; // kept in the set: the next attempt removes it
        }
        if (!alive) {
            co_return;
        }
        _discardedRows.remove(id);
    }
}

void OutgoingQueue::clear()
{
    ++_generation;
    _pumping = false;
    _ownedOutboxRows.clear();
    _discardedRows.clear();
    _takenUnsent.clear();
    if (!_items.isEmpty()) {
        _items = {};
        emit changed();
    }
}

ProgressCallback OutgoingQueue::_progressFor(const QString &id)
{
    return [self = QPointer<OutgoingQueue>(this), id](qint64 sent, qint64 total) {
        const std::optional<int> percent = outgoingProgress(sent, total);
        if (self && percent) {
            self->_update(id, [&](OutgoingItem &item) { item.progress = *percent; });
        }
    };
}

QCoro::Task<void> OutgoingQueue::_pump()
{
    if (_pumping) {
        co_return;
    }
    _pumping = true;
    const Liveness self(this);
    try {
        while (true) {
            const auto next = std::find_if(_items.cbegin(), _items.cend(), [](const OutgoingItem &item) {
                return item.phase == OutgoingPhase::uploading || item.phase == OutgoingPhase::sending;
            });
            if (next == _items.cend()) {
                break;
            }
            const QString id = next->id;
            co_await _send(id);
            if (!self) {
                co_return;
            }
        }
    } catch (...) {
        if (self) {
            _pumping = false;
        }
        throw;
    }
    _pumping = false;
}

QCoro::Task<QList<LargeAttachmentRef>> OutgoingQueue::_uploadLargeFiles(QString id)
{
    const Liveness self(this);
    const OutgoingItem *item = _find(id);
    const QList<OutgoingLargeWork> works = item ? item->draft.largeWork : QList<OutgoingLargeWork>();
    QList<LargeAttachmentRef> refs;
    for (qsizetype i = 0; i < works.size(); ++i) {
        if (works[i].ref) {
            refs.append(*works[i].ref);
            continue;
        }
        std::shared_ptr<PendingUpload> upload = works[i].upload;
        if (!upload) {
            upload = PendingUpload::start(_repository, works[i].attachment, _progressFor(id));
            _update(id, [&](OutgoingItem &item) { item.draft.largeWork[i].upload = upload; });
        }
        std::optional<LargeAttachmentRef> ref;
        std::exception_ptr failure;
        try {
            ref = co_await upload->result();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            std::rethrow_exception(failure ? failure : std::make_exception_ptr(std::runtime_error("queue gone")));
        }
        // A failed upload is dropped so that the next attempt uploads the file again.
        _update(id, [&](OutgoingItem &item) {
            item.draft.largeWork[i].upload.reset();
            item.draft.largeWork[i].ref = ref;
        });
        if (failure) {
            std::rethrow_exception(failure);
        }
        refs.append(*ref);
    }
    co_return refs;
}

QCoro::Task<void> OutgoingQueue::_keepBuilt(QString id, Submission submission)
{
    const Liveness self(this);
    // Marked as ours first, so that a refresh of this run never delivers the row a second time.
    _ownedOutboxRows.insert(submission.id);
    bool stored = false;
    try {
        co_await _repository.moveUnsentToOutbox(id, submission);
        stored = true;
    } catch (const std::exception &) {
        // Without the database the message is sent from memory; if that fails it waits there, as queued.
    }
    if (!self) {
        co_return;
    }
    if (!_update(id, [&](OutgoingItem &item) { item.keptInOutbox = stored; }) && stored) {
        // Discarded while it was being built: its send goes on, but the row must not outlive it.
        _discardedRows.insert(submission.id);
    }
}

QCoro::Task<void> OutgoingQueue::_send(QString id)
{
    const Liveness self(this);
    const OutgoingItem *start = _find(id);
    if (!start) {
        co_return;
    }
    std::optional<Submission> submission = start->submission;
    const OutgoingDraft initialDraft = start->draft;

    std::exception_ptr failure;
    try {
        if (!submission) {
            QList<LargeAttachmentRef> refs;
            if (!initialDraft.largeWork.isEmpty()) {
                _update(id, [](OutgoingItem &item) { item.phase = OutgoingPhase::uploading; });
                refs = co_await _uploadLargeFiles(id);
            }
            _update(id, [](OutgoingItem &item) {
                item.phase = OutgoingPhase::sending;
                item.progress = 0;
            });
            // The draft as it is now: an upload finished above is part of it.
            const OutgoingItem *current = _find(id);
            const OutgoingDraft draft = current ? current->draft : initialDraft;
            submission = co_await _repository.buildSubmission(outgoingMessage(draft, refs));
            if (!self) {
                co_return; // the queue or its session is gone: nothing more is sent for it
            }
            _update(id, [&](OutgoingItem &item) { item.submission = submission; });
        } else {
            _update(id, [](OutgoingItem &item) {
                item.phase = OutgoingPhase::sending;
                item.progress = 0;
            });
        }
        const OutgoingItem *building = _find(id);
        if (!building || !building->keptInOutbox) {
            co_await _keepBuilt(id, *submission);
            if (!self) {
                co_return;
            }
        }
        co_await _repository.submit(submission->payload, _progressFor(id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }

    const OutgoingItem *held = _find(id);
    const bool keptInOutbox = held && held->keptInOutbox;
    if (!failure) {
        if (keptInOutbox || _ownedOutboxRows.contains(submission->id)) {
            // Sent: its stored copy must go, or a restart would send it again.
            _discardedRows.insert(submission->id);
            co_await _dropDiscardedRows();
            if (!self) {
                co_return;
            }
        }
        QList<OutgoingItem> items = _items;
        items.removeIf([&](const OutgoingItem &item) { return item.id == id; });
        _items = std::move(items);
        emit changed();
        if (_onSent) {
            _onSent();
        }
        co_return;
    }

    OutgoingPhase phase = OutgoingPhase::failed;
    std::optional<QString> error;
    bool keep = false;
    bool drop = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        if (e.statusCode() == 0) {
            phase = OutgoingPhase::queued;
            keep = submission.has_value() && held && !keptInOutbox;
        } else {
            error = e.message();
            // Refused for good, as the outbox treats a 4xx: its stored copy would only be refused again.
            drop = keptInOutbox && e.statusCode() >= 400 && e.statusCode() <= 499;
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("The message could not be sent.");
    }

    if (keep) {
        // Keeping it before the first byte failed: try again, so that it outlives this run.
        co_await _keepBuilt(id, *submission);
        if (!self) {
            co_return;
        }
    }
    if (drop) {
        try {
            co_await _repository.dropFromOutbox(submission->id);
        } catch (const std::exception &) {
        }
        if (!self) {
            co_return;
        }
        _update(id, [](OutgoingItem &item) { item.keptInOutbox = false; });
    }
    _update(id, [&](OutgoingItem &item) {
        item.phase = phase;
        item.error = error;
    });
}

} // namespace quorvel

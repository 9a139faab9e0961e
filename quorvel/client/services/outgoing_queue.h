#pragma once
// Messages on their way out. The composer hands a message over and closes; the queue uploads its large files,
// appends their download block, submits it, and reports each item's phase and progress to the Outgoing list.
// One item is uploaded or submitted at a time. An unreachable service leaves the item queued for the next
// successful mailbox refresh; a refusal leaves it failed until the user retries or discards it.
//
// Nothing handed over lives in memory only: a message is kept sealed in the database's unsent table from the moment
// it is enqueued, and once it is built, its submission replaces that row in the outbox (one transaction) before the
// first byte goes out; the row leaves only when the service confirmed or refused it. A restart finds either the
// unsent message (built again) or the submission (sent again under the same id, which the service answers once), so
// every message goes out exactly once whenever the program stops. While this program runs the queue alone delivers
// its rows.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/services/outgoing_draft.h"
#include "quorvel_base/liveness.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

/// A large-file upload in flight, shared by whoever started it (the composer while the user writes) and the queue
/// that needs its result, so the file goes up once.
class PendingUpload : public QObject {
    Q_OBJECT
public:
    /// Starts uploading `attachment` at once. `cancel` may be null.
    static std::shared_ptr<PendingUpload> start(MailRepository &repository, OutgoingAttachment attachment,
                                                ProgressCallback onProgress = {}, CancelToken *cancel = nullptr);

    bool isFinished() const { return _finished; }
    /// Waits for the upload; rethrows its failure.
    QCoro::Task<LargeAttachmentRef> result();

signals:
    void finished();

private:
    PendingUpload() = default;
    static QCoro::Task<void> run(std::shared_ptr<PendingUpload> self, MailRepository &repository,
                                 OutgoingAttachment attachment, ProgressCallback onProgress, CancelToken *cancel);

    bool _finished = false;
    std::optional<LargeAttachmentRef> _ref;
    std::exception_ptr _error;
};

enum class OutgoingPhase {
    uploading, // large files are being uploaded
    sending,   // being submitted, or waiting for its turn
    queued,    // the service was unreachable; waits for the next successful mailbox refresh
    failed,    // refused or broken; waits for the user
};

/// One message in the queue.
struct OutgoingItem {
    QString id; // only used to find the item again
    OutgoingDraft draft;
    QString recipientsText; // the draft's recipients, or "(no recipients)"
    QString subjectText;    // the trimmed subject, or "(no subject)"
    OutgoingPhase phase = OutgoingPhase::sending;
    int progress = 0; // 0 to 99
    std::optional<QString> error;
    // The built "/submit" body once the message has been built: every later attempt sends exactly this.
    std::optional<Submission> submission;
    bool keptInOutbox = false; // the submission also waits in the database's outbox
};

/// The percentage shown for `sent` of `total` bytes: rounded, at most 99 (an item that is done leaves the list).
/// Nothing when the total is unknown (0 or less).
std::optional<int> outgoingProgress(qint64 sent, qint64 total);

class OutgoingQueue : public QObject {
    Q_OBJECT
public:
    explicit OutgoingQueue(MailRepository &repository, QObject *parent = nullptr);

    /// Newest first.
    const QList<OutgoingItem> &items() const { return _items; }
    /// Adds the message at the front and starts sending in the background; completes once this device keeps the
    /// message (a quit afterwards, or a crash, cannot lose it). The list shows it at once, before that.
    QCoro::Task<void> enqueue(OutgoingDraft draft);
    /// Sends a failed item again; nothing when it is no longer in the list.
    void retry(const OutgoingItem &item);
    /// Takes up the messages a previous run kept unsent, then sends every queued item again; completes when the
    /// send loop it started ends.
    QCoro::Task<void> retryQueued();
    /// Lists the messages a previous run kept unsent (oldest last) and starts sending them. Each is taken up once
    /// per run.
    QCoro::Task<void> restoreUnsent();
    /// Removes the item and its outbox copy. A submission in progress is not interrupted. An outbox copy that
    /// could not be removed is removed again on the next retryQueued, before anything is sent.
    QCoro::Task<void> discard(OutgoingItem item);
    /// Removes every item and drops the work in flight (sign-out): nothing of it reaches the database afterwards.
    void clear();
    /// Bumped by every clear: work begun in an older generation leaves the queue alone.
    quint64 generation() const { return _generation; }
    /// Called after each sent message.
    void setOnSent(std::function<void()> onSent) { _onSent = std::move(onSent); }
    /// True for outbox rows that this queue delivers itself during this run.
    bool handlesOutboxRow(const QString &id) const { return _ownedOutboxRows.contains(id); }

signals:
    /// The list, or what one of its items shows apart from progress, changed.
    void changed();
    /// Only the progress of the item with `id` changed.
    void progressChanged(const QString &id, int progress);

private:
    using Liveness = quorvel::Liveness<OutgoingQueue>;

    QCoro::Task<void> _dropDiscardedRows();
    QCoro::Task<void> _keepUnsent(QString id, QByteArray draft);
    /// Before the first byte of `submission` goes out: the outbox holds it, and the unsent row of `id` is gone.
    QCoro::Task<void> _keepBuilt(QString id, Submission submission);
    void _addItem(OutgoingItem item, bool atFront);
    QCoro::Task<void> _pump();
    QCoro::Task<void> _send(QString id);
    QCoro::Task<QList<LargeAttachmentRef>> _uploadLargeFiles(QString id);
    ProgressCallback _progressFor(const QString &id);
    OutgoingItem *_find(const QString &id);
    /// Replaces the item with `id` by `change` applied to a copy; false when it is gone.
    bool _update(const QString &id, const std::function<void(OutgoingItem &)> &change);

    MailRepository &_repository;
    QList<OutgoingItem> _items;
    bool _pumping = false;
    std::function<void()> _onSent;
    QSet<QString> _ownedOutboxRows;
    QSet<QString> _discardedRows; // outbox rows of discarded items whose removal failed
    QSet<QString> _takenUnsent;   // unsent rows this run created or took up: never taken up (sent) twice
    quint64 _generation = 0;
};

} // namespace quorvel

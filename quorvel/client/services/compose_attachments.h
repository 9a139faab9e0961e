#pragma once
// The composer's staged attachments: each picked file is staged at once as an item, read from disk on a worker
// with a live percentage and speed, and held in memory; files that do not fit the message's budget are uploaded at
// once, while the user writes, and travel as secure download links. Every asynchronous result finds its item again
// by id, so an item removed meanwhile is simply not updated.

#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/outgoing_queue.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class MailRepository;

enum class AttachmentPhase {
    reading, // being read from disk
    ready,   // in memory; travels inside the message unless a large upload starts
    sending, // large upload running
    done,    // large upload finished; `ref` is set
};

struct ComposeAttachment {
    QString id; // "att-1", "att-2", ... unique within one composer
    QString filename;
    QString mimeType;
    std::optional<QByteArray> bytes; // the whole content, once read
    qint64 sizeBytes = 0;
    AttachmentPhase phase = AttachmentPhase::reading;
    int progress = 0; // 0 to 100; 100 only once the work has finished
    std::optional<double> speed; // bytes per second of the running read or upload
    std::optional<LargeAttachmentRef> ref;
    std::shared_ptr<PendingUpload> upload; // the running large upload
    QPointer<CancelToken> cancel;          // cancels the running upload
};

/// A file as the explorer or a drop hands it over; `sizeBytes` 0 when not asked yet.
struct PickedFile {
    QString filename;
    QString path;
    qint64 sizeBytes = 0;

    static PickedFile fromPath(const QString &path);
};

/// The type the extension table gives for `filename`, or "application/octet-stream".
QString mimeTypeForFileName(const QString &filename);

class ComposeAttachments : public QObject {
    Q_OBJECT
public:
    /// `bodyText` gives the message text the budget is shared with.
    ComposeAttachments(MailRepository &repository, std::function<QString()> bodyText, QObject *parent = nullptr);
    /// Cancels every upload in flight unless the message was handed off.
    ~ComposeAttachments() override;

    const QList<ComposeAttachment> &items() const { return _items; }
    /// Stages the files at once, then reads them one after another. A file that fails to read is removed with its
    /// message; the files after it are read on. Batches may overlap; ids stay unique.
    void stage(const QList<PickedFile> &files);
    /// Takes up the files a draft was saved with, as read items (then starts the uploads the budget calls for).
    void adopt(const QList<MailAttachment> &files);
    /// Any item still being read.
    bool stillReading() const;
    /// Items that are read, in list order, as they travel.
    QList<OutgoingAttachment> readyOutgoing() const;
    /// Starts the uploads the budget calls for: every item on the large side without an upload or a reference.
    void kickLargeUploads();
    /// The large side's items as the outgoing queue takes them (reference or upload in flight).
    QList<OutgoingLargeWork> largeWork(const QList<OutgoingAttachment> &large) const;
    /// Any item with an upload in flight or a finished large reference.
    bool anyLarge() const;
    qint64 totalBytes() const;
    /// Cancels the item's upload, if any, and removes it.
    void remove(const QString &id);
    /// The message went to the outgoing queue: uploads in flight continue under it when this goes.
    void handOff() { _handedOff = true; }

    /// Always at least 50 ms apart while a file is read, so a 200 MB file does not flood the screen.
    static constexpr int kReadReportMs = 50;
    static constexpr qint64 kReadChunkBytes = 4 * 1024 * 1024;

signals:
    void changed();
    /// A batch was staged: the composer's error goes.
    void batchStaged();
    void failed(const QString &message);

private:
    QCoro::Task<void> _readBatch(QList<std::pair<QString, PickedFile>> batch);
    QCoro::Task<void> _readOne(QString id, PickedFile file);
    void _startUpload(const QString &id);
    QCoro::Task<void> _watchUpload(QString id, std::shared_ptr<PendingUpload> upload, QString filename);
    bool _patch(const QString &id, const std::function<void(ComposeAttachment &)> &change);
    const ComposeAttachment *_find(const QString &id) const;

    MailRepository &_repository;
    std::function<QString()> _bodyText;
    QList<ComposeAttachment> _items;
    int _counter = 0;
    bool _handedOff = false;
};

/// `path` read whole on a worker, in chunks; `report(read, total)` is called on the caller's thread as the read
/// goes (0 first, the whole length last). Throws when the file cannot be opened or read.
QCoro::Task<QByteArray> readFileWithProgress(QString path, qint64 expectedSize,
                                             std::function<void(qint64 read, qint64 total)> report);

} // namespace quorvel

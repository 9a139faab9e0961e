/*
 * Holds a composer's attachments, reading picked files on a worker and uploading those that do not
 * fit the message's MIME budget. Picked files are read one after another, while adopted ones
 * arrive with their bytes; both then go through the same split that decides what to upload. An
 * item is ready once its bytes are held, sending while its upload runs, and done once it has a
 * ref, or ready again if the upload failed. Items can be removed during a co_await, so coroutines
 * find them by id and watch the object through a QPointer.
 */
#include "quorvel/client/services/compose_attachments.h"

#include "quorvel/client/services/composer_rules.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel_base/worker.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTimer>

#include <atomic>
#include <stdexcept>

namespace quorvel {

// Size 0 stands for not yet known; stage() then looks it up on the disk.
PickedFile PickedFile::fromPath(const QString &path)
{
    return PickedFile{QFileInfo(path).fileName(), path, 0};
}

// Goes by the extension alone, so the file need not exist: "photo.png" gives image/png, and an
// unknown ending gives application/octet-stream. The database is static so that it is set up only
// once.
QString mimeTypeForFileName(const QString &filename)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
}

// Reads the whole file into memory. An open or read error is thrown on the worker and comes out of
// the co_await here, so a caller needs a try block. An expectedSize below 1 is replaced by the
// size on the disk, which is 0 for a missing file.
QCoro::Task<QByteArray> readFileWithProgress(QString path, qint64 expectedSize,
                                             std::function<void(qint64, qint64)> report)
{
    const qint64 total = expectedSize >= 1 ? expectedSize : QFileInfo(path).size();
    report(0, total);
    // The worker counts; the caller's thread reads the count on a timer, so reports never pile up in its queue.
    auto read = std::make_shared<std::atomic<qint64>>(0);
    // The ticker lives in this coroutine's frame, as does what its lambda refers to. If the read
    // throws, the ticker is destroyed with the frame and reports stop.
    QTimer ticker;
    ticker.setInterval(ComposeAttachments::kReadReportMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 soFar = read->load();
        report(soFar, total >= 1 ? total : soFar);
    });
    ticker.start();
    QCoro::Task<QByteArray> reading = onWorker([path, total, read] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        QByteArray buffer;
        // The total only sizes the reservation. The loop reads to the end of the file, so one that
        // grew since it was picked is still read whole.
        if (total > 0) {
            buffer.reserve(total);
        }
        QByteArray chunk(ComposeAttachments::kReadChunkBytes, Qt::Uninitialized);
        while (true) {
            const qint64 got = file.read(chunk.data(), chunk.size());
            if (got < 0) {
                throw std::runtime_error(file.errorString().toStdString());
            }
            if (got == 0) {
                break;
            }
            buffer.append(chunk.constData(), got);
            read->store(buffer.size());
        }
        return buffer;
    });
    QByteArray bytes = co_await reading;
    ticker.stop();
    if (bytes.isEmpty()) {
        report(0, total);
    } else {
        // Ends on the real size: a file expected to have 1000 bytes but read as 1200 closes with
        // report(1200, 1200).
        report(bytes.size(), bytes.size());
    }
    co_return bytes;
}

ComposeAttachments::ComposeAttachments(MailRepository &repository, std::function<QString()> bodyText, QObject *parent)
    : QObject(parent), _repository(repository), _bodyText(std::move(bodyText))
{
}

// Cancels the uploads that still have a token, unless _handedOff is set, in which case they are
// left uncancelled.
ComposeAttachments::~ComposeAttachments()
{
    if (_handedOff) {
        return;
    }
    for (const ComposeAttachment &item : _items) {
        if (item.cancel) {
            item.cancel->cancel();
        }
    }
}

// The pointer goes into _items and may dangle once the list changes, so look the id up again after
// a co_await.
const ComposeAttachment *ComposeAttachments::_find(const QString &id) const
{
    for (const ComposeAttachment &item : _items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// Changes one item and emits changed() right after. False means the id is gone, so a late progress
// report for a removed item changes nothing.
bool ComposeAttachments::_patch(const QString &id, const std::function<void(ComposeAttachment &)> &change)
{
    for (ComposeAttachment &item : _items) {
        if (item.id == id) {
            change(item);
            emit changed();
            return true;
        }
    }
    return false;
}

// The whole batch is listed before its first read starts, so files waiting their turn already
// show.
void ComposeAttachments::stage(const QList<PickedFile> &files)
{
    if (files.isEmpty()) {
        return;
    }
    emit batchStaged();
    QList<std::pair<QString, PickedFile>> batch;
    for (PickedFile file : files) {
        // adopt() draws on the same counter, which only goes up, so a removed item's id is not
        // given to a later one.
        ++_counter;
        if (file.sizeBytes < 1) {
            const QFileInfo info(file.path);
            file.sizeBytes = info.exists() ? std::max<qint64>(info.size(), 0) : 0;
        }
        ComposeAttachment item;
        item.id = QStringLiteral("att-%1").arg(_counter);
        item.filename = file.filename;
        item.mimeType = mimeTypeForFileName(file.filename);
        item.sizeBytes = file.sizeBytes;
        _items.append(item);
        batch.append({item.id, file});
    }
    emit changed();
    _readBatch(std::move(batch));
}

// Awaits each file before starting the next, so a batch has one read running at a time. The batch
// is taken by value because it must outlast the suspensions.
QCoro::Task<void> ComposeAttachments::_readBatch(QList<std::pair<QString, PickedFile>> batch)
{
    const QPointer<ComposeAttachments> self(this);
    for (const auto &[id, file] : batch) {
        QCoro::Task<void> reading = _readOne(id, file);
        co_await reading;
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<void> ComposeAttachments::_readOne(QString id, PickedFile file)
{
    const QPointer<ComposeAttachments> self(this);
    if (!_find(id)) {
        co_return; // removed before its turn
    }
    QElapsedTimer clock;
    clock.start();
    // The read goes on if this object is destroyed, and its ticker may still fire, hence the check
    // of self. The clock can be held by reference because this frame outlives the read it awaits.
    const std::function<void(qint64, qint64)> report = [self, id, &clock](qint64 done, qint64 total) {
        if (!self) {
            return;
        }
        self->_patch(id, [&](ComposeAttachment &item) {
            item.progress = transferProgress(done, total);
            item.speed = transferSpeed(done, clock.elapsed());
            if (total >= 1) {
                item.sizeBytes = total;
            }
        });
    };
    const qint64 expected = _find(id)->sizeBytes;
    std::optional<QByteArray> bytes;
    try {
        QCoro::Task<QByteArray> reading = readFileWithProgress(file.path, expected, report);
        bytes = co_await reading;
    } catch (const std::exception &) {
    }
    if (!self) {
        co_return;
    }
    if (!bytes) {
        _items.removeIf([&](const ComposeAttachment &item) { return item.id == id; });
        emit changed();
        emit failed(QStringLiteral("\"%1\" could not be read.").arg(file.filename));
        co_return;
    }
    // A file of zero bytes is dropped with a message as well, so no picked item becomes ready
    // without content.
    if (bytes->isEmpty()) {
        _items.removeIf([&](const ComposeAttachment &item) { return item.id == id; });
        emit changed();
        emit failed(QStringLiteral("\"%1\" could not be read. Try another file, or copy it onto this device and "
                                   "attach that copy.")
                        .arg(file.filename));
        co_return;
    }
    // If the item was removed during the read, nothing matches the id and the bytes are let go.
    _patch(id, [&](ComposeAttachment &item) {
        item.sizeBytes = bytes->size();
        item.bytes = std::move(*bytes);
        item.phase = AttachmentPhase::ready;
        item.progress = 100;
        item.speed.reset();
    });
    kickLargeUploads();
}

// Takes files whose bytes are already in memory, so they skip the reading phase. A content type
// that came with the file wins over one derived from its name.
void ComposeAttachments::adopt(const QList<MailAttachment> &files)
{
    if (files.isEmpty()) {
        return;
    }
    for (const MailAttachment &file : files) {
        ++_counter;
        ComposeAttachment item;
        item.id = QStringLiteral("att-%1").arg(_counter);
        item.filename = file.filename;
        item.mimeType = file.contentType.isEmpty() ? mimeTypeForFileName(file.filename) : file.contentType;
        item.bytes = file.data;
        item.sizeBytes = file.data.size();
        item.phase = AttachmentPhase::ready;
        item.progress = 100;
        _items.append(item);
    }
    emit changed();
    kickLargeUploads();
}

bool ComposeAttachments::stillReading() const
{
    return std::any_of(_items.cbegin(), _items.cend(),
                       [](const ComposeAttachment &item) { return item.phase == AttachmentPhase::reading; });
}

// Items that are sending or done are included too, since their bytes stay held. The buffers are
// shared rather than copied, which largeWork() relies on to recognise them.
QList<OutgoingAttachment> ComposeAttachments::readyOutgoing() const
{
    QList<OutgoingAttachment> out;
    for (const ComposeAttachment &item : _items) {
        if (item.phase != AttachmentPhase::reading && item.bytes) {
            out.append(OutgoingAttachment{item.filename, item.mimeType, *item.bytes});
        }
    }
    return out;
}

// Runs after each successful read and each adoption. Items already uploading or uploaded take part
// in the split as well, because the budget concerns all attachments together. withBytes and ids
// run in parallel: ids[i] names the item behind withBytes[i].
void ComposeAttachments::kickLargeUploads()
{
    QList<OutgoingAttachment> withBytes;
    QStringList ids;
    for (const ComposeAttachment &item : _items) {
        if (item.bytes) {
            withBytes.append(OutgoingAttachment{item.filename, item.mimeType, *item.bytes});
            ids.append(item.id);
        }
    }
    if (withBytes.isEmpty()) {
        return;
    }
    const AttachmentSplit split = splitAttachmentsByMimeBudget(withBytes, _bodyText ? _bodyText() : QString());
    for (const OutgoingAttachment &large : split.large) {
        // The very same buffer: names may repeat, contents may be equal, the buffer is the item's own.
        for (qsizetype i = 0; i < withBytes.size(); ++i) {
            if (withBytes[i].bytes.constData() != large.bytes.constData()) {
                continue;
            }
            const ComposeAttachment *item = _find(ids[i]);
            // Keeps an item from being uploaded twice. A failed upload leaves neither upload nor
            // ref, so the next call tries that item again.
            if (item && !item->upload && !item->ref) {
                _startUpload(item->id);
            }
        }
    }
}

void ComposeAttachments::_startUpload(const QString &id)
{
    const ComposeAttachment *item = _find(id);
    if (!item || !item->bytes || item->upload || item->ref) {
        return;
    }
    // Owned by this object as its QObject parent; _watchUpload() deletes it earlier when the
    // upload ends uncancelled.
    auto *cancel = new CancelToken(this);
    const OutgoingAttachment attachment{item->filename, item->mimeType, *item->bytes};
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const QPointer<ComposeAttachments> self(this);
    auto upload = PendingUpload::start(
        _repository, attachment,
        [self, id, clock](qint64 sent, qint64 total) {
            if (!self) {
                return;
            }
            self->_patch(id, [&](ComposeAttachment &it) {
                it.progress = transferProgress(sent, total);
                it.speed = transferSpeed(sent, clock->elapsed());
                it.phase = AttachmentPhase::sending;
            });
        },
        cancel);
    _patch(id, [&](ComposeAttachment &it) {
        it.cancel = cancel;
        it.upload = upload;
        it.phase = AttachmentPhase::sending;
        it.progress = 0;
        it.speed.reset();
    });
    _watchUpload(id, upload, attachment.filename);
}

// Waits for the upload and records how it ended. A status code of 0 gets the general message,
// while other API failures show their own.
QCoro::Task<void> ComposeAttachments::_watchUpload(QString id, std::shared_ptr<PendingUpload> upload, QString filename)
{
    const QPointer<ComposeAttachments> self(this);
    std::optional<LargeAttachmentRef> ref;
    std::optional<QString> error;
    bool cancelled = false;
    try {
        ref = co_await upload->result();
    } catch (const ApiException &failure) {
        error = failure.statusCode() == 0 ? QStringLiteral("Could not upload \"%1\".").arg(filename) : failure.message();
    } catch (const std::exception &) {
        error = QStringLiteral("Could not upload \"%1\".").arg(filename);
    }
    if (!self) {
        co_return;
    }
    const ComposeAttachment *item = _find(id);
    // Comparing the upload as well as the id keeps an old result from overwriting a newer upload
    // of the same item.
    if (!item || item->upload != upload) {
        co_return; // removed, or its upload replaced meanwhile
    }
    cancelled = item->cancel && item->cancel->isCancelled();
    if (cancelled) {
        co_return;
    }
    QPointer<CancelToken> token = item->cancel;
    _patch(id, [&](ComposeAttachment &it) {
        it.upload.reset();
        it.cancel = nullptr;
        it.progress = 100;
        it.speed.reset();
        if (ref) {
            it.ref = ref;
            it.phase = AttachmentPhase::done;
        } else {
            // The bytes are still held, so after a failure the item stays attached and can be sent
            // or uploaded again.
            it.phase = AttachmentPhase::ready;
        }
    });
    if (token) {
        token->deleteLater();
    }
    if (error) {
        emit failed(*error);
    }
}

// Pairs each large attachment with its item's finished ref or running upload by comparing buffer
// addresses, not names. The attachments must therefore still share the items' buffers: a deep copy
// would match nothing and come back with neither.
QList<OutgoingLargeWork> ComposeAttachments::largeWork(const QList<OutgoingAttachment> &large) const
{
    QList<OutgoingLargeWork> out;
    for (const OutgoingAttachment &attachment : large) {
        OutgoingLargeWork work{attachment, std::nullopt, nullptr};
        for (const ComposeAttachment &item : _items) {
            if (item.bytes && item.bytes->constData() == attachment.bytes.constData()) {
                work.ref = item.ref;
                work.upload = item.upload;
            }
        }
        out.append(work);
    }
    return out;
}

// Counts uploads in progress as well as finished ones; an item whose upload failed no longer
// counts.
bool ComposeAttachments::anyLarge() const
{
    return std::any_of(_items.cbegin(), _items.cend(),
                       [](const ComposeAttachment &item) { return item.upload || item.ref; });
}

// Includes files still being read, at the size known so far.
qint64 ComposeAttachments::totalBytes() const
{
    qint64 total = 0;
    for (const ComposeAttachment &item : _items) {
        total += item.sizeBytes;
    }
    return total;
}

// The token is reached through the item, so the upload is cancelled before the item goes. A read
// in progress is not stopped; its result finds no item.
void ComposeAttachments::remove(const QString &id)
{
    const ComposeAttachment *item = _find(id);
    if (!item) {
        return;
    }
    if (item->cancel) {
        item->cancel->cancel();
    }
    _items.removeIf([&](const ComposeAttachment &it) { return it.id == id; });
    emit changed();
}

} // namespace quorvel

#pragma once
// Writing a received attachment to the user's documents folder, and the file name it is written under. A saved
// file appears whole under its name or not at all.

#include "quorvel/mail_format/mime_parser.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace quorvel {

struct AttachmentInfo;

/// The sender's file name made safe to write: each of \ / : * ? " < > | becomes "_", control characters are
/// dropped, then leading dots; a name left empty becomes "attachment". The result never names a folder.
QString cleanAttachmentName(const QString &fileName);

/// The `number`th alternative to a taken name: "name (1).ext", "name (2).ext", …; a name without an extension
/// gets the number at its end ("README (1)"). Number 0 is the name itself.
QString numberedFileName(const QString &name, int number);

/// How a write of a new file ended: the path written, or that it was stopped, or why it failed.
struct NewFileWrite {
    enum class Outcome { written, cancelled, failed };
    Outcome outcome = Outcome::failed;
    QString path;  // the file written
    QString error; // why it failed

    bool written() const { return outcome == Outcome::written; }
};

/// Called on the writing thread after each piece with the bytes written so far; false stops the write.
using WriteProgress = std::function<bool(qint64 written)>;

/// Writes `data` into `folder` as a new owner-only file under the cleaned `fileName`, or, when that name is taken by
/// a file, a folder or a link (also when it was taken while the bytes were being written), under the first free
/// numbered name. The bytes go to a private temporary name in the folder first (".name.XXXXXX.part", created new,
/// mode 0600), are flushed to the disk, and only then does the file take its name, in one step that never replaces
/// anything and never follows a link. A failure or a stop leaves nothing behind: no partial file under a final
/// name, no temporary file. Blocking: call it on a worker.
NewFileWrite writeNewFile(const QString &folder, const QString &fileName, const QByteArray &data,
                          const WriteProgress &progress = {});

/// `writeNewFile` without progress: the path written, or nothing.
std::optional<QString> saveNewFile(const QString &folder, const QString &fileName, const QByteArray &data);

/// A save running on a worker as the interface follows it: the bytes written so far, and a request to stop.
struct SaveProgress {
    std::atomic<qint64> written{0};
    std::atomic<bool> cancelRequested{false};
};

/// The thread saves are written on, one after another: a disk writes one large file no slower than two at once,
/// and the shared pool stays free for the work that painting and decoding hand it.
QThreadPool &attachmentSavePool();

/// `writeNewFile` into the documents folder, on the save thread: the interface goes on meanwhile, reads how far it
/// got from `progress` and may ask it to stop there. Never throws; a failure is the outcome's.
QCoro::Task<NewFileWrite> saveAttachmentToDocuments(MailAttachment attachment, std::shared_ptr<SaveProgress> progress);

/// Where a saved file went, for a notice: "Documents/name (1).ext" (its folder's name, then its own).
QString shownSaveLocation(const QString &path);

/// The files of `listed` (what a message's header names) that `held` does not hold, in listed order: those the
/// device could not fetch, shown as rows that say so rather than left out. Matched by name, each held file
/// answering for one listed file.
QList<AttachmentInfo> attachmentsNotHeld(const QList<AttachmentInfo> &listed, const QList<MailAttachment> &held);

/// Asks the desktop to show the folder that holds the file at `path` (its file manager).
void showSavedFileFolder(const QString &path);

} // namespace quorvel

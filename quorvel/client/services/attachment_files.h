#pragma once
// Writing a received attachment to the user's documents folder, and the file name it is written under.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

struct AttachmentInfo;
struct MailAttachment;

/// The sender's file name made safe to write: each of \ / : * ? " < > | becomes "_", control characters are
/// dropped, then leading dots; a name left empty becomes "attachment". The result never names a folder.
QString cleanAttachmentName(const QString &fileName);

/// The `number`th alternative to a taken name: "name (1).ext", "name (2).ext", …; a name without an extension
/// gets the number at its end ("README (1)"). Number 0 is the name itself.
QString numberedFileName(const QString &name, int number);

/// Writes `data` into `folder` as a new file (owner-only) under the cleaned `fileName`, or, when that name is
/// taken by a file, a folder or a link, under the first free numbered name. An existing file is never replaced and
/// a link is never followed; the file is written whole or removed. Returns the path written, or nothing.
std::optional<QString> saveNewFile(const QString &folder, const QString &fileName, const QByteArray &data);

/// `saveNewFile` into the documents folder.
std::optional<QString> saveAttachmentToDocuments(const MailAttachment &attachment);

/// Where a saved file went, for a notice: "Documents/name (1).ext" (its folder's name, then its own).
QString shownSaveLocation(const QString &path);

/// The files of `listed` (what a message's header names) that `held` does not hold, in listed order: those the
/// device could not fetch, shown as rows that say so rather than left out. Matched by name, each held file
/// answering for one listed file.
QList<AttachmentInfo> attachmentsNotHeld(const QList<AttachmentInfo> &listed, const QList<MailAttachment> &held);

/// Asks the desktop to show the folder that holds the file at `path` (its file manager).
void showSavedFileFolder(const QString &path);

} // namespace quorvel

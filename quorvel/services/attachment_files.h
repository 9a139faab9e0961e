#pragma once
// Writing a received attachment to the user's documents folder, and the file name it is written under.

#include <QString>

#include <optional>

namespace quorvel {

struct MailAttachment;

/// The sender's file name made safe to write: each of \ / : * ? " < > | becomes "_", control characters are
/// dropped, then leading dots; a name left empty becomes "attachment". The result never names a folder.
QString cleanAttachmentName(const QString &fileName);

/// Writes the attachment's bytes to the documents folder under its cleaned name, replacing a file of that name
/// (written whole or not at all). Returns the path written, or nothing when the file could not be written.
std::optional<QString> saveAttachmentToDocuments(const MailAttachment &attachment);

/// Saves as above and asks the desktop to open the file with its default application. Returns false when the
/// file could not be written (nothing is opened then).
bool saveAndOpenAttachment(const MailAttachment &attachment);

} // namespace quorvel

#pragma once
// Which attachments the program shows itself (pictures and videos) and which it hands to the desktop, and the kind
// of file the explorer draws for a name.

#include <QString>

namespace quorvel {

struct MailAttachment;

/// A picture: the content type starts with "image/", or the name ends with .jpg, .jpeg, .png, .gif, .webp, .heic
/// or .heif (both compared in lower case).
bool isImageFile(const QString &fileName, const QString &contentType);
/// A video: the content type starts with "video/", or the name ends with .mp4, .mov, .webm, .m4v or .mkv.
bool isVideoFile(const QString &fileName, const QString &contentType);
/// A picture or a video: the media gallery shows it.
bool isMailMediaAttachment(const MailAttachment &attachment);

/// What the file explorer draws for an entry.
enum class FileExplorerKind { folder, image, video, apk, pdf, txt, doc, xml, xls, audio, file };

/// `folder` for a folder; otherwise the kind of the name's extension (the part after its last ".", empty when there
/// is none), so "PHOTO.JPG" is an image and "archive.tar.gz" or "README" a plain file.
FileExplorerKind fileExplorerKindFor(bool isDirectory, const QString &name);
/// The kind of an extension given with or without its leading dot, in any case; `file` for every unknown one.
FileExplorerKind fileExplorerKindForExtension(const QString &extension);

} // namespace quorvel

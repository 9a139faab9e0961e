#pragma once
// Which attachments the program shows itself (pictures and videos) and which it hands to the desktop.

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

} // namespace quorvel

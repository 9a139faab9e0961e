/*
 * Sorts attachments into pictures and videos by content type or file name; either is enough, so
 * one file can be both.
 */
#include "quorvel/core/file_kinds.h"

#include "quorvel/services/mime_parser.h"

#include <QStringList>

namespace quorvel {

namespace {

// Only the name is lowered, so the suffixes must be lower case: "PHOTO.JPG" matches ".jpg".
bool endsWithAny(const QString &name, const QStringList &suffixes)
{
    const QString lower = name.toLower();
    for (const QString &suffix : suffixes) {
        if (lower.endsWith(suffix)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isImageFile(const QString &fileName, const QString &contentType)
{
    static const QStringList suffixes{".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".heif"};
    return contentType.toLower().startsWith(QStringLiteral("image/")) || endsWithAny(fileName, suffixes);
}

bool isVideoFile(const QString &fileName, const QString &contentType)
{
    static const QStringList suffixes{".mp4", ".mov", ".webm", ".m4v", ".mkv"};
    // The name helps when the type is general: "clip.MOV" sent as application/octet-stream still
    // counts as a video.
    return contentType.toLower().startsWith(QStringLiteral("video/")) || endsWithAny(fileName, suffixes);
}

bool isMailMediaAttachment(const MailAttachment &attachment)
{
    return isImageFile(attachment.filename, attachment.contentType) ||
           isVideoFile(attachment.filename, attachment.contentType);
}

} // namespace quorvel

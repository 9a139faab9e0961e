/*
 * Tells whether an attachment is a picture or a video by passing its filename and content type to
 * the file-kind checks.
 */
#include "quorvel/ui/components/mail_gallery_item.h"

#include "quorvel/ui/components/file_kinds.h"

namespace quorvel {

bool MailGalleryItem::isImage() const
{
    return isImageFile(attachment.filename, attachment.contentType);
}

bool MailGalleryItem::isVideo() const
{
    return isVideoFile(attachment.filename, attachment.contentType);
}

} // namespace quorvel

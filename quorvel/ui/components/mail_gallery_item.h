#pragma once
// One attachment as the media gallery shows it: a picture page or a video page.

#include "quorvel/mail_format/mime_parser.h"

namespace quorvel {

/// One attachment the gallery shows.
struct MailGalleryItem {
    MailAttachment attachment;

    bool isImage() const;
    bool isVideo() const;
};

} // namespace quorvel

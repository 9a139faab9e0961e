#pragma once
// The attachments of an opened message: a tile per file this device holds, then one per file the message lists but
// the device does not hold. A click on a picture or video opens the gallery on it; any other file is saved to
// Documents under a name of its own on a worker and handed to the desktop, and a line under the tiles says where it
// went. A large file's tile has its progress and a Cancel button under it while it is written; a save still running
// when the section goes is stopped, and leaves nothing behind.
// Object names: "attachmentTile" (each AttachmentTile, with its "attachmentDetails" line), "saveProgress" (under each
// tile, see SaveProgressRow), "attachmentSavedNotice" and "attachmentShowFolder".

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel/ui/components/media_gallery.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

namespace vorn::ui {
class VornText;
}

namespace quorvel {

class AttachmentTile;
class PageStack;
class SaveProgressRow;
class TextButton;

/// What the gallery shows when an attachment is clicked: every picture and video of the message in order, and
/// the position of the clicked one.
struct GalleryOpening {
    QList<MailGalleryItem> items;
    int index = 0;
};

/// The gallery opening for a click on `attachments[index]`. An earlier copy (the same name and size) stands for
/// the clicked one. Nullopt when it is neither a picture nor a video, or `index` is out of range.
std::optional<GalleryOpening> galleryOpeningFor(const QList<MailAttachment> &attachments, int index);

class MessageAttachments : public QWidget {
    Q_OBJECT
public:
    /// The gallery opens on `pages`.
    MessageAttachments(PageStack &pages, QList<MailAttachment> held, const QList<AttachmentInfo> &missing,
                       QWidget *parent = nullptr);
    ~MessageAttachments() override;

private:
    void open(int index);
    void saveAndOpen(int index);
    void saved(int index, const NewFileWrite &write);

    PageStack &_pages;
    QList<MailAttachment> _held;
    QList<AttachmentTile *> _tiles;                   // one per held file, in the order of _held
    QList<SaveProgressRow *> _progress;               // under each tile
    QList<std::shared_ptr<SaveProgress>> _saving;     // the save running for each tile, or null
    QWidget *_savedNotice;
    vorn::ui::VornText *_savedText;
    TextButton *_showFolder;
    QString _savedPath;
};

} // namespace quorvel

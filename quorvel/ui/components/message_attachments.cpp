/*
 * Shows a message's attachments as a column of tiles and decides what a click on one does. Tiles,
 * progress rows and running saves sit in lists parallel to _held, so one index finds a file and
 * what belongs to it. A click goes to open(), which tries the gallery first and otherwise calls
 * saveAndOpen(); the write runs on a worker and its result comes back to saved(), which clears the
 * busy state and fills the notice. The destructor asks the saves still running to stop.
 */
#include "quorvel/ui/components/message_attachments.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/attachment_tile.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/save_progress_row.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

namespace {

QWidget *gap(int height)
{
    auto *spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

} // namespace

std::optional<GalleryOpening> galleryOpeningFor(const QList<MailAttachment> &attachments, int index)
{
    if (index < 0 || index >= attachments.size()) {
        return std::nullopt;
    }
    const MailAttachment &tapped = attachments.at(index);
    GalleryOpening opening;
    int at = -1;
    for (int i = 0; i < attachments.size(); ++i) {
        const MailAttachment &attachment = attachments.at(i);
        if (!isMailMediaAttachment(attachment)) {
            continue;
        }
        // Copies all stay in the items, but the first match sets the position: if entries 0 and 2
        // are both a.png with 100 bytes, a click on 2 opens at 0. Name and size are compared, not
        // the bytes.
        const bool same = i == index || (attachment.filename == tapped.filename &&
                                         attachment.data.size() == tapped.data.size());
        if (same && at < 0) {
            // The size before the append is the position this item is about to take.
            at = int(opening.items.size());
        }
        opening.items.append({attachment});
    }
    if (at < 0) {
        return std::nullopt;
    }
    opening.index = at;
    return opening;
}

MessageAttachments::MessageAttachments(PageStack &pages, QList<MailAttachment> held,
                                       const QList<AttachmentInfo> &missing, QWidget *parent)
    : QWidget(parent), _pages(pages), _held(std::move(held))
{
    const auto &theme = VornTheme::light();
    setObjectName(QStringLiteral("messageAttachments"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(gap(16));
    column->addWidget(new VornText(QStringLiteral("Attachments"),
                                   theme.text.titleSmall.withColor(theme.ink).withWeight(700), this));
    column->addWidget(gap(10));
    // The captured i stays right because nothing reorders or shortens _held after this loop.
    for (int i = 0; i < _held.size(); ++i) {
        auto *tile = new AttachmentTile(_held.at(i), this);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { open(i); });
        column->addWidget(tile);
        // Made right after its tile, so Tab goes from the tile to its Cancel button.
        auto *progress = new SaveProgressRow(theme.ink, this);
        column->addWidget(progress);
        column->addWidget(gap(8));
        _tiles.append(tile);
        _progress.append(progress);
        _saving.append(nullptr);
    }
    // Listed by the message but not held here (read from the local store while the service is out of reach).
    for (const AttachmentInfo &info : missing) {
        // Not connected to open() and not added to _tiles, so the indexes keep matching _held.
        column->addWidget(new AttachmentTile(info, this));
        column->addWidget(gap(8));
    }

    // Where the last saved file went, with a way to its folder.
    _savedNotice = new QWidget(this);
    auto *notice = new QHBoxLayout(_savedNotice);
    notice->setContentsMargins(4, 0, 0, 0);
    notice->setSpacing(8);
    _savedText = new VornText(QString(), theme.text.bodySmall.withColor(theme.ink), _savedNotice);
    _savedText->setObjectName(QStringLiteral("attachmentSavedNotice"));
    _showFolder = new TextButton(QStringLiteral("Show folder"), QStringLiteral("folder_open"), _savedNotice);
    _showFolder->setObjectName(QStringLiteral("attachmentShowFolder"));
    connect(_showFolder, &QAbstractButton::clicked, this, [this] {
        if (!_savedPath.isEmpty()) {
            showSavedFileFolder(_savedPath);
        }
    });
    notice->addWidget(_savedText, 1, Qt::AlignVCenter);
    notice->addWidget(_showFolder, 0, Qt::AlignVCenter);
    _savedNotice->hide();
    column->addWidget(_savedNotice);
}

void MessageAttachments::open(int index)
{
    if (index < 0 || index >= _held.size()) {
        return;
    }
    if (const std::optional<GalleryOpening> opening = galleryOpeningFor(_held, index)) {
        openMailMediaGallery(_pages, opening->index, opening->items);
        return;
    }
    // A second save for this index would replace the entry in _saving, and the destructor could
    // then no longer cancel the first.
    if (_tiles.at(index)->isBusy()) {
        return;
    }
    saveAndOpen(index);
}

void MessageAttachments::saveAndOpen(int index)
{
    const MailAttachment &file = _held.at(index);
    auto progress = std::make_shared<SaveProgress>();
    // Kept here so the destructor can reach the save; the pointer is shared, so the state outlives
    // this widget for as long as the save holds it.
    _saving[index] = progress;
    _tiles.at(index)->setBusy(true);
    if (SaveProgressRow::showsFor(file.data.size())) {
        _progress.at(index)->follow(progress, file.data.size());
    }
    // Runs on a worker; the answer comes back only while this section is still there.
    QCoro::connect(saveAttachmentToDocuments(file, progress), this,
                   [this, index](const NewFileWrite &write) { saved(index, write); });
}

void MessageAttachments::saved(int index, const NewFileWrite &write)
{
    _saving[index].reset();
    _progress.at(index)->stop();
    _tiles.at(index)->setBusy(false);
    if (write.outcome == NewFileWrite::Outcome::cancelled) {
        return; // the user stopped it: nothing was saved, and nothing needs saying
    }
    if (write.written()) {
        desktopLauncher().openFile(write.path);
    }
    // After a failure the path is emptied and the button hidden, so the folder of an earlier save
    // is not offered beside an error. A cancelled save has returned above and leaves the earlier
    // notice as it was.
    _savedPath = write.written() ? write.path : QString();
    _savedText->setText(write.written() ? QStringLiteral("Saved to %1").arg(shownSaveLocation(write.path))
                                        : QStringLiteral("Could not save %1").arg(_held.at(index).filename));
    _showFolder->setVisible(write.written());
    _savedNotice->show();
}

MessageAttachments::~MessageAttachments()
{
    // A save still running would finish for a message no longer shown: it stops and removes what it wrote.
    for (const std::shared_ptr<SaveProgress> &saving : std::as_const(_saving)) {
        if (saving) {
            saving->cancelRequested.store(true);
        }
    }
}

} // namespace quorvel

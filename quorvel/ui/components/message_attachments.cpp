#include "quorvel/ui/components/message_attachments.h"

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/attachment_files.h"
#include "quorvel/ui/components/attachment_tile.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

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
        const bool same = i == index || (attachment.filename == tapped.filename &&
                                         attachment.data.size() == tapped.data.size());
        if (same && at < 0) {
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
    for (int i = 0; i < _held.size(); ++i) {
        auto *tile = new AttachmentTile(_held.at(i), this);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { open(i); });
        column->addWidget(tile);
        column->addWidget(gap(8));
        _tiles.append(tile);
    }
    // Listed by the message but not held here (read from the local store while the service is out of reach).
    for (const AttachmentInfo &info : missing) {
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
    AttachmentTile *tile = _tiles.at(index);
    if (tile->isBusy()) {
        return;
    }
    // The tile shows the work at once; the work itself runs on the next turn of the event loop, after that paint.
    tile->setBusy(true);
    QTimer::singleShot(0, this, [this, index] { saveAndOpen(index); });
}

void MessageAttachments::saveAndOpen(int index)
{
    const MailAttachment &file = _held.at(index);
    const std::optional<QString> path = saveAttachmentToDocuments(file);
    if (path) {
        desktopLauncher().openFile(*path);
    }
    _tiles.at(index)->setBusy(false);
    _savedPath = path.value_or(QString());
    _savedText->setText(path ? QStringLiteral("Saved to %1").arg(shownSaveLocation(*path))
                             : QStringLiteral("Could not save %1").arg(file.filename));
    _showFolder->setVisible(path.has_value());
    _savedNotice->show();
}

} // namespace quorvel

/*
 * Mirrors the staged attachments as a column of cards under a heading and a note. The constructor
 * builds the frame with an empty heading; follow() fills it from ComposeAttachments and has to be
 * called again after each change, since nothing here listens for one. A card's Remove goes
 * straight to ComposeAttachments::remove, and the card itself leaves at the next follow().
 */
#include "quorvel/ui/components/compose_attachment_list.h"

#include "quorvel/client/services/compose_attachments.h"
#include "quorvel/ui/components/attachment_card.h"
#include "quorvel/ui/components/format_bytes.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornText;
using vorn::ui::VornTheme;

// Only a reference is kept, so `attachments` must outlive this widget.
ComposeAttachmentList::ComposeAttachmentList(ComposeAttachments &attachments, QWidget *parent)
    : QWidget(parent), _attachments(attachments)
{
    const auto &theme = VornTheme::light();
    auto *section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(int(theme.composer.cardGap));
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(new VornText(QStringLiteral("Attachments"),
                                       theme.text.titleSmall.withWeight(700).withColor(theme.ink), this));
    _heading = new VornText(QString(), theme.text.bodySmall.withColor(theme.muted), this);
    headingRow->addWidget(_heading);
    headingRow->addStretch(1);
    section->addLayout(headingRow);
    _largeNote = new VornText(QStringLiteral("Files over 25 MB upload now and send as a secure download link."),
                              theme.text.bodySmall.withColor(theme.muted), this);
    _largeNote->setMaxLines(3);
    section->addWidget(_largeNote);
    _cardColumn = new QVBoxLayout;
    _cardColumn->setSpacing(int(theme.composer.cardGap));
    section->addLayout(_cardColumn);
}

void ComposeAttachmentList::follow(bool removable)
{
    const QList<ComposeAttachment> &items = _attachments.items();
    setVisible(!items.isEmpty());
    _heading->setText(formatBytes(_attachments.totalBytes()));
    _largeNote->setVisible(_attachments.anyLarge());
    // Cards are kept in step by id: a card that goes may be the one whose Remove button is running.
    for (qsizetype i = _cards.size() - 1; i >= 0; --i) {
        // Walking from the end keeps the indexes still to be visited valid after removeAt.
        const QString id = _cards.at(i)->attachmentId();
        const bool kept = std::any_of(items.cbegin(), items.cend(), [&](const auto &item) { return item.id == id; });
        if (!kept) {
            // Hidden at once, because deleteLater leaves the card alive until control is back in
            // the event loop.
            _cards.at(i)->hide();
            _cards.at(i)->deleteLater();
            _cards.removeAt(i);
        }
    }
    // Brings the remaining cards in line with the items, which relies on both having the same
    // relative order. With cards A, B, C and items A, C, D, B is already gone, A and C are
    // refreshed, and D gets a new card at index 2.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i < _cards.size() && _cards.at(i)->attachmentId() == items.at(i).id) {
            _cards.at(i)->setAttachment(items.at(i));
        } else {
            auto *card = new AttachmentCard(items.at(i), this);
            connect(card, &AttachmentCard::removeRequested, &_attachments, &ComposeAttachments::remove);
            _cardColumn->insertWidget(int(i), card);
            _cards.insert(i, card);
        }
        // Applied to new and kept cards alike, so a card added during a save also gets the current
        // state.
        _cards.at(i)->setRemovable(removable);
    }
}

QString ComposeAttachmentList::heading() const
{
    return _heading->text();
}

} // namespace quorvel

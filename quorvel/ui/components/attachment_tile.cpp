/*
 * Builds the row for one mail attachment, either with its bytes at hand or as a listed file that
 * is absent. Both public constructors feed one private constructor, where a null data pointer
 * marks the absent case and decides the preview, the cursor, the enabled state and the trailing
 * icon. Children are made once; setBusy later swaps the details text and the two icons at the end
 * of the row. paintEvent draws only the card behind them, from the enabled, hover and busy state.
 */
#include "quorvel/ui/components/attachment_tile.h"

#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/mail_image_thumb.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornIcon;
using vorn::ui::VornText;
using vorn::ui::VornTheme;
using vorn::ui::withOpacity;

namespace {

/// The 48 × 48 tinted rounded square holding an icon.
class IconSquare : public QWidget {
public:
    // The fixed 48 matches the coordinates painted below. With it the text column starts at 12
    // margin + 48 + 12 spacing = 72.
    IconSquare(const QString &icon, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, 48, 48), 14, 14);
        painter.fillPath(square, withOpacity(theme.brand, 0.12));
        vorn::ui::paintIcon(painter, QRectF(0, 0, 48, 48), _icon, 24, theme.brand);
    }

private:
    QString _icon;
};

} // namespace

// The address of the bytes is never null, so an attachment of zero bytes still counts as held.
AttachmentTile::AttachmentTile(const MailAttachment &attachment, QWidget *parent)
    : AttachmentTile(attachment.filename, attachment.contentType, attachment.data.size(), &attachment.data, parent)
{
}

AttachmentTile::AttachmentTile(const AttachmentInfo &missing, QWidget *parent)
    : AttachmentTile(missing.name, missing.mimeType, missing.sizeBytes, nullptr, parent)
{
}

AttachmentTile::AttachmentTile(const QString &filename, const QString &contentType, qint64 size,
                               const QByteArray *data, QWidget *parent)
    : QAbstractButton(parent)
{
    const auto &theme = VornTheme::light();
    const bool held = data != nullptr;
    setObjectName(QStringLiteral("attachmentTile"));
    setCursor(held ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A disabled QAbstractButton emits no clicked signal, which is what makes an absent file do
    // nothing.
    setEnabled(held);
    setAccessibleName(filename);
    const bool image = isImageFile(filename, contentType);
    // The image test wins: a file that both tests would accept gets a thumbnail, not the play
    // icon.
    const bool video = !image && isVideoFile(filename, contentType);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 14, 12);
    row->setSpacing(12);
    QWidget *preview = nullptr;
    if (!held) {
        preview = new IconSquare(QStringLiteral("cloud_off"), this);
    } else if (image) {
        preview = new MailImageThumb(*data, 48, this);
    } else {
        preview = new IconSquare(video ? QStringLiteral("play_arrow") : QStringLiteral("insert_drive_file"), this);
    }
    row->addWidget(preview, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *name = new VornText(filename, theme.text.titleSmall.withColor(theme.ink).withWeight(600), this);
    name->setMaxLines(1);
    // Kept as a member so that setBusy(false) can put it back. The two-argument arg() fills both
    // places in one pass, so a "%1" inside the content type stays as it is.
    _detailsText = QStringLiteral("%1 · %2").arg(formatBytes(size), contentType);
    _details = new VornText(_detailsText, theme.text.bodySmall.withColor(theme.muted), this);
    _details->setObjectName(QStringLiteral("attachmentDetails"));
    _details->setMaxLines(1);
    // This stretch and the one after the last line share the spare height, which centres the two
    // or three lines of text.
    column->addStretch(1);
    column->addWidget(name);
    column->addWidget(_details);
    if (!held) {
        auto *absent = new VornText(QStringLiteral("Not on this device — connect to download"),
                                    theme.text.bodySmall.withColor(theme.muted).withWeight(600), this);
        absent->setMaxLines(2);
        column->addWidget(absent);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    const QString trailing = !held             ? QString()
                             : image || video ? QStringLiteral("fullscreen")
                                              : QStringLiteral("open_in_new");
    _trailing = new VornIcon(trailing, 22, theme.muted, this);
    _trailing->setFixedSize(22, 22);
    row->addWidget(_trailing, 0, Qt::AlignVCenter);
    // Same size as the trailing icon, and a hidden widget takes no room in a layout, so swapping
    // the two does not shift the text.
    _busyIcon = new VornIcon(QStringLiteral("hourglass_top"), 22, theme.brand, this);
    _busyIcon->setFixedSize(22, 22);
    _busyIcon->hide();
    row->addWidget(_busyIcon, 0, Qt::AlignVCenter);
    // Lets clicks and the cursor reach the button instead of stopping at a label or the preview.
    // The search is recursive and sees only existing children, so it has to stay after the last
    // one is made.
    for (QWidget *child : findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// Changes the look only: the button stays enabled, and isBusy() tells a caller that work is
// running.
void AttachmentTile::setBusy(bool busy)
{
    _busy = busy;
    _details->setText(busy ? QStringLiteral("Saving and opening…") : _detailsText);
    _trailing->setVisible(!busy);
    _busyIcon->setVisible(busy);
    setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
    repaint(); // seen before the work starts, not after it
}

QSize AttachmentTile::sizeHint() const
{
    return layout()->sizeHint();
}

void AttachmentTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset centres the 1-wide pen on whole pixels: on a tile 100 wide the outline
    // runs from 0.5 to 99.5 and covers 0 to 100, sharp and unclipped.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    // Busy keeps the highlight after the pointer has left; an absent file is disabled and so never
    // gets it.
    const bool hover = isEnabled() && (underMouse() || _busy);
    painter.fillPath(card, hover ? theme.scheme.surfaceContainerLow : theme.panel);
    painter.strokePath(card, QPen(theme.stroke, 1));
}

} // namespace quorvel

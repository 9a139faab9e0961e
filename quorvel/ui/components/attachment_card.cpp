/*
 * Draws one attachment of a message being composed as a rounded card with its name, size, progress
 * and a remove button. The constructor builds the widgets empty and then calls setAttachment,
 * which is also the way to show later states, so both follow the same rules. Removal is only
 * signalled with the attachment's id; the card neither deletes itself nor changes the attachment.
 */
#include "quorvel/ui/components/attachment_card.h"

#include "quorvel/client/services/composer_rules.h"
#include "quorvel/ui/components/format_bytes.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorvel {

using vorn::ui::VornTheme;

QString attachmentProgressLabel(const ComposeAttachment &attachment)
{
    // Only reading and sending have a label. At progress 42 it is "42%", followed by a dot and the
    // speed when one is known.
    if (attachment.phase != AttachmentPhase::reading && attachment.phase != AttachmentPhase::sending) {
        return {};
    }
    QString label = QStringLiteral("%1%").arg(attachment.progress);
    if (attachment.speed) {
        label += QStringLiteral(" · ") + formatSpeed(*attachment.speed);
    }
    return label;
}

AttachmentCard::AttachmentCard(const ComposeAttachment &attachment, QWidget *parent)
    : QWidget(parent), _id(attachment.id)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 8, 10);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new vorn::ui::VornIcon(QStringLiteral("attach_file"), 20, theme.muted, this));
    _name = new vorn::ui::VornText(QString(), theme.text.bodyMedium.withWeight(600).withColor(theme.ink), this);
    _name->setMaxLines(1);
    row->addWidget(_name, 1, Qt::AlignVCenter);
    _size = new vorn::ui::VornText(QString(), theme.text.bodySmall.withColor(theme.muted), this);
    row->addWidget(_size, 0, Qt::AlignVCenter);
    _progressText = new vorn::ui::VornText(QString(), theme.text.labelMedium.withColor(theme.brand), this);
    row->addWidget(_progressText, 0, Qt::AlignVCenter);
    _remove = new vorn::ui::VornIconButton(QStringLiteral("close"), QStringLiteral("Remove"), 18, this);
    _remove->setToolTip(QStringLiteral("Remove"));
    row->addWidget(_remove);
    column->addLayout(row);

    _bar = new QProgressBar(this);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(3);
    _bar->setRange(0, 100);
    _bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 1px; background: %1; }"
                                       "QProgressBar::chunk { border-radius: 1px; background: %2; }")
                            .arg(theme.scheme.surfaceContainerHighest.name(), theme.brand.name()));
    // The effect fades the bar alone, leaving the texts at full strength; the bar takes ownership
    // of it.
    _barFade = new QGraphicsOpacityEffect(_bar);
    _bar->setGraphicsEffect(_barFade);
    column->addWidget(_bar);

    // The id is read at click time, so the signal names whichever attachment the card shows by
    // then.
    connect(_remove, &QAbstractButton::clicked, this, [this] { emit removeRequested(_id); });
    // Must come last, because it writes to every label and to the bar created above.
    setAttachment(attachment);
}

void AttachmentCard::setAttachment(const ComposeAttachment &attachment)
{
    _id = attachment.id;
    _name->setText(attachment.filename);
    _size->setText(formatBytes(attachment.sizeBytes));
    const QString progress = attachmentProgressLabel(attachment);
    _progressText->setText(progress);
    _progressText->setVisible(!progress.isEmpty());
    // The bar outlives the label: in the done phase the text is empty, yet the bar stays, drawn at
    // the theme's reduced opacity.
    const bool barShown = attachment.phase != AttachmentPhase::ready;
    _bar->setVisible(barShown);
    // QProgressBar ignores a value outside 0 to 100 and keeps its former one.
    _bar->setValue(attachment.progress);
    _barFade->setOpacity(attachment.phase == AttachmentPhase::done ? VornTheme::light().composer.doneBarOpacity : 1.0);
    setAccessibleName(attachment.filename);
    // The upload's progress is read out as it changes: the bar reports its value, the card its label.
    _bar->setAccessibleName(QStringLiteral("Upload progress of %1").arg(attachment.filename));
    setAccessibleDescription(progress);
}

void AttachmentCard::setRemovable(bool removable)
{
    _remove->setEnabled(removable);
}

QString AttachmentCard::shownName() const { return _name->text(); }
QString AttachmentCard::shownSize() const { return _size->text(); }
QString AttachmentCard::shownProgress() const { return _progressText->text(); }
// Visibility is tested relative to the card, so the answer is right even before the card itself is
// on screen.
QProgressBar *AttachmentCard::progressBar() const { return _bar->isVisibleTo(this) ? _bar : nullptr; }

void AttachmentCard::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.stroke, 1));
    painter.setBrush(theme.scheme.surfaceContainerLow);
    // The pen is centred on the outline, so half a pixel of inset keeps it whole: on a card 200
    // wide the edges run at 0.5 and 199.5, and the stroke covers 0 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace quorvel

/*
 * Turns a mail thread into one row of a list. ThreadTile::of() reduces the thread to ready-made
 * strings, flags and a tint index; paint(), height() and spokenText() then work from those values
 * alone and do not go back to the thread. Row height is the same for every width, because each
 * text has a fixed number of lines, so height() and the vertical steps in paint() must change
 * together. The star's place comes from starRect(), which depends only on the row rectangle.
 */
#include "quorvel/ui/components/thread_tile.h"

#include "quorvel/client/platform/date_format.h"
#include "quorvel/mail_format/preview_text.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel {

namespace {

using vorn::ui::VornTheme;

constexpr int kRowPadX = 8;      // the highlight's inset in the list
constexpr int kInnerPadX = 12;
constexpr int kPadY = 12;
constexpr int kAvatar = 40;
constexpr int kAvatarGap = 12;
// Side of the star's square, and also the width that the subject and detail lines give up on the
// right.
constexpr int kStar = 36;
constexpr int kLine1 = 20;
constexpr int kLine2 = 20;
constexpr int kLineGap = 3;
constexpr int kDetailLines = 2;
constexpr int kAttachmentLine = 22;
constexpr double kDetailLineHeight = 1.35;
constexpr double kDetailSize = 13;
constexpr int kDot = 11;

// Light tints, dark enough behind an ink letter to tell apart, light enough to keep the list calm.
const std::array<QColor, 5> kTints{QColor(0xFFE6E1FFu), QColor(0xFFD9F3EDu), QColor(0xFFFDE2EDu),
                                   QColor(0xFFFFEBD2u), QColor(0xFFDCEBFBu)};

qint64 wholeDaysBetween(const QDateTime &from, const QDateTime &to)
{
    // Truncated toward zero, like a duration's whole days: 30 hours is one day, -30 hours is minus one.
    return (to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / (24LL * 60 * 60 * 1000);
}

// Rounded up so the second line is not cut: 13 * 1.35 * 2 = 35.1 gives 36.
int detailHeight()
{
    return int(std::ceil(kDetailSize * kDetailLineHeight * kDetailLines));
}

} // namespace

// The calendar day is tested first, then elapsed time, both in local time. On a Wednesday at
// 10:00, a mail from Tuesday 23:00 is 0 whole days old but not from today, so it shows its
// weekday. One from the previous Wednesday at 11:00 is 6 days old and still shows a weekday; at
// 09:00 it is 7 days old and shows month and day. The year appears only when it differs and the
// weekday case has not already matched.
QString listDate(const QDateTime &date, const QDateTime &now)
{
    const QDateTime local = date.toLocalTime();
    const QDateTime current = now.toLocalTime();
    if (local.date() == current.date()) {
        return formatSkeleton(local, QStringLiteral("Hm"));
    }
    const qint64 days = wholeDaysBetween(local, current);
    // A date a day or more ahead gives a negative count and falls through to the month forms.
    if (days >= 0 && days <= 6) {
        return formatSkeleton(local, QStringLiteral("E"));
    }
    if (local.date().year() == current.date().year()) {
        return formatSkeleton(local, QStringLiteral("MMMd"));
    }
    return formatSkeleton(local, QStringLiteral("yMMMd"));
}

// Cuts before upper-casing, so the result can be longer than one letter: "ß" becomes "SS". A name
// that is empty or only spaces gives "?".
QString avatarInitial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    // A surrogate pair is one character to the reader.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

// Trims as avatarInitial() does, so stray spaces change neither letter nor colour. The unsigned
// hash wraps on overflow, and the remainder gives an index from 0 to 4; an empty name keeps the
// start value and gets 2166136261 % 5 = 1. Changing the number of tints reassigns the colours of
// existing senders.
int avatarTint(const QString &name)
{
    // FNV-1a over the UTF-16 code units: stable across runs and builds, unlike qHash, which is seeded per process.
    quint32 hash = 2166136261u;
    for (const QChar c : name.trimmed()) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return int(hash % kTints.size());
}

// Sender, subject, date, star and attachments describe the latest message, while the message and
// unread counts cover the whole thread.
ThreadTile ThreadTile::of(const MailThread &thread, const QString &selectedId, const QDateTime &now)
{
    const MailEntry &entry = thread.latest;
    ThreadTile tile;
    tile.envelopeId = entry.envelope.id;
    // Without the empty check, having no selection would mark an entry whose id is empty.
    tile.selected = !selectedId.isEmpty() && selectedId == entry.envelope.id;
    tile.unread = thread.unreadCount > 0;
    tile.sender = entry.displayFrom();
    tile.initial = avatarInitial(tile.sender);
    tile.tint = avatarTint(tile.sender);
    tile.date = listDate(entry.date(), now);
    tile.count = int(thread.messages.size());
    tile.subject = entry.header.subject.isEmpty() ? QStringLiteral("(no subject)") : entry.header.subject;
    // A failed decryption replaces the preview; the warning flag then makes paint() use the error
    // colour and spokenText() read the detail out.
    if (entry.decryptError) {
        tile.detail = QStringLiteral("This message could not be opened with this key.");
        tile.detailIsWarning = true;
    } else {
        // The sender's preview may carry the large-file note; the list shows the message's own words only.
        const QString preview = stripLargeAttachmentNoiseFromPreview(entry.header.preview);
        tile.detail = preview.isEmpty() ? QStringLiteral("No preview") : preview;
    }
    // The string stays empty when there are none, and height(), paint() and spokenText() all take
    // that as the sign to leave the attachment line out.
    const qsizetype attachments = entry.header.attachments.size();
    if (attachments > 0) {
        tile.attachments = QStringLiteral("%1 attachment%2").arg(attachments).arg(attachments == 1 ? QString() : QStringLiteral("s"));
    }
    tile.flagged = entry.envelope.flags.flagged;
    tile.starLabel = tile.flagged ? QStringLiteral("Remove star") : QStringLiteral("Star");
    tile.unreadCount = thread.unreadCount;
    tile.senderConfirmed = entry.envelope.authResults.fullyAuthenticated();
    return tile;
}

// Joins the parts in a fixed order and skips those that do not apply, for example "Anna, Invoice,
// 2 unread, 3 messages, starred, 1 attachment, sender confirmed, 14:05". The preview is left out;
// only a warning is spoken.
QString ThreadTile::spokenText() const
{
    QStringList parts{sender, subject};
    if (unreadCount > 0) {
        parts.append(QStringLiteral("%1 unread").arg(unreadCount));
    }
    if (hasCountBadge()) {
        parts.append(QStringLiteral("%1 messages").arg(count));
    }
    if (flagged) {
        parts.append(QStringLiteral("starred"));
    }
    if (!attachments.isEmpty()) {
        parts.append(attachments);
    }
    if (detailIsWarning) {
        parts.append(detail);
    }
    parts.append(senderConfirmed ? QStringLiteral("sender confirmed") : QStringLiteral("sender not confirmed"));
    parts.append(date);
    return parts.join(QStringLiteral(", "));
}

// Adds up the same steps paint() takes: 12 + 20 + 3 + 20 + 3 + 36 + 12 = 106, plus 4 for the gap,
// makes 110, or 132 with attachments.
int ThreadTile::height() const
{
    int h = kPadY + kLine1 + kLineGap + kLine2 + kLineGap + detailHeight() + kPadY;
    if (!attachments.isEmpty()) {
        h += kAttachmentLine;
    }
    return h + 4; // the gap between rows
}

// QRect::right() is the last column inside the rectangle, hence the + 1. For a row at 0, 0 that is
// 400 wide, the right edge is 399 - 12 = 387 and the star covers columns 352 to 387, starting at y
// 34, just under the sender line.
QRect ThreadTile::starRect(const QRect &row)
{
    const int right = row.right() - kRowPadX - 4;
    return QRect(right - kStar + 1, row.top() + 2 + kPadY + kLine1, kStar, kStar);
}

void ThreadTile::paint(QPainter &painter, const QRect &row, bool hovered) const
{
    const auto &theme = VornTheme::light();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The 2 pixels taken off at top and bottom are the 4 that height() adds as the gap between
    // rows.
    const QRectF box = QRectF(row).adjusted(kRowPadX, 2, -kRowPadX, -2);
    if (selected || hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? vorn::ui::withOpacity(theme.brand, 0.10) : theme.scheme.surfaceContainerLow);
        painter.drawRoundedRect(box, theme.listTile.radius, theme.listTile.radius);
    }

    // Avatar with its unread dot.
    const QRectF avatar(box.left() + kInnerPadX, box.top() + kPadY, kAvatar, kAvatar);
    painter.setPen(Qt::NoPen);
    // The cast and remainder keep the index inside the array even for a negative tint.
    painter.setBrush(kTints[size_t(tint) % kTints.size()]);
    painter.drawEllipse(avatar);
    vorn::ui::paintText(painter, avatar.adjusted(0, (kAvatar - 22) / 2.0, 0, 0), initial,
                        theme.text.titleMedium.withWeight(700).withSize(16).withColor(theme.ink), 1.0,
                        Qt::AlignHCenter, 1);
    if (unread) {
        const QRectF dot(avatar.right() - kDot + 1, avatar.top() - 1, kDot, kDot);
        // The ring in the panel colour sets the dot apart from the avatar; the pen is cleared
        // afterwards so the count badge gets no outline.
        painter.setPen(QPen(theme.panel, 2));
        painter.setBrush(theme.brand);
        painter.drawEllipse(dot);
        painter.setPen(Qt::NoPen);
    }

    const double left = avatar.right() + kAvatarGap;
    const double right = box.right() - kInnerPadX;
    double y = box.top() + kPadY;

    // Line 1: sender and date.
    const auto dateStyle = unread ? theme.text.labelMedium.withSize(12).withWeight(700).withColor(theme.brand)
                                  : theme.text.labelMedium.withSize(12).withWeight(400).withColor(theme.muted);
    // The date is measured first and the sender gets what remains, less a gap of 8, so a long
    // sender gives way and not the date.
    const double dateWidth = vorn::ui::textNaturalWidth(date, dateStyle, 1.0) + 2;
    vorn::ui::paintText(painter, QRectF(right - dateWidth, y + 1, dateWidth, kLine1), date, dateStyle, 1.0,
                        Qt::AlignRight, 1);
    const auto senderStyle = theme.text.titleSmall.withSize(14.5).withWeight(unread ? 700 : 500).withColor(theme.ink);
    vorn::ui::paintText(painter, QRectF(left, y, right - dateWidth - 8 - left, kLine1), sender, senderStyle, 1.0,
                        Qt::AlignLeft, 1);
    y += kLine1 + kLineGap;

    // Line 2: count badge and subject, clear of the star.
    const double textRight = right - kStar;
    double subjectLeft = left;
    if (hasCountBadge()) {
        const auto badgeStyle = theme.text.labelMedium.withSize(11).withWeight(700).withColor(theme.muted);
        const QString text = QString::number(count);
        // Six pixels of padding on each side, but at least 20 wide, so a single digit still sits
        // in a pill.
        const double w = std::max(20.0, vorn::ui::textNaturalWidth(text, badgeStyle, 1.0) + 12);
        const QRectF badge(left, y + 2, w, kLine2 - 4);
        painter.setBrush(theme.scheme.surfaceContainerHigh);
        painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        // Line height is a multiple of the font size: 16 / 11 at size 11 makes the line as tall as
        // the badge, which centres the number vertically.
        vorn::ui::paintText(painter, badge.adjusted(0, 0, 0, 0), text, badgeStyle.withLineHeight(badge.height() / 11),
                            1.0, Qt::AlignHCenter, 1);
        subjectLeft = badge.right() + 6;
    }
    const auto subjectStyle = theme.text.bodyMedium.withSize(13.5).withWeight(unread ? 600 : 400)
                                  .withLetterSpacing(0).withLineHeight(kLine2 / 13.5).withColor(theme.ink);
    vorn::ui::paintText(painter, QRectF(subjectLeft, y, textRight - subjectLeft, kLine2), subject, subjectStyle, 1.0,
                        Qt::AlignLeft, 1);
    y += kLine2 + kLineGap;

    // Lines 3 and 4: preview or warning, at most two lines.
    const auto detailStyle = theme.text.bodySmall.withSize(kDetailSize).withLetterSpacing(0)
                                 .withLineHeight(kDetailLineHeight)
                                 .withColor(detailIsWarning ? theme.scheme.error : theme.muted);
    // Also ends at textRight, because the star reaches down past the start of this text: 34 + 36 =
    // 70, against 60 in a row at y 0.
    vorn::ui::paintText(painter, QRectF(left, y, textRight - left, detailHeight()), detail, detailStyle, 1.0,
                        Qt::AlignLeft, kDetailLines);
    y += detailHeight();

    if (!attachments.isEmpty()) {
        const QRectF icon(left, y + 4, 16, 16);
        vorn::ui::paintIcon(painter, icon, QStringLiteral("attach_file"), 15, theme.muted);
        vorn::ui::paintText(painter, QRectF(left + 19, y + 3, textRight - left - 19, 18), attachments,
                            theme.text.labelMedium.withSize(12).withColor(theme.muted), 1.0, Qt::AlignLeft, 1);
    }

    // Star.
    const QRect star = starRect(row);
    vorn::ui::paintIcon(painter, QRectF(star), flagged ? QStringLiteral("star") : QStringLiteral("star_border"), 22,
                        flagged ? theme.brand : theme.muted);
    painter.restore();
}

} // namespace quorvel

#pragma once
// One conversation as a row of the message list. The content is worked out apart from the painting, so the list
// paints only the rows on screen and tests read exactly what a row shows.

#include "quorvel/client/models/mail_models.h"

#include <QDateTime>
#include <QRect>
#include <QString>

class QPainter;

namespace quorvel {

/// A message's date in the list, relative to `now` (local time): the time on the same day, the weekday within the
/// last six days, the month and day within the year, else the full date.
QString listDate(const QDateTime &date, const QDateTime &now);

/// The avatar's letter: the first character of the trimmed name, upper-cased, or "?" for an empty name.
QString avatarInitial(const QString &name);
/// Which of the five avatar tints a name gets (0..4); the same name always gets the same tint.
int avatarTint(const QString &name);

/// What the row of one thread shows; "the entry" is the thread's latest message.
struct ThreadTile {
    QString envelopeId;
    bool selected = false; // the entry is the selected message
    bool unread = false;   // the thread holds unseen messages: avatar dot, bold sender and date
    QString initial;
    int tint = 0;
    QString sender;
    QString date;
    int count = 0; // messages in the thread; the badge shows only from 2
    QString subject;
    QString detail;          // the preview, or the warning for a message this key cannot open
    bool detailIsWarning = false;
    QString attachments;     // "{n} attachment(s)", empty without attachments
    bool flagged = false;
    QString starLabel;       // "Remove star" or "Star"
    qint64 unreadCount = 0;
    bool senderConfirmed = false; // SPF, DKIM and DMARC all passed for the latest message

    /// What a screen reader says for the row: sender, subject, unread and message counts, star, attachments,
    /// the sender check and the date.
    QString spokenText() const;

    static ThreadTile of(const MailThread &thread, const QString &selectedId, const QDateTime &now);

    bool hasCountBadge() const { return count >= 2; }
    /// Row height; rows with attachments carry one more line.
    int height() const;
    /// Where the star button sits in a row drawn at `row`.
    static QRect starRect(const QRect &row);
    void paint(QPainter &painter, const QRect &row, bool hovered) const;
};

} // namespace quorvel

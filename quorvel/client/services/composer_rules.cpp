/*
 * Works out what a composer shows before the user types, and how a running transfer is described.
 * composerFields tries its sources in a fixed order (draft, link, no message, forward, reply) and
 * returns at the first that applies, so fields from two sources never mix. The transfer functions
 * turn byte counts into a percentage and a speed that formatSpeed makes into text. Nothing is kept
 * between calls.
 */
#include "quorvel/client/services/composer_rules.h"

#include "quorvel/client/services/outgoing_draft.h"
#include "quorvel/mail_format/mime_builder.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

QString formattedList(const QList<MailAddress> &addresses)
{
    QStringList out;
    for (const MailAddress &address : addresses) {
        out.append(address.formatted());
    }
    return out.join(QStringLiteral(", "));
}

/// YYYY-MM-DD HH:MM:SS.mmm in local time.
QString forwardedDate(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

QString composerTitle(const ComposerInputs &inputs)
{
    if (inputs.draft) {
        return QStringLiteral("Draft");
    }
    if (inputs.forward) {
        return QStringLiteral("Forward");
    }
    if (!inputs.parsed) {
        return QStringLiteral("New message");
    }
    return QStringLiteral("Reply");
}

ComposerFields composerFields(const ComposerInputs &inputs)
{
    ComposerFields fields;
    if (inputs.draft) {
        // Read back the way it was saved, so that whatever the save kept comes back.
        const OutgoingDraft draft = outgoingDraft(outgoingFromParsed(*inputs.draft));
        fields.to = formattedList(draft.to);
        fields.cc = formattedList(draft.cc);
        fields.bcc = formattedList(draft.bcc);
        fields.subject = draft.subject;
        fields.body = draft.body;
        // A hidden Bcc line would send to people the user cannot see on the screen.
        fields.showCopies = !draft.cc.isEmpty() || !draft.bcc.isEmpty();
        fields.inReplyTo = draft.inReplyTo;
        fields.references = draft.references;
        return fields;
    }
    // A link wins over an opened message. Its addresses are joined as they stand, and inReplyTo
    // and references stay empty, so the text starts a new thread.
    if (inputs.link) {
        const QString separator = QStringLiteral(", ");
        fields.to = inputs.link->to.join(separator);
        fields.cc = inputs.link->cc.join(separator);
        fields.bcc = inputs.link->bcc.join(separator);
        fields.subject = inputs.link->subject;
        fields.body = inputs.link->body;
        fields.showCopies = !fields.cc.isEmpty() || !fields.bcc.isEmpty();
        return fields;
    }
    if (!inputs.parsed) {
        return fields;
    }
    const ParsedMessage &parsed = *inputs.parsed;
    // Set before the forward branch returns, so that forwards and replies both carry the
    // threading.
    fields.inReplyTo = parsed.messageId;
    fields.references = parsed.references;
    if (inputs.forward) {
        fields.subject = forwardSubject(parsed.subject);
        fields.body = forwardedBlock(parsed);
        return fields;
    }
    // A Reply-To list replaces the senders; the two are not merged.
    const QList<MailAddress> replySet = parsed.replyTo.isEmpty() ? parsed.from : parsed.replyTo;
    fields.to = formattedList(replySet);
    if (inputs.replyAll) {
        // Only the bare address counts, without regard to case, so a recipient already in To is
        // kept out of Cc even when the display name is written differently.
        const auto inReplySet = [&](const MailAddress &candidate) {
            return std::any_of(replySet.cbegin(), replySet.cend(), [&](const MailAddress &member) {
                return member.address.compare(candidate.address, Qt::CaseInsensitive) == 0;
            });
        };
        QList<MailAddress> copies;
        for (const QList<MailAddress> *list : {&parsed.to, &parsed.cc}) {
            for (const MailAddress &address : *list) {
                if (!inReplySet(address)) {
                    copies.append(address);
                }
            }
        }
        fields.cc = formattedList(copies);
        fields.showCopies = !fields.cc.isEmpty();
    }
    fields.subject = replySubject(parsed.subject);
    fields.body = quoteForReply(parsed);
    return fields;
}

QString forwardedBlock(const ParsedMessage &parsed)
{
    QStringList bare;
    for (const MailAddress &address : parsed.to) {
        bare.append(address.address);
    }
    // The empty first element makes the body start with a line break, which leaves a free line
    // above the block. A missing sender or date leaves its label with nothing after it, and only
    // the first sender is named.
    return QStringList{
        QString(),
        QStringLiteral("---------- Forwarded message ----------"),
        QStringLiteral("From: ") + (parsed.from.isEmpty() ? QString() : parsed.from.first().formatted()),
        QStringLiteral("Date: ") + (parsed.date ? forwardedDate(*parsed.date) : QString()),
        QStringLiteral("Subject: ") + parsed.subject,
        QStringLiteral("To: ") + bare.join(QStringLiteral(", ")),
        QString(),
        parsed.text,
    }.join(QLatin1Char('\n'));
}

int transferProgress(qint64 done, qint64 total)
{
    if (total < 1) {
        return 0;
    }
    // 996 of 1000 gives 99.6, which rounds to 100 and is clamped to 99. Converting to double
    // before multiplying keeps large byte counts from overflowing.
    return std::clamp(int(std::lround(double(done) * 100.0 / double(total))), 0, 99);
}

double transferSpeed(qint64 done, qint64 elapsedMs)
{
    // The 50 ms floor also prevents a division by zero: 4194304 bytes after 0 ms count as 83886080
    // bytes per second.
    return double(done) / (double(std::max<qint64>(elapsedMs, 50)) / 1000.0);
}

QString formatSpeed(double bytesPerSecond)
{
    if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0) {
        return QStringLiteral("0 B/s");
    }
    if (bytesPerSecond < 1024) {
        return QStringLiteral("%1 B/s").arg(std::llround(bytesPerSecond));
    }
    // Tested before the KB case, which would take these values too. 1572864 gives "1.5 MB/s",
    // while 3072 falls through to "3 KB/s".
    if (bytesPerSecond >= 1048576) {
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1048576.0, 0, 'f', 1);
    }
    return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 0);
}

} // namespace quorvel

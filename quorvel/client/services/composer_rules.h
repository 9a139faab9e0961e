#pragma once
// The composer's rules that need no screen: its title, how its fields and its threading are filled from the message
// it answers, forwards or takes up again, the forwarded block, and how transfer progress and speed are shown.

#include "quorvel/client/services/mailto_link.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

/// What the composer is opened on; every member is optional.
struct ComposerInputs {
    std::optional<ParsedMessage> parsed; // the opened message replied to or forwarded
    bool replyAll = false;
    bool forward = false;
    std::optional<ParsedMessage> draft; // an opened draft taken up again
    std::optional<QString> draftId;     // the server's id of that draft
    std::optional<MailtoLink> link;     // a mailto: link clicked elsewhere on the desktop
};

/// "Draft", "Forward", "New message" or "Reply".
QString composerTitle(const ComposerInputs &inputs);

/// What the composer starts with: the texts of its fields, and the threading the message carries.
struct ComposerFields {
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    bool showCopies = false;          // the Cc and Bcc lines are shown
    std::optional<QString> inReplyTo; // without angle brackets
    QStringList references;           // without angle brackets

    bool operator==(const ComposerFields &) const = default;
};

/// The fields for `inputs`: a draft's own fields and threading, as it was saved; a forward's subject and block; a
/// reply to the Reply-To list (or the senders) with, for reply-all, the other recipients in Cc; a mailto: link's
/// fields; or nothing. A reply or a forward is threaded under the message it answers or forwards.
ComposerFields composerFields(const ComposerInputs &inputs);

/// The block a forward starts with: an empty line, the "Forwarded message" line, From, Date, Subject, To, an
/// empty line and the message's text.
QString forwardedBlock(const ParsedMessage &parsed);

/// Percentage of `done` of `total`: rounded, clamped to 0..99 (100 is for finished work only); 0 when the total
/// is unknown.
int transferProgress(qint64 done, qint64 total);
/// Bytes per second after `elapsedMs`, counted as at least 50 ms.
double transferSpeed(qint64 done, qint64 elapsedMs);
/// "0 B/s", "512 B/s", "3 KB/s", "1.5 MB/s".
QString formatSpeed(double bytesPerSecond);

} // namespace quorvel

#pragma once
// mailto: links (RFC 6068), as the desktop hands them to the program when the user clicks one elsewhere: the
// recipients, the subject and the body a new message starts with. The link comes from outside the program, so
// everything in it is treated as untrusted text: fields other than to, cc, bcc, subject and body are ignored
// (notably "attach", which some programs honour to attach a local file), line breaks never reach a header, and
// oversized links are refused.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

struct MailtoLink {
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    QString body; // line breaks as "\n"

    bool operator==(const MailtoLink &) const = default;
};

/// Links longer than this are refused whole (a hostile page can hand over megabytes).
inline constexpr qsizetype kMaxMailtoLength = 64 * 1024;
/// At most this many recipients are taken over, over all three lists; the rest are dropped.
inline constexpr qsizetype kMaxMailtoRecipients = 100;

/// Reads `text` as a mailto: link (scheme case-insensitive). Percent-escapes decode as UTF-8; "+" stays a plus.
/// Anything but a bare address (no display name, group or route) is dropped, as are repeats; a subject's line
/// breaks become spaces.
/// Returns nothing when `text` is not a mailto: link or is longer than kMaxMailtoLength.
std::optional<MailtoLink> parseMailtoLink(const QString &text);

/// The first of a command line's `arguments` that is a mailto: link, read as parseMailtoLink does.
std::optional<MailtoLink> mailtoLinkIn(const QStringList &arguments);

} // namespace quorvel

#pragma once
// The plain text of a message cut into plain runs and links, and the one rule for which links may be opened.

#include <QList>
#include <QString>
#include <QUrl>

namespace quorvel {

/// A run of the body text; `link` is the address a click opens, empty for plain text.
struct BodySpan {
    QString text;
    QString link;

    bool isLink() const { return !link.isEmpty(); }
    bool operator==(const BodySpan &) const = default;
};

/// The phrase some senders write in place of their tracking link; it links to the message's primary link.
inline constexpr char16_t kTrackingPhrase[] = u"Dinamikus rendeléskövetés";

/// Every "http://" or "https://" address in `text` (up to white space, < > ( ) or a double quote) becomes a link to
/// itself; in the text between them, each occurrence of the tracking phrase links to `primaryLink` when there is
/// one. Plain runs are never empty; concatenating every span's text gives `text` back.
QList<BodySpan> mailBodySpans(const QString &text, const QString &primaryLink);

/// The text a reader takes the link `spans[index]` for. Mail turned from HTML into text writes a link as
/// "label <address>": then it is the label's last word (where a named address stands); otherwise the link's own
/// text.
QString linkShownText(const QList<BodySpan> &spans, qsizetype index);

/// Whether a received message may make a click open `url`: only http, https and mailto addresses. Anything else
/// (file:, javascript:, custom handlers) could run or open a local program.
bool isOpenableMailLink(const QUrl &url);

/// Parses `text` as an address and hands it to the desktop when it is openable; otherwise does nothing.
/// Returns whether it was handed over.
bool openMailLink(const QString &text);

} // namespace quorvel

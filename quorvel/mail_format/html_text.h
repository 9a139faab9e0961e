#pragma once
// The program never renders HTML mail. It derives from it a readable text, the links the message screen offers, and
// whether the HTML refers to images on other servers. No document tree is built.

#include <QString>
#include <QStringList>

namespace quorvel {

// Every reader here takes text with unpaired UTF-16 surrogates as if each were U+FFFD.

/// Readable plain text of an HTML body: blocks removed, links written as "label <address>", line structure kept.
QString htmlToText(const QString &html);

/// Distinct absolute links, normalised: those in the plain text first, then those in the HTML, then every href.
/// Relative links are skipped; any scheme is taken.
QStringList extractDisplayUrls(const QString &html, const QString &text);

/// True when an image source, srcset candidate, CSS url() or background attribute points at another server.
bool htmlHasRemoteImages(const QString &html);

/// True for http(s) and scheme-relative ("//host/...") addresses; false for cid:, data:, blob:, fragments,
/// relative paths and other schemes.
bool isRemoteImageUrl(const QString &value);

} // namespace quorvel

namespace quorvel::html_detail {

/// Replaces "&name;", "&#decimal;" and "&#xhex;" references; unknown names stay as written. Numbers naming zero,
/// a surrogate or a value beyond U+10FFFF become U+FFFD.
QString decodeHtmlEntities(const QString &text);

} // namespace quorvel::html_detail

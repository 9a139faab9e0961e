#pragma once
// The patterns that the library evaluates by hand, applied here as plain global regular-expression matches, exactly
// as written. Slow on hostile input, which is why the library does not use them; on short input they are the
// reference the hand evaluation must agree with.

#include <QString>

namespace quorvel::test {

/// "^(.*)<([^>]*)>\s*$": whether it matches, with the two groups.
bool literalAngled(const QString &text, QString *name, QString *address);

/// The whole HTML-to-text conversion with each step a global match; the link address brackets protected by two
/// private-use characters the inputs never hold.
QString literalHtmlToText(const QString &html);

/// Whether "url\(\s*(['\"]?)(https?://[^)'\"\s]+)\1\s*\)" matches anywhere.
bool literalCssUrl(const QString &html);

/// The remote-image test with every pattern a global match.
bool literalHtmlHasRemoteImages(const QString &html);

/// The four cleaning steps of received large-attachment notes.
QString literalStripLargeAttachmentNoise(const QString &text);

} // namespace quorvel::test

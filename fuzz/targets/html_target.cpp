// HTML mail is never rendered; its text, links and remote-image verdict are derived from whatever a sender wrote.
#include "fuzz/fuzz_targets.h"

#include "quorvel/mail_format/html_text.h"

namespace quorvel::fuzz {
namespace {

void runHtml(QByteArrayView input)
{
    const QString html = QString::fromUtf8(input);
    const QString text = htmlToText(html);
    (void)extractDisplayUrls(html, text);
    (void)htmlHasRemoteImages(html);
    (void)html_detail::decodeHtmlEntities(html);
}

} // namespace

const FuzzTarget kHtmlText{"html_text", runHtml, nullptr};

} // namespace quorvel::fuzz

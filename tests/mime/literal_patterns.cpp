/*
 * Applies address splitting, HTML-to-text conversion, remote-image detection and attachment-note
 * cleaning as successive QRegularExpression passes over a whole string. The functions share no
 * mutable state. Replacements whose text has to be computed go through replaceEach, which serves
 * both the link rewriting and the decoding of character references. Two judgements are still
 * borrowed from the library: html_detail::decodeHtmlEntities decodes a single reference and
 * isRemoteImageUrl judges an address, so comparing against these functions does not test those two
 * independently.
 */
#include "tests/mime/literal_patterns.h"

#include "quorvel/mail_format/html_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace quorvel::test {

namespace {

constexpr auto kInsensitive = QRegularExpression::CaseInsensitiveOption;

// Builds the result from the untouched text between matches and whatever fn returns for a match.
// For "a&lt;b" the match covers positions 1 to 5, so the output is "a", then "<", then "b". Text
// returned by fn is not searched again, which keeps a decoded "&lt;" from being decoded a second
// time in the same pass.
template <typename Fn>
QString replaceEach(const QString &text, const QRegularExpression &re, Fn fn)
{
    QString out;
    qsizetype copied = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(copied, m.capturedStart() - copied);
        out += fn(m);
        copied = m.capturedEnd();
    }
    // With no match copied is still 0, so the whole text is returned unchanged.
    out += QStringView(text).sliced(copied);
    return out;
}

// Each reference found by the plain pattern, decoded on its own.
QString literalDecodeEntities(const QString &text)
{
    // The hexadecimal digits are allowed without the x too, so "&#12a;" matches here and it is
    // left to the decoder to reject it. The x itself must be lower case.
    static const QRegularExpression re(QStringLiteral("&(#x?[0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]+);"));
    return replaceEach(text, re, [](const QRegularExpressionMatch &m) { return html_detail::decodeHtmlEntities(m.captured(0)); });
}

} // namespace

bool literalAngled(const QString &text, QString *name, QString *address)
{
    // The first group is greedy, so the last usable "<" starts the address: "a<b<c>" gives the
    // name "a<b" and the address "c". The dot does not match a newline, while the address group
    // may contain one. Without a match both outputs keep their old values.
    static const QRegularExpression re(QStringLiteral(R"re(^(.*)<([^>]*)>\s*$)re"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    *name = m.captured(1);
    *address = m.captured(2);
    return true;
}

QString literalHtmlToText(const QString &html)
{
    // These stand in for the brackets around a link address. Real ones would be deleted with the
    // address by the tag removal below.
    const QChar open(0xE000);
    const QChar close(0xE001);
    QString t = html;
    // These three blocks go first, contents included, because the later tag removal would drop
    // only the tags and leave style rules and script code as text.
    t.replace(QRegularExpression(QStringLiteral(R"re(<style[\s\S]*?</style>)re"), kInsensitive), QStringLiteral(" "));
    t.replace(QRegularExpression(QStringLiteral(R"re(<script[\s\S]*?</script>)re"), kInsensitive), QStringLiteral(" "));
    t.replace(QRegularExpression(QStringLiteral(R"re(<head[\s\S]*?</head>)re"), kInsensitive), QStringLiteral(" "));
    // Groups 2, 3 and 4 hold the address in double quotes, in single quotes or unquoted; group 5
    // is the label up to the nearest closing tag.
    const QRegularExpression link(
        QStringLiteral(R"re(<a\b[^>]*href\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))[^>]*>([\s\S]*?)</a>)re"), kInsensitive);
    t = replaceEach(t, link, [&](const QRegularExpressionMatch &m) {
        const QString address =
            (m.hasCaptured(2) ? m.captured(2) : m.hasCaptured(3) ? m.captured(3) : m.captured(4)).trimmed();
        QString label = m.captured(5);
        label.replace(QRegularExpression(QStringLiteral("<[^>]+>")), QStringLiteral(" "));
        label.replace(QRegularExpression(QStringLiteral(R"re(\s+)re")), QStringLiteral(" "));
        // The label is decoded here and once more with the whole text below, so "&amp;amp;" in a
        // label ends as "&".
        label = literalDecodeEntities(label.trimmed());
        if (address.isEmpty()) return label;
        if (!label.isEmpty() && label != address) return label + QLatin1Char(' ') + open + address + close;
        return address;
    });
    // Line breaks must be derived from the tags before the general tag removal discards them.
    t.replace(QRegularExpression(QStringLiteral(R"re(<br\s*/?>)re"), kInsensitive), QStringLiteral("\n"));
    t.replace(QRegularExpression(QStringLiteral("</(p|div|tr|li|h[1-6]|section|article|table|details|summary)>"),
                                 kInsensitive),
              QStringLiteral("\n"));
    t.replace(QRegularExpression(QStringLiteral(R"re(<li\b[^>]*>)re"), kInsensitive), QStringLiteral("\n- "));
    t.remove(QRegularExpression(QStringLiteral("<[^>]+>")));
    // The brackets return only after tag removal. References are decoded later still, so that
    // "&lt;b&gt;" ends as visible text and is not removed as a tag.
    t.replace(open, QLatin1Char('<'));
    t.replace(close, QLatin1Char('>'));
    t = literalDecodeEntities(t);
    t.replace(QChar(0xA0), QLatin1Char(' '));
    // Rejoins an address broken by a newline. The continuation is consumed by the match, so an
    // address spread over three lines is joined only at its first break.
    t.replace(QRegularExpression(QStringLiteral(R"re((https?://[^\s<>()"]+)\n([A-Za-z0-9/?=&%._-]+))re")),
              QStringLiteral("\\1\\2"));
    // Lines are trimmed and a run of empty ones is reduced to one.
    QStringList kept;
    bool lastEmpty = false;
    for (const QString &raw : t.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        line.replace(QRegularExpression(QStringLiteral("[ \\t]{2,}")), QStringLiteral(" "));
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        if (!line.isEmpty()) {
            kept.append(line);
            lastEmpty = false;
        } else if (!lastEmpty) {
            kept.append(QString());
            lastEmpty = true;
        }
    }
    return kept.join(QLatin1Char('\n')).replace(QRegularExpression(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n")).trimmed();
}

bool literalCssUrl(const QString &html)
{
    // The back reference requires the closing quote to equal the opening one, or to be absent when
    // there was none.
    static const QRegularExpression re(QStringLiteral(R"re(url\(\s*(['"]?)(https?://[^)'"\s]+)\1\s*\))re"), kInsensitive);
    return re.match(html).hasMatch();
}

bool literalHtmlHasRemoteImages(const QString &html)
{
    static const QRegularExpression quoted(QStringLiteral(R"re((\s(?:src|poster)\s*=\s*)(["'])([^"']*)\2)re"), kInsensitive);
    static const QRegularExpression srcset(QStringLiteral(R"re((\s(?:srcset)\s*=\s*)(["'])([^"']*)\2)re"), kInsensitive);
    static const QRegularExpression background(QStringLiteral(R"re((\sbackground\s*=\s*)(["'])(https?://[^"']+)\2)re"),
                                               kInsensitive);
    static const QRegularExpression css(QStringLiteral(R"re(url\(\s*(['"]?)(https?://[^)'"\s]+)\1\s*\))re"), kInsensitive);
    for (auto it = quoted.globalMatch(html); it.hasNext();) {
        if (isRemoteImageUrl(it.next().captured(3))) return true;
    }
    for (auto it = srcset.globalMatch(html); it.hasNext();) {
        for (const QString &piece : it.next().captured(3).split(QLatin1Char(','))) {
            if (isRemoteImageUrl(piece.trimmed().split(QRegularExpression(QStringLiteral(R"re(\s+)re"))).first())) return true;
        }
    }
    for (auto it = css.globalMatch(html); it.hasNext();) {
        if (isRemoteImageUrl(it.next().captured(2))) return true;
    }
    for (auto it = background.globalMatch(html); it.hasNext();) {
        if (isRemoteImageUrl(it.next().captured(3))) return true;
    }
    return false;
}

QString literalStripLargeAttachmentNoise(const QString &text)
{
    QString t = text;
    t.remove(QRegularExpression(
        QStringLiteral(R"re(<!--\s*quorvel-large-attachment\s+token="([^"]+)"\s+filename="([^"]*)"\s+size="(\d+)")re"
                       R"re(\s+type="([^"]*)"\s+url="([^"]+)"\s*-->)re"),
        kInsensitive));
    t.replace(QRegularExpression(QStringLiteral(R"re(\n*---\nLarge files are available as secure downloads[^\n]*\n)re"
                                                R"re((?:- .+: https?://[^\n]+\n)*)re"),
                                 kInsensitive),
              QStringLiteral("\n"));
    // Only the content of a line with a download link is removed. Its newline stays, which is why
    // runs of newlines are collapsed afterwards.
    t.replace(QRegularExpression(QStringLiteral(R"re(^.*https?://[^\s]*/d/[A-Za-z0-9_-]+.*$)re"),
                                 QRegularExpression::MultilineOption),
              QString());
    t.replace(QRegularExpression(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n"));
    return t.trimmed();
}

} // namespace quorvel::test

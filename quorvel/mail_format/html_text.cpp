// HTML to text, display links and remote images, by whole-text passes.
//
// Four of the passes are evaluated by hand rather than as global regular-expression matches: the block removals,
// the link rewrite, the list items and the tag removal. As plain matches they rescan the rest of the text from every
// start that fails ("<a href=x>t " repeated without "</a>" took 8 s at 300 000 characters; "<<<<" is quadratic for
// the tag removal); each hand evaluation gives the same matches in one forward pass.

#include "quorvel/mail_format/html_text.h"

#include "quorvel/mail_format/pattern_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel {

namespace {

using namespace pattern_text;

// "<open[\s\S]*?close" (case-insensitive), each match replaced by one space.
QString removeBlocks(const QString &text, QLatin1StringView open, QLatin1StringView close)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = indexOfCaseless(text, from, open);
        if (start < 0) break;
        const qsizetype end = indexOfCaseless(text, start + open.size(), close);
        // Without a closing tag after this start there is none after any later start either.
        if (end < 0) break;
        out.append(QStringView(text).sliced(copied, start - copied));
        out.append(QLatin1Char(' '));
        copied = end + close.size();
        from = copied;
    }
    if (copied == 0) return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

// "<[^>]+>" replaced by `replacement`: a "<" opens a tag when a ">" follows it, not immediately.
QString replaceTags(QStringView text, QStringView replacement)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype nextClose = -1; // the first ">" after the current position, found once for many "<"
    for (qsizetype i = indexOfChar(text, 0, u'<'); i >= 0; i = indexOfChar(text, i + 1, u'<')) {
        if (nextClose != -2 && nextClose <= i) {
            nextClose = text.indexOf(QLatin1Char('>'), i + 1);
            if (nextClose < 0) nextClose = -2;
        }
        if (nextClose == -2) break;
        if (nextClose == i + 1) continue;
        out.append(text.sliced(copied, i - copied));
        out.append(replacement);
        copied = nextClose + 1;
        i = nextClose;
    }
    out.append(text.sliced(copied));
    return out;
}

// "<li\b[^>]*>" replaced by "\n- ".
QString replaceListItems(const QString &text)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = indexOfCaseless(text, from, QLatin1StringView("<li"));
        if (start < 0) break;
        if (start + 3 < text.size() && isWord(text[start + 3].unicode())) {
            from = start + 1;
            continue;
        }
        const qsizetype close = text.indexOf(QLatin1Char('>'), start + 3);
        if (close < 0) break; // no later "<li" has a ">" after it either
        out.append(QStringView(text).sliced(copied, start - copied));
        out.append(QLatin1String("\n- "));
        copied = close + 1;
        from = copied;
    }
    if (copied == 0) return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

// Sorted positions with "first at or after" queries.
class Positions {
public:
    void add(qsizetype p) { _at.push_back(p); }
    /// The first position >= p, or -1.
    qsizetype next(qsizetype p) const
    {
        const auto it = std::lower_bound(_at.begin(), _at.end(), p);
        return it == _at.end() ? -1 : *it;
    }

private:
    std::vector<qsizetype> _at;
};

// One way the link pattern completes after an "href" at a given position.
struct LinkTail {
    qsizetype href;       // where "href" stands
    qsizetype valueStart; // the address group
    qsizetype valueEnd;
    qsizetype tagEnd;     // the ">" that ends the opening tag
    qsizetype close;      // where "</a>" starts
};

// "<a\b[^>]*href\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))[^>]*>([\s\S]*?)</a>" (case-insensitive), every match handed
// to `rewrite(address, label)`.
//
// Everything after "href" depends only on where "href" stands, so each "href" is resolved once: which alternative
// of the value matches first, the ">" that ends the tag and the first "</a>" after it. A start "<a" then takes the
// last resolved "href" before the first ">" that follows it, which is the one the greedy "[^>]*" reaches first.
template <typename Rewrite>
QString rewriteLinks(const QString &text, Rewrite rewrite)
{
    const QStringView t(text);
    const qsizetype n = t.size();
    Positions closeTags;
    Positions doubleQuotes;
    Positions singleQuotes;
    Positions valueStops;
    Positions linkEnds;
    std::vector<qsizetype> hrefs;
    const char16_t *s = t.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        switch (s[i]) {
        case u'>': closeTags.add(i); valueStops.add(i); break;
        case u'"': doubleQuotes.add(i); break;
        case u'\'': singleQuotes.add(i); break;
        case u'<':
            if (caselessAt(t, i, QLatin1StringView("</a>"))) linkEnds.add(i);
            break;
        case u'h':
        case u'H':
            if (caselessAt(t, i, QLatin1StringView("href"))) hrefs.push_back(i);
            break;
        default:
            if (isSpace(s[i])) valueStops.add(i);
        }
    }
    if (hrefs.empty()) return text;

    const auto finish = [&](qsizetype href, qsizetype valueStart, qsizetype valueEnd, qsizetype afterValue) -> std::optional<LinkTail> {
        const qsizetype tagEnd = closeTags.next(afterValue);
        if (tagEnd < 0) return std::nullopt;
        const qsizetype close = linkEnds.next(tagEnd + 1);
        if (close < 0) return std::nullopt;
        return LinkTail{href, valueStart, valueEnd, tagEnd, close};
    };

    std::vector<LinkTail> tails; // in order of "href" position
    for (const qsizetype h : hrefs) {
        qsizetype v = h + 4;
        while (v < n && isSpace(t[v].unicode())) ++v;
        if (v >= n || t[v] != u'=') continue;
        ++v;
        while (v < n && isSpace(t[v].unicode())) ++v;
        if (v >= n) continue;
        std::optional<LinkTail> tail;
        if (t[v] == u'"' || t[v] == u'\'') {
            const qsizetype quote = (t[v] == u'"' ? doubleQuotes : singleQuotes).next(v + 1);
            if (quote >= 0) tail = finish(h, v + 1, quote, quote + 1);
        }
        if (!tail) {
            qsizetype end = valueStops.next(v);
            if (end < 0) end = n;
            if (end > v) tail = finish(h, v, end, end);
        }
        if (tail) tails.push_back(*tail);
    }

    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = indexOfChar(t, from, u'<');
        if (start < 0) break;
        from = start + 1;
        if (start + 1 >= n || !caselessIs(t[start + 1].unicode(), 'a')) continue;
        if (start + 2 < n && isWord(t[start + 2].unicode())) continue;
        qsizetype tagLimit = closeTags.next(start + 2);
        if (tagLimit < 0) tagLimit = n;
        auto it = std::lower_bound(tails.begin(), tails.end(), tagLimit,
                                   [](const LinkTail &tail, qsizetype limit) { return tail.href < limit; });
        if (it == tails.begin()) continue;
        --it;
        if (it->href < start + 2) continue;
        out.append(t.sliced(copied, start - copied));
        out.append(rewrite(t.sliced(it->valueStart, it->valueEnd - it->valueStart),
                           t.sliced(it->tagEnd + 1, it->close - it->tagEnd - 1)));
        copied = it->close + 4;
        from = copied;
    }
    if (copied == 0) return text;
    out.append(t.sliced(copied));
    return out;
}

// Two private-use characters the text does not hold, to stand for the brackets around a link address until the tag
// removal has run.
std::pair<QChar, QChar> pickMarkers(const QString &text)
{
    std::vector<bool> used(0xF900 - 0xE000 + 0xFDF0 - 0xFDD0);
    const auto slot = [](char16_t c) -> qsizetype {
        if (c >= 0xE000 && c < 0xF900) return c - 0xE000;
        if (c >= 0xFDD0 && c < 0xFDF0) return (0xF900 - 0xE000) + (c - 0xFDD0);
        return -1;
    };
    for (const QChar c : text) {
        const qsizetype s = slot(c.unicode());
        if (s >= 0) used[size_t(s)] = true;
    }
    std::vector<QChar> free;
    for (char16_t c = 0xE000; c < 0xF900 && free.size() < 2; ++c) {
        if (!used[size_t(slot(c))]) free.push_back(QChar(c));
    }
    for (char16_t c = 0xFDD0; c < 0xFDF0 && free.size() < 2; ++c) {
        if (!used[size_t(slot(c))]) free.push_back(QChar(c));
    }
    if (free.size() < 2) return {QChar(0xE000), QChar(0xE001)};
    return {free[0], free[1]};
}

// "(https?://[^\s<>()\"]+)\n([A-Za-z0-9/?=&%._-]+)" replaced by its two groups together.
QString joinBrokenLinks(const QString &text)
{
    const QStringView t(text);
    const qsizetype n = t.size();
    const auto isLinkChar = [](char16_t c) {
        return !isSpace(c) && c != '<' && c != '>' && c != '(' && c != ')' && c != '"';
    };
    const auto isTailChar = [](char16_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
               c == '?' || c == '=' || c == '&' || c == '%' || c == '.' || c == '_' || c == '-';
    };
    QString out;
    qsizetype copied = 0;
    qsizetype runEnd = -1; // end of the link-character run that starts at or before the current position
    for (qsizetype i = t.indexOf(QLatin1String("http")); i >= 0; i = t.indexOf(QLatin1String("http"), i + 1)) {
        qsizetype p = i + 4;
        if (p < n && t[p] == u's') ++p;
        if (!t.sliced(p).startsWith(QLatin1String("://"))) continue;
        p += 3;
        if (p >= n || !isLinkChar(t[p].unicode())) continue;
        // Starts only move forward, and every start inside a run shares its end.
        if (runEnd < p) {
            runEnd = p;
            while (runEnd < n && isLinkChar(t[runEnd].unicode())) ++runEnd;
        }
        if (runEnd >= n || t[runEnd] != u'\n' || runEnd + 1 >= n || !isTailChar(t[runEnd + 1].unicode())) continue;
        qsizetype tailEnd = runEnd + 1;
        while (tailEnd < n && isTailChar(t[tailEnd].unicode())) ++tailEnd;
        out.append(t.sliced(copied, runEnd - copied));
        out.append(t.sliced(runEnd + 1, tailEnd - runEnd - 1));
        copied = tailEnd;
        i = tailEnd - 1;
    }
    if (copied == 0) return text;
    out.append(t.sliced(copied));
    return out;
}

// Lines trimmed, inner runs of two or more spaces and tabs made one space, runs of empty lines kept as one, the
// whole trimmed. One pass (splitting into a list of lines costs more than the work at a million lines).
QString tidyLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    bool lastEmpty = false;
    bool first = true;
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype lf = indexOfChar(all, start, u'\n');
        if (lf < 0) lf = all.size();
        const QStringView line = all.sliced(start, lf - start).trimmed();
        if (!line.isEmpty() || !lastEmpty) {
            if (!first) out.append(QLatin1Char('\n'));
            first = false;
            const char16_t *p = line.utf16();
            const qsizetype m = line.size();
            for (qsizetype k = 0; k < m;) {
                if ((p[k] == ' ' || p[k] == '\t') && k + 1 < m && (p[k + 1] == ' ' || p[k + 1] == '\t')) {
                    while (k < m && (p[k] == ' ' || p[k] == '\t')) ++k;
                    out.append(QLatin1Char(' '));
                } else {
                    out.append(QChar(p[k++]));
                }
            }
            // A run at the end of a trimmed line is impossible, so nothing is left to trim at its end.
        }
        lastEmpty = line.isEmpty();
        start = lf + 1;
    }
    // Empty lines were kept one at a time, so no three line breaks follow each other; only the ends need trimming.
    return out.trimmed();
}

const QHash<QString, QChar> &namedReferences()
{
    static const QHash<QString, QChar> table{
        {QStringLiteral("nbsp"), QChar(u' ')},    {QStringLiteral("amp"), QChar(u'&')},
        {QStringLiteral("lt"), QChar(u'<')},      {QStringLiteral("gt"), QChar(u'>')},
        {QStringLiteral("quot"), QChar(u'"')},    {QStringLiteral("apos"), QChar(u'\'')},
        {QStringLiteral("aacute"), QChar(0xE1)},  {QStringLiteral("eacute"), QChar(0xE9)},
        {QStringLiteral("iacute"), QChar(0xED)},  {QStringLiteral("oacute"), QChar(0xF3)},
        {QStringLiteral("uacute"), QChar(0xFA)},  {QStringLiteral("ouml"), QChar(0xF6)},
        {QStringLiteral("uuml"), QChar(0xFC)},    {QStringLiteral("odblac"), QChar(0x151)},
        {QStringLiteral("udblac"), QChar(0x171)}, {QStringLiteral("Aacute"), QChar(0xC1)},
        {QStringLiteral("Eacute"), QChar(0xC9)},  {QStringLiteral("Iacute"), QChar(0xCD)},
        {QStringLiteral("Oacute"), QChar(0xD3)},  {QStringLiteral("Uacute"), QChar(0xDA)},
        {QStringLiteral("Ouml"), QChar(0xD6)},    {QStringLiteral("Uuml"), QChar(0xDC)},
        {QStringLiteral("Odblac"), QChar(0x150)}, {QStringLiteral("Udblac"), QChar(0x170)},
    };
    return table;
}

// A code point from decimal or hexadecimal digits, or nothing when a digit does not read. As browsers do, zero,
// surrogates and values past U+10FFFF read as U+FFFD: a lone surrogate in the text would make every regular
// expression that later reads it match nothing.
std::optional<char32_t> readCodePoint(QStringView digits, int base)
{
    constexpr char32_t kPastUnicode = 0x110000;
    char32_t value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int d = -1;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f') d = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F') d = u - 'A' + 10;
        if (d < 0) return std::nullopt;
        value = std::min<char32_t>(value * char32_t(base) + char32_t(d), kPastUnicode);
    }
    if (value == 0 || value >= kPastUnicode || (value >= 0xD800 && value <= 0xDFFF)) return char32_t(0xFFFD);
    return value;
}

} // namespace

namespace html_detail {

// "&(#x?[0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]+);" matched by hand: one forward pass instead of a match object per
// reference (a million references took 0.6 s).
QString decodeHtmlEntities(const QString &text)
{
    const qsizetype first = text.indexOf(QLatin1Char('&'));
    if (first < 0) return text;
    const QStringView t(text);
    const char16_t *s = t.utf16();
    const qsizetype n = t.size();
    const auto isHex = [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto isAlpha = [](char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isAlnum = [&](char16_t c) { return isAlpha(c) || (c >= '0' && c <= '9'); };
    QString out;
    out.reserve(n);
    qsizetype copied = 0;
    for (qsizetype i = first; i >= 0 && i < n; i = indexOfChar(t, i + 1, u'&')) {
        // The reference body is [i + 1, end) and a ";" stands at end.
        qsizetype end = -1;
        if (i + 1 < n && s[i + 1] == '#') {
            qsizetype p = i + 2 < n && s[i + 2] == 'x' ? i + 3 : i + 2;
            const qsizetype digits = p;
            while (p < n && isHex(s[p])) ++p;
            if (p > digits && p < n && s[p] == ';') end = p;
        } else if (i + 2 < n && isAlpha(s[i + 1]) && isAlnum(s[i + 2])) {
            qsizetype p = i + 3;
            while (p < n && isAlnum(s[p])) ++p;
            if (p < n && s[p] == ';') end = p;
        }
        if (end < 0) continue;
        const QStringView ref = t.sliced(i + 1, end - i - 1);
        std::optional<char32_t> code;
        if (ref.startsWith(QLatin1String("#x"))) {
            code = readCodePoint(ref.sliced(2), 16);
        } else if (ref.startsWith(QLatin1Char('#'))) {
            code = readCodePoint(ref.sliced(1), 10);
        } else {
            const auto found = namedReferences().constFind(ref.toString());
            if (found != namedReferences().cend()) code = found->unicode();
        }
        if (code) {
            out.append(t.sliced(copied, i - copied));
            if (*code > 0xFFFF) {
                out.append(QChar::highSurrogate(*code));
                out.append(QChar::lowSurrogate(*code));
            } else {
                out.append(QChar(char16_t(*code)));
            }
            copied = end + 1;
        }
        i = end; // the next reference starts after this match, whether it was replaced or not
    }
    if (copied == 0) return text;
    out.append(t.sliced(copied));
    return out;
}

} // namespace html_detail

QString htmlToText(const QString &rawHtml)
{
    const QString html = withoutLoneSurrogates(rawHtml);
    QString text = removeBlocks(html, QLatin1StringView("<style"), QLatin1StringView("</style>"));
    text = removeBlocks(text, QLatin1StringView("<script"), QLatin1StringView("</script>"));
    text = removeBlocks(text, QLatin1StringView("<head"), QLatin1StringView("</head>"));

    // The brackets around a link's address must survive the tag removal below; they travel as two characters the
    // text does not hold and become brackets again after it.
    const auto [openMark, closeMark] = pickMarkers(text);
    static const QRegularExpression spaceRuns(QStringLiteral("\\s+"));
    text = rewriteLinks(text, [&, openMark = openMark, closeMark = closeMark](QStringView rawAddress, QStringView rawLabel) {
        const QString address = rawAddress.trimmed().toString();
        QString label = replaceTags(rawLabel, QStringLiteral(" "));
        label = html_detail::decodeHtmlEntities(label.replace(spaceRuns, QStringLiteral(" ")).trimmed());
        if (address.isEmpty()) return label;
        if (!label.isEmpty() && label != address) return label + QLatin1Char(' ') + openMark + address + closeMark;
        return address;
    });

    static const QRegularExpression lineBreaks(QStringLiteral(R"re(<br\s*/?>)re"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnds(
        QStringLiteral("</(p|div|tr|li|h[1-6]|section|article|table|details|summary)>"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(lineBreaks, QStringLiteral("\n"));
    text.replace(blockEnds, QStringLiteral("\n"));
    text = replaceListItems(text);
    text = replaceTags(text, QStringView());
    text.replace(openMark, QLatin1Char('<'));
    text.replace(closeMark, QLatin1Char('>'));
    text = html_detail::decodeHtmlEntities(text);
    text.replace(QChar(0xA0), QLatin1Char(' '));
    text = joinBrokenLinks(text);
    return tidyLines(text);
}

QStringList extractDisplayUrls(const QString &rawHtml, const QString &rawText)
{
    const QString html = withoutLoneSurrogates(rawHtml);
    const QString text = withoutLoneSurrogates(rawText);
    static const QRegularExpression absolute(QStringLiteral(R"re(https?://[^\s<>()"]+)re"));
    static const QRegularExpression href(QStringLiteral(R"re(href\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))re"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList candidates;
    for (const QString *source : {&text, &html}) {
        for (auto it = absolute.globalMatch(*source); it.hasNext();) candidates.append(it.next().captured(0));
    }
    for (auto it = href.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        candidates.append(m.hasCaptured(2) ? m.captured(2) : m.hasCaptured(3) ? m.captured(3) : m.captured(4));
    }
    QStringList out;
    QSet<QString> taken;
    for (const QString &candidate : candidates) {
        const QUrl url(candidate.trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        const QString normal = url.toString(QUrl::FullyEncoded);
        if (taken.contains(normal)) continue;
        taken.insert(normal);
        out.append(normal);
    }
    return out;
}

bool isRemoteImageUrl(const QString &value)
{
    static const QRegularExpression local(QStringLiteral("^(?:cid:|data:|blob:|#)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression schemeRelative(QStringLiteral("^(?:https?:)?//"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression web(QStringLiteral("^https?:"), QRegularExpression::CaseInsensitiveOption);
    const QString v = withoutLoneSurrogates(value).trimmed();
    if (v.isEmpty() || local.match(v).hasMatch()) return false;
    return schemeRelative.match(v).hasMatch() || web.match(v).hasMatch();
}

namespace {

// Whether "url\(\s*(['\"]?)(https?://[^)'\"\s]+)\1\s*\)" (case-insensitive) matches anywhere. Its address always
// starts with http, so any match is a remote image. Evaluated by hand: as a plain match, "url(http://a" repeated
// rescans the rest of the text from every start (11 s at 300 000 characters).
bool hasRemoteCssUrl(QStringView t)
{
    const qsizetype n = t.size();
    const auto isUrlChar = [](char16_t c) { return c != ')' && c != '\'' && c != '"' && !isSpace(c); };
    qsizetype runEnd = -1;
    for (qsizetype i = t.indexOf(QLatin1String("url("), 0, Qt::CaseInsensitive); i >= 0;
         i = t.indexOf(QLatin1String("url("), i + 1, Qt::CaseInsensitive)) {
        qsizetype p = i + 4;
        while (p < n && isSpace(t[p].unicode())) ++p;
        char16_t quote = 0;
        if (p < n && (t[p] == u'\'' || t[p] == u'"')) quote = t[p++].unicode();
        if (!caselessAt(t, p, QLatin1StringView("http"))) continue;
        p += 4;
        if (p < n && caselessIs(t[p].unicode(), 's')) ++p;
        if (!t.sliced(p).startsWith(QLatin1String("://"))) continue;
        p += 3;
        if (p >= n || !isUrlChar(t[p].unicode())) continue;
        if (runEnd < p) {
            runEnd = p;
            while (runEnd < n && isUrlChar(t[runEnd].unicode())) ++runEnd;
        }
        qsizetype q = runEnd;
        if (quote) {
            if (q >= n || t[q] != quote) continue;
            ++q;
        }
        while (q < n && isSpace(t[q].unicode())) ++q;
        if (q < n && t[q] == u')') return true;
    }
    return false;
}

} // namespace

bool htmlHasRemoteImages(const QString &rawHtml)
{
    const QString html = withoutLoneSurrogates(rawHtml);
    static const QRegularExpression quotedAttr(QStringLiteral(R"re((\s(?:src|poster)\s*=\s*)(["'])([^"']*)\2)re"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression srcsetAttr(QStringLiteral(R"re((\s(?:srcset)\s*=\s*)(["'])([^"']*)\2)re"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression backgroundAttr(QStringLiteral(R"re((\sbackground\s*=\s*)(["'])(https?://[^"']+)\2)re"),
                                                   QRegularExpression::CaseInsensitiveOption);
    for (auto it = quotedAttr.globalMatch(html); it.hasNext();) {
        if (isRemoteImageUrl(it.next().captured(3))) return true;
    }
    for (auto it = srcsetAttr.globalMatch(html); it.hasNext();) {
        const QString list = it.next().captured(3);
        for (const QStringView candidate : QStringView(list).split(QLatin1Char(','))) {
            QStringView piece = candidate.trimmed();
            for (qsizetype k = 0; k < piece.size(); ++k) {
                if (isSpace(piece[k].unicode())) {
                    piece = piece.first(k);
                    break;
                }
            }
            if (isRemoteImageUrl(piece.toString())) return true;
        }
    }
    if (hasRemoteCssUrl(html)) return true;
    for (auto it = backgroundAttr.globalMatch(html); it.hasNext();) {
        if (isRemoteImageUrl(it.next().captured(3))) return true;
    }
    return false;
}

} // namespace quorvel

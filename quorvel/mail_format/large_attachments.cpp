// Files too large for the message travel as download links: a readable block and one marker per file in the body,
// one header line per file. The receiving side reads them back and removes them from the text.

#include "quorvel/mail_format/mime_builder.h"

#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/pattern_text.h"
#include "quorvel/mail_format/preview_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace quorvel {

namespace {

using namespace pattern_text;

const QRegularExpression &markerPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<!--\s*quorvel-large-attachment\s+token="([^"]+)"\s+filename="([^"]*)"\s+size="(\d+)")re"
                       R"re(\s+type="([^"]*)"\s+url="([^"]+)"\s*-->)re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

qint64 readSize(const QString &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : 0;
}

// "- {name}: http(s)://{rest}" with a non-empty name and rest: one file line of the download block.
bool isDownloadLine(QStringView line)
{
    if (!line.startsWith(QLatin1String("- "))) return false;
    for (qsizetype c = line.indexOf(QLatin1String(": "), 3); c >= 0; c = line.indexOf(QLatin1String(": "), c + 1)) {
        qsizetype p = c + 2;
        if (!caselessAt(line, p, QLatin1StringView("http"))) continue;
        p += 4;
        // "https?://" then at least one character
        if (p < line.size() && caselessIs(line[p].unicode(), 's') && line.sliced(p + 1).startsWith(QLatin1String("://")) &&
            p + 4 < line.size()) {
            return true;
        }
        if (line.sliced(p).startsWith(QLatin1String("://")) && p + 3 < line.size()) return true;
    }
    return false;
}

// "\n*---\nLarge files are available as secure downloads[^\n]*\n(?:- .+: https?://[^\n]+\n)*" (case-insensitive)
// replaced by one line break. Evaluated by hand: as a plain match every LF of a long run of them starts a scan to
// the end of the run.
QString removeDownloadBlocks(const QString &text)
{
    static const QLatin1StringView heading("---\nlarge files are available as secure downloads");
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = indexOfCaseless(text, from, heading);
        if (found < 0) break;
        const qsizetype headingEnd = text.indexOf(QLatin1Char('\n'), found + heading.size());
        if (headingEnd < 0) break; // no later heading has a line end after it either
        qsizetype start = found;
        while (start > from && text[start - 1] == u'\n') --start;
        qsizetype end = headingEnd + 1;
        for (;;) {
            const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
            if (lineEnd < 0 || !isDownloadLine(QStringView(text).sliced(end, lineEnd - end))) break;
            end = lineEnd + 1;
        }
        out.append(QStringView(text).sliced(copied, start - copied));
        out.append(QLatin1Char('\n'));
        copied = end;
        from = end;
    }
    if (from == 0) return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

// Whether a line matches ".*https?://[^\s]*/d/[A-Za-z0-9_-]+.*": an http(s) address followed, without white space
// in between, by "/d/" and a token character. One pass over the line.
bool holdsDownloadAddress(QStringView line)
{
    const auto isTokenChar = [](char16_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    const qsizetype n = line.size();
    qsizetype armedFrom = -1; // where "/d/" may start: just after an "http(s)://" with no white space since
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t c = line[k].unicode();
        if (isSpace(c)) {
            armedFrom = -1;
            continue;
        }
        if (armedFrom >= 0 && k >= armedFrom && c == '/' && k + 3 < n && line[k + 1] == u'd' && line[k + 2] == u'/' &&
            isTokenChar(line[k + 3].unicode())) {
            return true;
        }
        if (armedFrom < 0 && c == 'h' && line.sliced(k).startsWith(QLatin1String("http"))) {
            const qsizetype afterScheme = k + 4 + (k + 4 < n && line[k + 4] == u's' ? 1 : 0);
            if (line.sliced(afterScheme).startsWith(QLatin1String("://"))) armedFrom = afterScheme + 3;
        }
    }
    return false;
}

} // namespace

QString appendLargeAttachmentBlock(const QString &body, const QList<LargeAttachmentRef> &refs)
{
    if (refs.isEmpty()) return body;
    QString out = body;
    while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
    out += QLatin1String("\n\n---\nLarge files are available as secure downloads (Quorvel opens them as normal "
                         "attachments):\n");
    for (const LargeAttachmentRef &ref : refs) {
        out += QLatin1String("- ") + ref.filename + QLatin1String(" (") + mime_detail::humanBytes(ref.sizeBytes) +
               QLatin1String("): ") + ref.downloadUrl + QLatin1Char('\n');
    }
    out += QLatin1Char('\n');
    for (const LargeAttachmentRef &ref : refs) out += largeAttachmentMarker(ref) + QLatin1Char('\n');
    return out;
}

QString largeAttachmentMarker(const LargeAttachmentRef &ref)
{
    QString filename = ref.filename;
    QString type = ref.contentType;
    return QStringLiteral("<!--quorvel-large-attachment token=\"%1\" filename=\"%2\" size=\"%3\" type=\"%4\" url=\"%5\"-->")
        .arg(ref.token, filename.remove(QLatin1Char('"')), QString::number(ref.sizeBytes), type.remove(QLatin1Char('"')),
             ref.downloadUrl);
}

QList<LargeAttachmentRef> extractLargeAttachmentMarkers(const MailHeaders &headers, const QString &text)
{
    QList<LargeAttachmentRef> refs;
    QSet<QString> tokens;
    const auto add = [&](LargeAttachmentRef ref) {
        if (tokens.contains(ref.token)) return;
        tokens.insert(ref.token);
        refs.append(std::move(ref));
    };
    for (auto it = markerPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString type = m.captured(4);
        add({m.captured(1), m.captured(2), readSize(m.captured(3)), m.captured(5),
             type.isEmpty() ? QStringLiteral("application/octet-stream") : type});
    }
    for (const QString &value : headers.value(QStringLiteral("x-quorvel-large-attachment"))) {
        const QString token = value.section(QLatin1Char(';'), 0, 0).trimmed();
        if (token.isEmpty()) continue;
        const QString filename = mime_detail::parameter(value, QStringLiteral("filename"));
        const QString type = mime_detail::parameter(value, QStringLiteral("type"));
        add({token, filename.isEmpty() ? QStringLiteral("attachment") : filename,
             readSize(mime_detail::parameter(value, QStringLiteral("size"))),
             mime_detail::parameter(value, QStringLiteral("url")),
             type.isEmpty() ? QStringLiteral("application/octet-stream") : type});
    }
    return refs;
}

QString stripLargeAttachmentNoise(const QString &text)
{
    QString cleaned = text;
    cleaned.remove(markerPattern());
    cleaned = removeDownloadBlocks(cleaned);
    // Lines holding a download address lose their text, then runs of three or more line breaks become two. One pass
    // each over the text: a list of a million lines costs more than the work.
    const QStringView all(cleaned);
    QString kept;
    kept.reserve(all.size());
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype lf = all.indexOf(QLatin1Char('\n'), start);
        if (lf < 0) lf = all.size();
        const QStringView line = all.sliced(start, lf - start);
        if (!holdsDownloadAddress(line)) kept.append(line);
        if (lf < all.size()) kept.append(QLatin1Char('\n'));
        start = lf + 1;
    }
    QString out;
    out.reserve(kept.size());
    const char16_t *s = QStringView(kept).utf16();
    const qsizetype n = kept.size();
    for (qsizetype i = 0; i < n;) {
        if (s[i] != '\n') {
            out.append(QChar(s[i++]));
            continue;
        }
        qsizetype run = i;
        while (run < n && s[run] == '\n') ++run;
        out.append(run - i >= 3 ? QStringLiteral("\n\n") : QString(run - i, QLatin1Char('\n')));
        i = run;
    }
    return out.trimmed();
}

QString stripLargeAttachmentNoiseFromPreview(const QString &preview)
{
    if (preview.contains(QLatin1Char('\n'))) {
        return stripLargeAttachmentNoise(preview);
    }
    static const QLatin1StringView heading("large files are available as secure downloads");
    static const QLatin1StringView markerStart("<!--quorvel-large-attachment");
    QString text = preview;
    text.remove(markerPattern());
    // The download block ends the body (markers only follow it): everything from its heading on goes, and so does
    // a heading the preview's length cut short ("--- Large files are av…").
    const qsizetype block = text.indexOf(heading, 0, Qt::CaseInsensitive);
    if (block >= 0) {
        text.truncate(block);
    } else {
        const qsizetype rule = text.lastIndexOf(QLatin1String("---"));
        if (rule >= 0) {
            QString tail = text.mid(rule + 3).trimmed();
            if (tail.endsWith(QChar(0x2026))) tail.chop(1);
            if (!tail.isEmpty() && QString(heading).startsWith(tail, Qt::CaseInsensitive)) text.truncate(rule);
        }
    }
    const qsizetype cutMarker = indexOfCaseless(text, 0, markerStart);
    if (cutMarker >= 0) text.truncate(cutMarker);
    text = text.trimmed();
    if (block >= 0 || text.size() < preview.size()) {
        if (text.endsWith(QLatin1String("---"))) text.chop(3); // the rule over the heading
    }
    // Addresses of the download service, word by word: in a flat preview one line is the whole text.
    QStringList kept;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!holdsDownloadAddress(word)) kept.append(word);
    }
    return kept.join(QLatin1Char(' '));
}

namespace {

qint64 base64Estimate(qint64 bytes)
{
    if (bytes < 1) return 0;
    const qint64 encoded = 4 * ((bytes + 2) / 3);
    return encoded + 2 * ((encoded - 1) / 76);
}

constexpr qint64 kFixedAllowance = 900;
constexpr qint64 kPartAllowance = 280;

} // namespace

qint64 estimateMimeBytes(const QString &body, const QList<OutgoingAttachment> &attachments)
{
    qint64 total = kFixedAllowance + base64Estimate(body.toUtf8().size());
    for (const OutgoingAttachment &attachment : attachments) {
        total += kPartAllowance + base64Estimate(attachment.bytes.size());
    }
    return total;
}

AttachmentSplit splitAttachmentsByMimeBudget(const QList<OutgoingAttachment> &attachments, const QString &body)
{
    AttachmentSplit split;
    // The estimate is a sum, so the running total of what went inline stands for estimating it again each time.
    qint64 inlineTotal = estimateMimeBytes(body, {});
    for (const OutgoingAttachment &attachment : attachments) {
        const qint64 with = inlineTotal + kPartAllowance + base64Estimate(attachment.bytes.size());
        if (with <= kMimeBudgetBytes) {
            split.inlined.append(attachment);
            inlineTotal = with;
        } else {
            split.large.append(attachment);
        }
    }
    return split;
}

} // namespace quorvel

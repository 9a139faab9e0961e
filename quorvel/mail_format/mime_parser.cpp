// Header blocks, address lists, encoded words, dates and the assembly of a parsed message.

#include "quorvel/mail_format/mime_parser.h"

#include "quorvel/mail_format/html_text.h"
#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/pattern_text.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <cstring>

namespace quorvel {

namespace {

using namespace mime_detail;

// Every "\r?\n[ \t]+" becomes one space. The runs between folds are copied whole.
QString unfoldLines(const QString &text)
{
    qsizetype lf = text.indexOf(QLatin1Char('\n'));
    if (lf < 0) return text;
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    const auto blank = [s, n](qsizetype i) { return i < n && (s[i] == u' ' || s[i] == u'\t'); };
    QString out(n, Qt::Uninitialized);
    tuning::adviseHugePages(out.data(), n * qsizetype(sizeof(QChar)));
    auto *o = reinterpret_cast<char16_t *>(out.data());
    qsizetype copied = 0; // text before this is in `out`
    for (; lf >= 0; lf = text.indexOf(QLatin1Char('\n'), lf + 1)) {
        if (!blank(lf + 1)) continue;
        // The CR before the LF, when there is one, is part of the fold. It cannot end an earlier fold, which
        // always ends with a space or tab.
        const qsizetype cut = lf > copied && s[lf - 1] == u'\r' ? lf - 1 : lf;
        std::memcpy(o, s + copied, size_t(cut - copied) * sizeof(char16_t));
        o += cut - copied;
        *o++ = u' ';
        qsizetype next = lf + 1;
        while (blank(next)) ++next;
        copied = next;
        lf = next - 1;
    }
    std::memcpy(o, s + copied, size_t(n - copied) * sizeof(char16_t));
    o += n - copied;
    out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

// A copy; a large one in a buffer advised for huge pages (hostile headers run to megabytes).
QString copyText(QStringView text)
{
    if (text.size() < (qsizetype(1) << 20)) return text.toString();
    QString out(text.size(), Qt::Uninitialized);
    tuning::adviseHugePages(out.data(), text.size() * qsizetype(sizeof(QChar)));
    std::memcpy(static_cast<void *>(out.data()), text.utf16(), size_t(text.size()) * sizeof(QChar));
    return out;
}

// One match of "=\?([^?]+)\?([QqBb])\?([^?]*)\?=" starting at `at`, read directly: none of its parts can give back a
// character to the next, so a match, when there is one, is the only one starting there.
struct EncodedWord {
    qsizetype end = -1; // past the closing "?="; -1 when no word starts at `at`
    QStringView charset;
    bool base64 = false;
    QStringView text;
};

EncodedWord encodedWordAt(QStringView s, qsizetype at)
{
    EncodedWord word;
    const qsizetype n = s.size();
    const qsizetype q1 = s.indexOf(QLatin1Char('?'), at + 2);
    if (q1 <= at + 2 || q1 + 2 >= n || s[q1 + 2] != u'?') return word;
    const char16_t kind = s[q1 + 1].unicode();
    if (kind != u'Q' && kind != u'q' && kind != u'B' && kind != u'b') return word;
    const qsizetype q3 = s.indexOf(QLatin1Char('?'), q1 + 3);
    if (q3 < 0 || q3 + 1 >= n || s[q3 + 1] != u'=') return word;
    word.end = q3 + 2;
    word.charset = s.sliced(at + 2, q1 - at - 2);
    word.base64 = kind == u'B' || kind == u'b';
    word.text = s.sliced(q1 + 3, q3 - q1 - 3);
    return word;
}

// "^(.*)<([^>]*)>\s*$" evaluated directly: a plain regular-expression match backtracks to every "<" and scans to the
// end from each, which is quadratic ("a<" repeated 150 000 times takes 46 s). The match exists when the text after
// the last ">" is all white space; the "<" is then the last one that lies after the ">" before that one and before
// the first line break ("." does not match a line break).
bool matchAngled(const QString &text, QString *name, QString *address)
{
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (close < 0) return false;
    for (qsizetype i = close + 1; i < text.size(); ++i) {
        if (!pattern_text::isSpace(text[i].unicode())) return false;
    }
    const qsizetype previousClose = close > 0 ? text.lastIndexOf(QLatin1Char('>'), close - 1) : -1;
    qsizetype limit = text.indexOf(QLatin1Char('\n'));
    if (limit < 0 || limit > close) limit = close;
    const qsizetype open = limit > 0 ? text.lastIndexOf(QLatin1Char('<'), limit - 1) : -1;
    if (open < 0 || open <= previousClose) return false;
    *name = text.left(open);
    *address = text.sliced(open + 1, close - open - 1);
    return true;
}

// Normalises like a calendar: day 31 of February is 3 March, hour 24 is the next day.
qint64 utcMilliseconds(int year, int month, int day, int hour, int minute, int second)
{
    // Days from 1970-01-01 to the first of the month (proleptic Gregorian).
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const qint64 days = qint64(era) * 146097 + doe - 719468 + (day - 1);
    return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL;
}

// Identifiers of References; an identifier never holds "<" or ">", so "<a@x><b@x>" is two of them.
QStringList referenceIds(const QString &value)
{
    static const QRegularExpression spaces(QStringLiteral(R"re(\s+)re"));
    QStringList out;
    for (const QString &piece : value.split(spaces)) {
        qsizetype from = 0;
        while (from <= piece.size()) {
            qsizetype cut = piece.indexOf(QLatin1String("><"), from);
            const qsizetype end = cut < 0 ? piece.size() : cut + 1;
            const QString id = stripAngles(piece.sliced(from, end - from));
            if (!id.isEmpty()) out.append(id);
            if (cut < 0) break;
            from = end;
        }
    }
    return out;
}

} // namespace

namespace mime_detail {

HeadersAndBody splitHeadersAndBody(QByteArrayView bytes)
{
    const char *s = bytes.data();
    const qsizetype n = bytes.size();
    // Every separator has an LF at i or i + 1; visit the LFs in order, checking the earlier position first.
    for (qsizetype p = bytes.indexOf('\n'); p >= 0; p = bytes.indexOf('\n', p + 1)) {
        const qsizetype i = p - 1; // CR LF CR LF starting at i
        if (i >= 0 && i + 3 < n && s[i] == '\r' && s[i + 2] == '\r' && s[i + 3] == '\n') {
            // At i itself LF LF would need s[i] == LF, which an earlier LF would have found.
            return {decodeText(bytes.first(i), QStringLiteral("utf-8")), bytes.sliced(i + 4)};
        }
        if (p + 1 < n && s[p + 1] == '\n') {
            return {decodeText(bytes.first(p), QStringLiteral("utf-8")), bytes.sliced(p + 2)};
        }
    }
    return {decodeText(bytes, QStringLiteral("utf-8")), QByteArrayView()};
}

MailHeaders parseHeaders(const QString &text)
{
    MailHeaders headers;
    const QString unfolded = unfoldLines(text);
    const qsizetype n = unfolded.size();
    qsizetype start = 0;
    while (start <= n) {
        qsizetype lf = unfolded.indexOf(QLatin1Char('\n'), start);
        qsizetype end = lf < 0 ? n : lf;
        if (lf >= 0 && end > start && unfolded[end - 1] == u'\r') --end;
        const QStringView line = QStringView(unfolded).sliced(start, end - start);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            headers[line.first(colon).trimmed().toString().toLower()].append(copyText(line.sliced(colon + 1).trimmed()));
        }
        if (lf < 0) break;
        start = lf + 1;
    }
    return headers;
}

QString unfold(const QString &text)
{
    return unfoldLines(text).trimmed();
}

QString header(const MailHeaders &headers, const QString &name)
{
    const auto it = headers.constFind(name);
    return it == headers.cend() || it->isEmpty() ? QString() : it->first();
}

QString stripAngles(const QString &value)
{
    const qsizetype start = value.startsWith(QLatin1Char('<')) ? 1 : 0;
    qsizetype end = value.size();
    if (end > start && value.endsWith(QLatin1Char('>'))) --end;
    return start >= end ? QString() : value.sliced(start, end - start);
}

QString parameter(const QString &value, const QString &name)
{
    if (!value.contains(QLatin1Char('=')) || !value.contains(name, Qt::CaseInsensitive)) return {};
    // The few names in use keep their compiled patterns.
    static QMutex mutex;
    static QHash<QString, QRegularExpression> patterns;
    QRegularExpression re;
    {
        QMutexLocker lock(&mutex);
        auto it = patterns.find(name);
        if (it == patterns.end()) {
            it = patterns.insert(name, QRegularExpression(QRegularExpression::escape(name) +
                                                              QStringLiteral(R"re(\s*=\s*("([^"]*)"|([^;\s]+)))re"),
                                                          QRegularExpression::CaseInsensitiveOption));
        }
        re = *it;
    }
    const QRegularExpressionMatch match = re.match(value);
    if (!match.hasMatch()) return {};
    return (match.hasCaptured(2) ? match.captured(2) : match.captured(3)).trimmed();
}

QStringList splitAddressList(const QString &text)
{
    QStringList pieces;
    bool quoted = false;
    int depth = 0;
    const QStringView t(text);
    const char16_t *s = t.utf16();
    const qsizetype n = t.size();
    qsizetype start = 0;
    const auto finish = [&](qsizetype end) {
        const QStringView piece = t.sliced(start, end - start).trimmed();
        if (!piece.isEmpty()) pieces.append(piece.toString());
        start = end + 1;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c == '"' && (i == 0 || s[i - 1] != '\\')) {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            ++depth;
        } else if (!quoted && c == '>') {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (!quoted && depth == 0 && c == ',') {
            finish(i);
        }
    }
    finish(n);
    return pieces;
}

std::optional<QDateTime> parseDate(const QString &text)
{
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral(
        R"re((\d{1,2})\s+(\w{3})\s+(\d{4})\s+(\d{2}):(\d{2})(?::(\d{2}))?\s*([+-]\d{4})?)re"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        const QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!iso.isValid()) return std::nullopt;
        return iso.toLocalTime();
    }
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    const qsizetype month = months.indexOf(match.captured(2).toLower());
    if (month < 0) return std::nullopt;
    qint64 ms = utcMilliseconds(match.captured(3).toInt(), int(month) + 1, match.captured(1).toInt(),
                                match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    const QString zone = match.captured(7);
    if (!zone.isEmpty()) {
        const qint64 offset = (zone.sliced(1, 2).toInt() * 60LL + zone.sliced(3, 2).toInt()) * 60000LL;
        ms += zone.startsWith(QLatin1Char('+')) ? -offset : offset;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

QString guessFilename(const QString &contentType, qsizetype count)
{
    QString extension;
    const qsizetype slash = contentType.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const qsizetype next = contentType.indexOf(QLatin1Char('/'), slash + 1);
        for (const QChar c : QStringView(contentType).sliced(slash + 1, (next < 0 ? contentType.size() : next) - slash - 1)) {
            const char16_t u = c.unicode();
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) extension.append(c);
        }
    }
    if (extension.isEmpty()) extension = QStringLiteral("bin");
    return QLatin1String("attachment-") + QString::number(count + 1) + QLatin1Char('.') + extension;
}

} // namespace mime_detail

QString decodeEncodedWords(const QString &rawText)
{
    const QString text = pattern_text::withoutLoneSurrogates(rawText);
    const QStringView s(text);
    qsizetype at = s.indexOf(QLatin1String("=?"));
    if (at < 0) return text;
    // Decoded words are never longer than their encoding, so the result fits in the text's length.
    QString out(text.size(), Qt::Uninitialized);
    tuning::adviseHugePages(out.data(), text.size() * qsizetype(sizeof(QChar)));
    auto *o = reinterpret_cast<char16_t *>(out.data());
    const auto copy = [&o](QStringView piece) {
        std::memcpy(o, piece.utf16(), size_t(piece.size()) * sizeof(char16_t));
        o += piece.size();
    };
    QByteArray bytes;
    qsizetype last = 0;
    bool afterWord = false;
    for (; at >= 0; at = s.indexOf(QLatin1String("=?"), at + 1)) {
        const EncodedWord word = encodedWordAt(s, at);
        if (word.end < 0) continue;
        const QStringView gap = s.sliced(last, at - last);
        // White space between two encoded words belongs to the encoding, not to the text.
        if (!(afterWord && gap.trimmed().isEmpty())) copy(gap);
        if (word.base64) {
            bytes = base64ToBytes(word.text);
        } else {
            encodedWordQToBytes(word.text, bytes);
        }
        o = decodeTextInto(o, bytes, word.charset);
        last = word.end;
        at = word.end - 1;
        afterWord = true;
    }
    copy(s.sliced(last));
    out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QList<MailAddress> parseAddressList(const QString &text)
{
    QList<MailAddress> out;
    if (text.isEmpty()) return out;
    for (const QString &piece : splitAddressList(unfold(pattern_text::withoutLoneSurrogates(text)))) {
        QString name;
        QString address;
        if (matchAngled(piece, &name, &address)) {
            // One leading and one trailing double quote go ("^\"|\"$"); a lone quote is both.
            QStringView bare = QStringView(name).trimmed();
            if (bare.startsWith(QLatin1Char('"'))) bare = bare.sliced(1);
            if (bare.endsWith(QLatin1Char('"'))) bare.chop(1);
            out.append({decodeEncodedWords(bare.trimmed().toString()), address.trimmed()});
        } else {
            out.append({QString(), piece.trimmed()});
        }
    }
    return out;
}

ParsedMessage parseMessage(QByteArrayView bytes)
{
    ParsedMessage parsed;
    const HeadersAndBody top = splitHeadersAndBody(bytes);
    parsed.headers = parseHeaders(top.headerText);
    const MailHeaders &headers = parsed.headers;

    // Plain bodies are borrowed from `bytes`: the text parts are read from them directly, and only the attachments
    // that the message keeps are copied.
    QList<MimeLeaf> leaves = walk(headers, top.body, -1, true);
    parsed.attachments.reserve(leaves.size());
    for (MimeLeaf &leaf : leaves) {
        const bool candidate = leaf.disposition != QLatin1String("attachment") && leaf.filename.isEmpty() &&
                               (leaf.mediaType == QLatin1String("text/plain") || leaf.mediaType == QLatin1String("text/html"));
        if (candidate && leaf.mediaType == QLatin1String("text/plain") && parsed.text.isEmpty()) {
            parsed.text = decodeText(leaf.body, leaf.charset);
        } else if (candidate && leaf.mediaType == QLatin1String("text/html") && parsed.html.isEmpty()) {
            parsed.html = decodeText(leaf.body, leaf.charset);
        } else {
            const QString filename = leaf.filename.isEmpty() ? guessFilename(leaf.mediaType, parsed.attachments.size())
                                                             : leaf.filename;
            leaf.body.detach(); // a copy of a borrowed body; an own one stays as it is
            parsed.attachments.append({filename, leaf.mediaType, leaf.contentId, std::move(leaf.body)});
        }
    }
    if (parsed.text.isEmpty() && !parsed.html.isEmpty()) parsed.text = htmlToText(parsed.html);

    parsed.references = referenceIds(unfold(header(headers, QStringLiteral("references"))));
    parsed.from = parseAddressList(header(headers, QStringLiteral("from")));
    parsed.to = parseAddressList(header(headers, QStringLiteral("to")));
    parsed.cc = parseAddressList(header(headers, QStringLiteral("cc")));
    parsed.replyTo = parseAddressList(header(headers, QStringLiteral("reply-to")));
    parsed.subject = decodeEncodedWords(unfold(header(headers, QStringLiteral("subject"))));
    parsed.date = parseDate(header(headers, QStringLiteral("date")));
    parsed.messageId = stripAngles(header(headers, QStringLiteral("message-id")));
    parsed.inReplyTo = stripAngles(header(headers, QStringLiteral("in-reply-to")));
    return parsed;
}

} // namespace quorvel

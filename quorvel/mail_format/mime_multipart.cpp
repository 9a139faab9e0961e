// The walk over multipart bodies and the search for their delimiter lines.
//
// Every level of nesting searches its whole body for its own delimiter, so a plain search costs the body size times
// the depth: 10 000 nested parts (600 KB) would scan 3 GB. Once the plain searches have scanned several times the
// message, the remaining ones use an index of the lines that start with "--", grouped by the hash of their first m
// bytes for each delimiter length m asked for. A line is a delimiter of at most one level, so the indexed searches
// together cost about the number of such lines.

#include "quorvel/mail_format/mime_detail.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel::mime_detail {

namespace {

const char *findByte(const char *from, const char *to, char c)
{
    return from < to ? static_cast<const char *>(std::memchr(from, c, size_t(to - from))) : nullptr;
}

// Positions p (relative to the body) where the delimiter stands at the start of the body or right after an LF.
// A walk from line start to line start (memchr), not one substring search over the body: a substring search
// restarted after each hit rereads the rest of the body under the address sanitizer, which makes 800 000 tiny
// parts take minutes there; the walk costs the same at full speed.
std::vector<qsizetype> scanDelimiters(QByteArrayView body, QByteArrayView delimiter)
{
    std::vector<qsizetype> out;
    const qsizetype m = delimiter.size();
    if (m == 0 || body.size() < m) return out;
    const char *begin = body.data();
    const char *last = begin + (body.size() - m); // the last position where the delimiter fits
    const char first = delimiter[0];
    const char *p = begin;
    while (p && p <= last) {
        if (*p == first && std::memcmp(p, delimiter.data(), size_t(m)) == 0) out.push_back(p - begin);
        const char *lf = findByte(p, last, '\n');
        p = lf ? lf + 1 : nullptr;
    }
    return out;
}

// Hashes modulo a Mersenne prime with a random base, so that no input can be built to collide on purpose.
constexpr quint64 kPrime = (quint64(1) << 31) - 1;

class DelimiterFinder {
public:
    DelimiterFinder(QByteArrayView whole, qint64 budget)
        : _whole(whole), _budget(budget >= 0 ? budget : 8 * whole.size() + (1 << 20))
    {
    }

    std::vector<qsizetype> find(QByteArrayView body, QByteArrayView delimiter)
    {
        const bool inside = body.data() >= _whole.data() && body.data() + body.size() <= _whole.data() + _whole.size();
        if (!inside || delimiter.contains('\n') || delimiter.size() < 2 || _scanned + body.size() <= _budget) {
            _scanned += body.size();
            return scanDelimiters(body, delimiter);
        }
        return findIndexed(body, delimiter);
    }

private:
    struct Line {
        qsizetype pos;    // absolute, just after an LF
        qsizetype len;    // up to the next LF or the end
        qsizetype hashAt; // where this line's prefix hashes start in _prefix
    };

    std::vector<qsizetype> findIndexed(QByteArrayView body, QByteArrayView delimiter)
    {
        if (!_indexed) buildIndex();
        std::vector<qsizetype> out;
        const qsizetype m = delimiter.size();
        if (body.size() < m) return out;
        const qsizetype start = body.data() - _whole.data();
        const qsizetype lastPos = start + body.size() - m;
        // Position 0 of the body counts whatever precedes it; the index holds only positions after an LF.
        if (std::memcmp(body.data(), delimiter.data(), size_t(m)) == 0) out.push_back(0);
        const auto &entries = table(m);
        const quint32 key = hashOf(delimiter);
        auto it = std::lower_bound(entries.begin(), entries.end(), std::make_pair(key, start + 1));
        for (; it != entries.end() && it->first == key && it->second <= lastPos; ++it) {
            if (std::memcmp(_whole.data() + it->second, delimiter.data(), size_t(m)) == 0) {
                out.push_back(it->second - start);
            }
        }
        return out;
    }

    quint32 hashOf(QByteArrayView bytes) const
    {
        quint32 h = 0;
        for (const char c : bytes) h = step(h, c);
        return h;
    }

    quint32 step(quint32 h, char c) const { return quint32((h * _base + uchar(c) + 1) % kPrime); }

    void buildIndex()
    {
        _indexed = true;
        _base = QRandomGenerator::global()->bounded(quint32(1) << 16, quint32(kPrime - 1));
        const char *begin = _whole.data();
        const char *end = begin + _whole.size();
        qsizetype total = 0;
        for (const char *lf = findByte(begin, end, '\n'); lf; lf = findByte(lf + 1, end, '\n')) {
            const char *p = lf + 1;
            if (end - p < 2 || p[0] != '-' || p[1] != '-') continue;
            const char *next = findByte(p, end, '\n');
            const qsizetype len = (next ? next : end) - p;
            _lines.push_back({p - begin, len, total});
            total += len;
        }
        // Prefix hashes of every such line: hash(first m bytes) is then one read. Four bytes per byte of "--" lines,
        // which only hostile input has many of.
        _prefix.resize(size_t(total));
        for (const Line &line : _lines) {
            quint32 h = 0;
            for (qsizetype k = 0; k < line.len; ++k) {
                h = step(h, begin[line.pos + k]);
                _prefix[size_t(line.hashAt + k)] = h;
            }
        }
        std::sort(_lines.begin(), _lines.end(), [](const Line &a, const Line &b) { return a.len > b.len; });
    }

    const std::vector<std::pair<quint32, qsizetype>> &table(qsizetype m)
    {
        auto found = _tables.find(m);
        if (found != _tables.end()) return found->second;
        std::vector<std::pair<quint32, qsizetype>> entries;
        // Lines are sorted longest first, so the ones long enough for m are a prefix of the list.
        for (const Line &line : _lines) {
            if (line.len < m) break;
            entries.emplace_back(_prefix[size_t(line.hashAt + m - 1)], line.pos);
        }
        std::sort(entries.begin(), entries.end());
        return _tables.emplace(m, std::move(entries)).first->second;
    }

    QByteArrayView _whole;
    qint64 _scanned = 0;
    qint64 _budget;
    bool _indexed = false;
    quint64 _base = 0; // below 2^31, so h * base + 256 fits in 64 bits
    std::vector<Line> _lines;
    std::vector<quint32> _prefix;
    std::unordered_map<qsizetype, std::vector<std::pair<quint32, qsizetype>>> _tables;
};

// Where the delimiter line that starts at `at` ends (past its LF), or -1 when the line is not a delimiter line:
// a line that only starts with "--" + boundary may belong to a nested part whose boundary is longer ("--b10" is no
// delimiter of "b1"). After the delimiter come an optional "--", then only spaces and tabs. The padding is read
// at most as far as a line may reach, so hostile lines of blanks cost no more than their length once per level.
qsizetype delimiterLineEnd(QByteArrayView body, qsizetype at, qsizetype delimiterSize)
{
    constexpr qsizetype kMaxLine = 998;
    const qsizetype n = body.size();
    qsizetype p = at + delimiterSize;
    if (p + 1 < n && body[p] == '-' && body[p + 1] == '-') p += 2;
    const qsizetype limit = std::min(n, at + kMaxLine);
    while (p < limit && (body[p] == ' ' || body[p] == '\t')) ++p;
    if (p < n && body[p] == '\r') ++p;
    if (p == n) return n;
    return body[p] == '\n' ? p + 1 : -1;
}

// Pieces between consecutive delimiter lines, without the line breaks that belong to the delimiter lines.
QList<QByteArrayView> piecesBetween(QByteArrayView body, std::vector<qsizetype> candidates, qsizetype delimiterSize)
{
    std::vector<qsizetype> positions;
    std::vector<qsizetype> ends;
    for (const qsizetype at : candidates) {
        const qsizetype lineEnd = delimiterLineEnd(body, at, delimiterSize);
        if (lineEnd < 0) continue;
        positions.push_back(at);
        ends.push_back(lineEnd);
    }
    QList<QByteArrayView> pieces;
    for (size_t k = 0; k + 1 < positions.size(); ++k) {
        qsizetype start = ends[k];
        qsizetype end = positions[k + 1];
        if (start < end && body[end - 1] == '\n') --end;
        if (start < end && body[end - 1] == '\r') --end;
        if (start < end) pieces.append(body.sliced(start, end - start));
    }
    return pieces;
}

// A piece whose first line is empty has no header lines: everything after that line is its body (implicitly
// text/plain). Searching it for the blank line would take the whole piece for headers.
HeadersAndBody splitPiece(QByteArrayView piece)
{
    if (piece.startsWith('\n')) return {QString(), piece.sliced(1)};
    if (piece.startsWith("\r\n")) return {QString(), piece.sliced(2)};
    return splitHeadersAndBody(piece);
}

} // namespace

QList<QByteArrayView> splitMultipart(QByteArrayView body, const QString &boundary)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    return piecesBetween(body, scanDelimiters(body, delimiter), delimiter.size());
}

QList<MimeLeaf> walk(const MailHeaders &topHeaders, QByteArrayView topBody, qint64 plainScanBudget, bool borrowPlain)
{
    QList<MimeLeaf> out;
    DelimiterFinder finder(topBody, plainScanBudget);
    struct Pending {
        QByteArrayView piece;
        bool top;
    };
    std::vector<Pending> stack{{topBody, true}};
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        MailHeaders pieceHeaders;
        QByteArrayView body;
        if (item.top) {
            body = item.piece;
        } else {
            HeadersAndBody split = splitPiece(item.piece);
            body = split.body;
            // A header block without a colon holds no field: the part is plain UTF-8 text with defaults. Taken
            // without building anything, since hostile input can hold a million such parts.
            if (!split.headerText.contains(QLatin1Char(':'))) {
                static const MimeLeaf plain{QStringLiteral("text/plain"), QStringLiteral("utf-8"), {}, {}, {}, {}};
                out.append(plain);
                out.back().body = borrowPlain ? QByteArray::fromRawData(body.data(), body.size()) : body.toByteArray();
                continue;
            }
            pieceHeaders = parseHeaders(split.headerText);
        }
        const MailHeaders &headers = item.top ? topHeaders : pieceHeaders;

        QString contentType = header(headers, QStringLiteral("content-type"));
        if (contentType.isEmpty()) contentType = QStringLiteral("text/plain");
        const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (mediaType.startsWith(QLatin1String("multipart/"))) {
            const QString boundary = parameter(contentType, QStringLiteral("boundary"));
            if (boundary.isEmpty()) continue;
            const QByteArray delimiter = "--" + boundary.toUtf8();
            const QList<QByteArrayView> pieces = piecesBetween(body, finder.find(body, delimiter), delimiter.size());
            for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) stack.push_back({*it, false});
            continue;
        }

        MimeLeaf leaf;
        leaf.mediaType = mediaType;
        const QString disposition = header(headers, QStringLiteral("content-disposition"));
        const QString dispositionType = disposition.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (dispositionType == QLatin1String("attachment") || dispositionType == QLatin1String("inline")) {
            leaf.disposition = dispositionType;
        }
        QString filename = parameter(disposition, QStringLiteral("filename"));
        if (decodeEncodedWords(filename).isEmpty()) filename = parameter(contentType, QStringLiteral("name"));
        leaf.filename = decodeEncodedWords(filename);
        leaf.charset = parameter(contentType, QStringLiteral("charset"));
        if (leaf.charset.isEmpty()) leaf.charset = QStringLiteral("utf-8");
        leaf.contentId = stripAngles(header(headers, QStringLiteral("content-id")));
        leaf.body = decodeBody(body, header(headers, QStringLiteral("content-transfer-encoding")), borrowPlain);
        out.append(std::move(leaf));
    }
    return out;
}

} // namespace quorvel::mime_detail

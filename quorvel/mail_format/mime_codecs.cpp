// Character sets and transfer encodings. The body decoders work on bytes in one or two passes so that a 25 MB
// attachment decodes at memory speed.

#include "quorvel/mail_format/mime_detail.h"

#include <QStringDecoder>
#include <QUtf8StringView>

#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <cstring>

namespace quorvel {

namespace {

constexpr char16_t kReplacement = 0xFFFD;



// UTF-8 with every malformed sequence replaced by one U+FFFD per maximal subpart (the Unicode recommendation, also
// what browsers and most languages do). Qt's own decoder replaces per byte and drops a leading byte-order mark, so it
// is used only for input that is valid and does not start with one.
QString decodeUtf8(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    const bool bom = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
    if (!bom && QUtf8StringView(bytes.data(), n).isValidUtf8()) {
        if (n < (qsizetype(1) << 20)) return QString::fromUtf8(bytes);
        // Large texts go through a buffer of our own, so that it can be advised like the other large buffers.
        QString out(n, Qt::Uninitialized);
        tuning::adviseHugePages(out.data(), n * qsizetype(sizeof(QChar)));
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QChar *end = decoder.appendToBuffer(out.data(), bytes);
        out.truncate(end - out.constData());
        return out;
    }
    QString out(n, Qt::Uninitialized);
    tuning::adviseHugePages(out.data(), n * qsizetype(sizeof(QChar)));
    auto *o = reinterpret_cast<char16_t *>(out.data());
    qsizetype i = 0;
    while (i < n) {
        const uchar b = s[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        int need;
        uchar lo = 0x80;
        uchar hi = 0xBF;
        char32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            *o++ = kReplacement;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            const uchar c = j < n ? s[j] : 0;
            if (j >= n || c < lo || c > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (!ok) {
            *o++ = kReplacement;
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(cp);
        }
        i = j;
    }
    out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QString decodeAscii(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    auto *o = reinterpret_cast<char16_t *>(out.data());
    for (const char c : bytes) {
        const auto b = static_cast<uchar>(c);
        *o++ = b < 0x80 ? char16_t(b) : kReplacement;
    }
    return out;
}

constexpr uchar kSkip = 0xFF;
constexpr uchar kPad = 0x40;

constexpr std::array<uchar, 256> makeBase64Table()
{
    std::array<uchar, 256> t{};
    for (auto &v : t) v = kSkip;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = uchar(i);
        t['a' + i] = uchar(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = uchar(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = kPad;
    return t;
}
constexpr auto kBase64Table = makeBase64Table();

// Streaming decoder over characters already known to be below 256 (or skipped by the caller).
class Base64Decoder {
public:
    explicit Base64Decoder(qsizetype inputSize)
    {
        _out.resize(inputSize / 4 * 3 + 3);
        tuning::adviseHugePages(_out.data(), _out.size());
        _o = reinterpret_cast<uchar *>(_out.data());
    }

    // Returns false once the input is malformed ("=" followed by data).
    bool feed(uchar c)
    {
        const uchar v = kBase64Table[c];
        if (v < 64) {
            if (_pads) return false;
            _acc = (_acc << 6) | v;
            if (++_count == 4) {
                *_o++ = uchar(_acc >> 16);
                *_o++ = uchar(_acc >> 8);
                *_o++ = uchar(_acc);
                _count = 0;
                _acc = 0;
            }
        } else if (v == kPad) {
            ++_pads;
        }
        return true;
    }

    // The same as feeding each byte; whole groups of four alphabet characters take a shortcut.
    bool feedAll(const uchar *s, qsizetype n)
    {
        qsizetype i = 0;
        while (i < n) {
            if (_count == 0 && _pads == 0) {
                for (; i + 4 <= n; i += 4) {
                    const quint32 a = kBase64Table[s[i]];
                    const quint32 b = kBase64Table[s[i + 1]];
                    const quint32 c = kBase64Table[s[i + 2]];
                    const quint32 d = kBase64Table[s[i + 3]];
                    if ((a | b | c | d) >= 64) break; // a skipped or padding character: one at a time
                    const quint32 v = (a << 18) | (b << 12) | (c << 6) | d;
                    _o[0] = uchar(v >> 16);
                    _o[1] = uchar(v >> 8);
                    _o[2] = uchar(v);
                    _o += 3;
                }
                if (i >= n) break;
            }
            if (!feed(s[i++])) return false;
        }
        return true;
    }

    QByteArray finish()
    {
        // Pad to a multiple of four; standard Base64 allows at most two "=" at the end.
        const qsizetype total = _count + _pads;
        const qsizetype padding = (4 - total % 4) % 4;
        if (_pads + padding > 2) return {};
        if (_count == 2) {
            *_o++ = uchar(_acc >> 4);
        } else if (_count == 3) {
            *_o++ = uchar(_acc >> 10);
            *_o++ = uchar(_acc >> 2);
        }
        _out.truncate(_o - reinterpret_cast<uchar *>(_out.data()));
        return std::move(_out);
    }

private:
    QByteArray _out;
    uchar *_o = nullptr;
    quint32 _acc = 0;
    int _count = 0;
    qsizetype _pads = 0;
};

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

namespace {

enum class Charset { Latin1, Ascii, Utf8 };

Charset charsetFromName(const QString &name)
{
    if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1") ||
        name == QLatin1String("windows-1252")) {
        return Charset::Latin1;
    }
    if (name == QLatin1String("us-ascii") || name == QLatin1String("ascii")) return Charset::Ascii;
    return Charset::Utf8;
}

// The name lower-cased, without quotes and surrounding white space. Names in ASCII (all real ones) are read without
// building a string: every encoded word and every part names one.
Charset charsetOf(QStringView charset)
{
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("UTF-8")) return Charset::Utf8; // the usual name
    QVarLengthArray<char, 32> name;
    for (const QChar c : charset) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            QString slow = charset.toString().toLower();
            slow.remove(QLatin1Char('"'));
            slow.remove(QLatin1Char('\''));
            return charsetFromName(slow.trimmed());
        }
        if (u == '"' || u == '\'') continue;
        name.append(char(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u));
    }
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype from = 0;
    qsizetype to = name.size();
    while (from < to && space(name[from])) ++from;
    while (to > from && space(name[to - 1])) --to;
    const QLatin1StringView trimmed(name.constData() + from, to - from);
    if (trimmed == "iso-8859-1" || trimmed == "latin1" || trimmed == "windows-1252") return Charset::Latin1;
    if (trimmed == "us-ascii" || trimmed == "ascii") return Charset::Ascii;
    return Charset::Utf8;
}

} // namespace

namespace mime_detail {
char16_t *decodeTextInto(char16_t *out, QByteArrayView bytes, QStringView charset)
{
    const auto *s = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    switch (charsetOf(charset)) {
    case Charset::Latin1:
        for (qsizetype i = 0; i < n; ++i) *out++ = s[i];
        return out;
    case Charset::Ascii:
        for (qsizetype i = 0; i < n; ++i) *out++ = s[i] < 0x80 ? char16_t(s[i]) : kReplacement;
        return out;
    case Charset::Utf8:
        break;
    }
    const bool bom = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
    if (!bom && QUtf8StringView(bytes.data(), n).isValidUtf8()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        return reinterpret_cast<char16_t *>(decoder.appendToBuffer(reinterpret_cast<QChar *>(out), bytes));
    }
    const QString text = decodeUtf8(bytes);
    std::memcpy(out, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    return out + text.size();
}
} // namespace mime_detail

QString decodeText(QByteArrayView bytes, QStringView charset)
{
    switch (charsetOf(charset)) {
    case Charset::Latin1:
        return QString::fromLatin1(bytes.data(), bytes.size());
    case Charset::Ascii:
        return decodeAscii(bytes);
    case Charset::Utf8:
        break;
    }
    return decodeUtf8(bytes);
}

QString decodeText(QByteArrayView bytes, const QString &charset)
{
    return decodeText(bytes, QStringView(charset));
}

namespace mime_detail {

QByteArray base64ToBytes(QStringView text)
{
    Base64Decoder decoder(text.size());
    for (const QChar ch : text) {
        // Characters outside Latin-1 are never in the alphabet; map them to a skipped byte.
        const char16_t u = ch.unicode();
        if (!decoder.feed(u < 0x80 ? uchar(u) : uchar(0x80))) return {};
    }
    return decoder.finish();
}

QByteArray base64BytesToBytes(QByteArrayView bytes)
{
    // The same as decoding the bytes as UTF-8 first: bytes above 0x7F never decode to alphabet characters.
    Base64Decoder decoder(bytes.size());
    if (!decoder.feedAll(reinterpret_cast<const uchar *>(bytes.data()), bytes.size())) return {};
    return decoder.finish();
}

QByteArray quotedPrintableToBytes(const QString &text, bool inHeader)
{
    QString source = text;
    if (!inHeader) {
        // Soft line breaks: "=" then an optional CR then LF.
        QString joined;
        joined.reserve(text.size());
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            if (text[i] == u'=') {
                if (i + 1 < n && text[i + 1] == u'\n') {
                    ++i;
                    continue;
                }
                if (i + 2 < n && text[i + 1] == u'\r' && text[i + 2] == u'\n') {
                    i += 2;
                    continue;
                }
            }
            joined.append(text[i]);
        }
        source = joined;
    }
    QByteArray out;
    out.reserve(source.size());
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = source[i].unicode();
        if (c == u'=' && i + 2 < n) {
            const int hi = hexValue(source[i + 1].unicode());
            const int lo = hexValue(source[i + 2].unicode());
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.append(char(c & 0xFF));
        ++i;
    }
    return out;
}

QByteArray encodedWordQToBytes(QStringView text)
{
    QByteArray out;
    encodedWordQToBytes(text, out);
    return out;
}

void encodedWordQToBytes(QStringView text, QByteArray &out)
{
    // "_" is read as a space before the escapes are: neither is a hex digit, so "=_" stays two characters.
    const auto unit = [text](qsizetype i) {
        const char16_t c = text[i].unicode();
        return c == u'_' ? char16_t(u' ') : c;
    };
    out.resize(0); // keeps the capacity of a buffer used for many words
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = unit(i);
        if (c == u'=' && i + 2 < n) {
            const int hi = hexValue(unit(i + 1));
            const int lo = hexValue(unit(i + 2));
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.append(char(c & 0xFF));
        ++i;
    }
}

QByteArray quotedPrintableBytesToBytes(QByteArrayView bytes)
{
    // Pass 1: drop soft line breaks, copying the runs between "=" signs whole.
    QByteArray out(bytes.size(), Qt::Uninitialized);
    tuning::adviseHugePages(out.data(), out.size());
    char *o = out.data();
    const char *s = bytes.data();
    const char *end = s + bytes.size();
    while (s < end) {
        const char *eq = static_cast<const char *>(std::memchr(s, '=', size_t(end - s)));
        if (!eq) {
            std::memcpy(o, s, size_t(end - s));
            o += end - s;
            break;
        }
        std::memcpy(o, s, size_t(eq - s));
        o += eq - s;
        if (eq + 1 < end && eq[1] == '\n') {
            s = eq + 2;
        } else if (eq + 2 < end && eq[1] == '\r' && eq[2] == '\n') {
            s = eq + 3;
        } else {
            *o++ = '=';
            s = eq + 1;
        }
    }
    // Pass 2, in place: "=XX" escapes become their byte; the write position never passes the read position.
    char *begin = out.data();
    const char *r = begin;
    const char *rend = o;
    char *w = begin;
    while (r < rend) {
        const char *eq = static_cast<const char *>(std::memchr(r, '=', size_t(rend - r)));
        if (!eq) {
            std::memmove(w, r, size_t(rend - r));
            w += rend - r;
            break;
        }
        std::memmove(w, r, size_t(eq - r));
        w += eq - r;
        if (eq + 2 < rend) {
            const int hi = hexValue(uchar(eq[1]));
            const int lo = hexValue(uchar(eq[2]));
            if (hi >= 0 && lo >= 0) {
                *w++ = char(hi * 16 + lo);
                r = eq + 3;
                continue;
            }
        }
        *w++ = '=';
        r = eq + 1;
    }
    out.truncate(w - begin);
    return out;
}

QByteArray decodeBody(QByteArrayView bytes, const QString &encoding, bool borrowPlain)
{
    const QString name = encoding.trimmed().toLower();
    if (name == QLatin1String("base64")) return base64BytesToBytes(bytes);
    if (name == QLatin1String("quoted-printable")) return quotedPrintableBytesToBytes(bytes);
    return borrowPlain ? QByteArray::fromRawData(bytes.data(), bytes.size()) : bytes.toByteArray();
}

} // namespace mime_detail
} // namespace quorvel

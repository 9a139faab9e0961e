#pragma once
// Character tests that behave exactly like the regular-expression engine's (PCRE2 in UTF mode, no Unicode
// properties), for the few patterns that are evaluated by hand because a plain match would be quadratic.

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

namespace quorvel::pattern_text {

/// "\s": space, tab, LF, vertical tab, form feed, CR. Not U+00A0.
inline bool isSpace(char16_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// "\w" (and so "\b"): ASCII letters, digits and underscore.
inline bool isWord(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Case-insensitive match of one character against a lower-case ASCII character. As in the engine, "s" also matches
/// U+017F (long s) and "k" U+212A (Kelvin sign).
inline bool caselessIs(char16_t c, char lower)
{
    if (c == char16_t(lower)) return true;
    if (lower >= 'a' && lower <= 'z') {
        if (c == char16_t(lower - 'a' + 'A')) return true;
        if (lower == 's' && c == 0x017F) return true;
        if (lower == 'k' && c == 0x212A) return true;
    }
    return false;
}

/// True when `lower` (lower-case ASCII) stands at `at`, ignoring case.
inline bool caselessAt(QStringView text, qsizetype at, QLatin1StringView lower)
{
    if (at < 0 || at + lower.size() > text.size()) return false;
    for (qsizetype k = 0; k < lower.size(); ++k) {
        if (!caselessIs(text[at + k].unicode(), lower[k].toLatin1())) return false;
    }
    return true;
}

/// The first position at or after `from` where `lower` stands, ignoring case; -1 when there is none. The literal
/// must start with a character that has no other case ("<", "&"...). A plain loop: called once per candidate, the
/// library's character search costs more than the comparison when candidates are dense ("<<<<...").
inline qsizetype indexOfCaseless(QStringView text, qsizetype from, QLatin1StringView lower)
{
    const char16_t first = char16_t(lower[0].toLatin1());
    const char16_t *s = text.utf16();
    const qsizetype last = text.size() - lower.size();
    for (qsizetype i = from < 0 ? 0 : from; i <= last; ++i) {
        if (s[i] == first && caselessAt(text, i, lower)) return i;
    }
    return -1;
}

/// The first position at or after `from` holding `c`, or -1.
inline qsizetype indexOfChar(QStringView text, qsizetype from, char16_t c)
{
    const char16_t *s = text.utf16();
    for (qsizetype i = from < 0 ? 0 : from; i < text.size(); ++i) {
        if (s[i] == c) return i;
    }
    return -1;
}

/// The text with every unpaired UTF-16 surrogate replaced by U+FFFD; `text` itself (shared, not copied) when it
/// holds none. Qt's regular expressions match nothing at all in a text with an unpaired surrogate, so every reader
/// that hands outside text to one cleans it first.
inline QString withoutLoneSurrogates(const QString &text)
{
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    const auto loneAt = [&](qsizetype i) {
        if (QChar::isHighSurrogate(s[i])) return !(i + 1 < n && QChar::isLowSurrogate(s[i + 1]));
        return QChar::isLowSurrogate(s[i]) && !(i > 0 && QChar::isHighSurrogate(s[i - 1]));
    };
    qsizetype first = 0;
    while (first < n && !loneAt(first)) ++first;
    if (first == n) return text;
    QString out = text;
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = first; i < n; ++i) {
        if (loneAt(i)) o[i] = 0xFFFD;
    }
    return out;
}

} // namespace quorvel::pattern_text

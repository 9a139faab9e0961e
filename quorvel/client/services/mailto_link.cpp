/*
 * Turns the text of a mailto: link into the recipient lists, subject and body of a new message.
 * parseMailtoLink cuts the raw text into path and query fields first and percent-decodes each
 * piece afterwards, so the filters judge the decoded characters. Recipients from the path and from
 * every to, cc and bcc field pass through one Recipients object, which carries the duplicate check
 * and the cap across all three lists. mailtoLinkIn picks the link out of a command line and hands
 * it to the same parser.
 */
#include "quorvel/client/services/mailto_link.h"

#include <QSet>

namespace quorvel {

namespace {

const QString kScheme = QStringLiteral("mailto:");

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

/// Percent-decodes as UTF-8. A '%' not followed by two hex digits stays as it is, as browsers leave it.
QString percentDecoded(QStringView text)
{
    // Escapes are gathered as bytes and decoded together at the end, because one character may
    // span several of them: "%C3%A9" becomes the bytes C3 A9, which read as a single "é".
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.append(char(high * 16 + low));
                // Skips the two digits; the loop's own increment passes the '%'.
                i += 2;
                continue;
            }
        }
        bytes.append(QString(c).toUtf8());
    }
    return QString::fromUtf8(bytes);
}

bool isControl(QChar c)
{
    // The format category takes in invisible characters such as zero-width marks and direction
    // overrides.
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format;
}

/// A bare address: one '@' between a non-empty local part and a dotted-or-not domain, nothing that would let the
/// text end a header or smuggle in a display name, group or route.
bool isPlainAddress(const QString &address)
{
    static const QString kForbidden = QStringLiteral(" \t<>()[],;:\"\\");
    const qsizetype at = address.indexOf(u'@');
    // For "@b.org" the '@' is at 0, for "a@" it is the last character, and in "a@b@c" the first
    // and last differ; all three are refused.
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1 || address.size() > 320) {
        return false;
    }
    for (const QChar c : address) {
        // Invalid UTF-8 such as "%FF" decodes to the replacement character, so such an address is
        // dropped instead of being altered.
        if (isControl(c) || kForbidden.contains(c) || c == QChar::ReplacementCharacter) {
            return false;
        }
    }
    return !address.startsWith(u'.') && !address.endsWith(u'.');
}

/// Header text on one line: line breaks and other control characters become spaces.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        out.append(isControl(c) ? QChar(u' ') : c);
    }
    return out.simplified();
}

/// Body text with "\n" line breaks and no control characters other than tabs.
QString bodyText(QString text)
{
    // Pairs go first; otherwise the next line would turn each "\r\n" into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\t' || !isControl(c)) {
            out.append(c);
        }
    }
    return out;
}

// One instance must serve a whole link. An address already taken into To is skipped in Cc or Bcc,
// whatever its case, while the list keeps the spelling met first.
class Recipients {
public:
    void add(QStringList &list, const QString &field)
    {
        for (const QString &piece : percentDecoded(field).split(u',')) {
            const QString address = piece.trimmed();
            if (_count >= kMaxMailtoRecipients || !isPlainAddress(address) || _seen.contains(address.toLower())) {
                continue;
            }
            _seen.insert(address.toLower());
            list.append(address);
            ++_count;
        }
    }

private:
    QSet<QString> _seen;
    qsizetype _count = 0;
};

} // namespace

std::optional<MailtoLink> parseMailtoLink(const QString &text)
{
    if (text.size() > kMaxMailtoLength || !text.startsWith(kScheme, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    QStringView rest = QStringView(text).mid(kScheme.size());
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        rest = rest.left(hash); // a fragment means nothing to mail
    }
    const qsizetype question = rest.indexOf(u'?');
    const QStringView path = question >= 0 ? rest.left(question) : rest;
    const QStringView query = question >= 0 ? rest.mid(question + 1) : QStringView();

    MailtoLink link;
    Recipients recipients;
    recipients.add(link.to, path.toString());
    // Flags, not a test for empty text, make the first field win: "subject=&subject=Hi" leaves the
    // subject empty.
    bool haveSubject = false;
    bool haveBody = false;
    // Splitting comes before decoding, so an escaped separator stays in its value: "subject=a%26b"
    // gives "a&b".
    for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString name = percentDecoded(equals >= 0 ? pair.left(equals) : pair).toLower();
        const QStringView value = equals >= 0 ? pair.mid(equals + 1) : QStringView();
        if (name == u"to") {
            recipients.add(link.to, value.toString());
        } else if (name == u"cc") {
            recipients.add(link.cc, value.toString());
        } else if (name == u"bcc") {
            recipients.add(link.bcc, value.toString());
        } else if (name == u"subject" && !haveSubject) {
            haveSubject = true;
            link.subject = oneLine(percentDecoded(value));
        } else if (name == u"body" && !haveBody) {
            haveBody = true;
            link.body = bodyText(percentDecoded(value));
        }
    }
    return link;
}

std::optional<MailtoLink> mailtoLinkIn(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(kScheme, Qt::CaseInsensitive)) {
            // The first match decides: if it is refused for its length, later arguments are not
            // tried.
            return parseMailtoLink(argument);
        }
    }
    return std::nullopt;
}

} // namespace quorvel

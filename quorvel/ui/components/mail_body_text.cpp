/*
 * Cuts message text into plain and link spans, works out what a reader takes a link for, and
 * decides which addresses reach the desktop. mailBodySpans walks the address matches from left to
 * right and passes the text between them to spansForNonUrlSegment, which searches it for the
 * tracking phrase. linkShownText later reads a span's neighbours in that list, so it depends on
 * the spans staying in text order.
 */
#include "quorvel/ui/components/mail_body_text.h"

#include "quorvel/client/platform/desktop_launcher.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

void appendPlain(QList<BodySpan> &out, const QString &text)
{
    if (!text.isEmpty()) {
        out.append({text, QString()});
    }
}

/// A run outside the addresses: the tracking phrase links to the primary link, the rest stays plain.
void spansForNonUrlSegment(QList<BodySpan> &out, const QString &segment, const QString &primaryLink)
{
    const QString phrase = QString::fromUtf16(kTrackingPhrase);
    if (primaryLink.isEmpty() || !segment.contains(phrase)) {
        appendPlain(out, segment);
        return;
    }
    qsizetype from = 0;
    for (qsizetype at = segment.indexOf(phrase); at >= 0; at = segment.indexOf(phrase, from)) {
        appendPlain(out, segment.mid(from, at - from));
        out.append({phrase, primaryLink});
        // Moves past the phrase just linked, so the next search cannot find it again and the tail
        // after the loop starts behind it.
        from = at + phrase.size();
    }
    appendPlain(out, segment.mid(from));
}

} // namespace

QList<BodySpan> mailBodySpans(const QString &text, const QString &primaryLink)
{
    static const QRegularExpression address(QStringLiteral("https?://[^\\s<>()\"]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QList<BodySpan> out;
    qsizetype from = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spansForNonUrlSegment(out, text.mid(from, match.capturedStart() - from), primaryLink);
        if (match.capturedLength() > 0) {
            out.append({match.captured(), match.captured()});
        }
        from = match.capturedEnd();
    }
    // Handles the text after the last address, or the whole text when there was none.
    spansForNonUrlSegment(out, text.mid(from), primaryLink);
    return out;
}

QString linkShownText(const QList<BodySpan> &spans, qsizetype index)
{
    const BodySpan &span = spans.at(index);
    // The label form needs a plain span ending in "<" before the link and a span starting with ">"
    // after it; a link at either end of the list cannot have both.
    if (index == 0 || index + 1 >= spans.size() || spans.at(index - 1).isLink() ||
        !spans.at(index + 1).text.startsWith(u'>')) {
        return span.text;
    }
    QString before = spans.at(index - 1).text;
    if (!before.endsWith(u'<')) {
        return span.text;
    }
    before.chop(1);
    // Where the label starts is lost in the conversion; an address a label names stands last ("Sign in at
    // www.bank.example <...>"), so the last word is what the reader compares with the link.
    const QStringList words = before.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // A line break right before the "<" means no label stands on that line, so the link's own text
    // is used.
    return words.isEmpty() || before.endsWith(u'\n') ? span.text : words.last();
}

bool isOpenableMailLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

bool openMailLink(const QString &text)
{
    // Strict mode rejects a malformed address where the tolerant default would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!isOpenableMailLink(url)) {
        return false;
    }
    desktopLauncher().openUrl(url);
    return true;
}

} // namespace quorvel

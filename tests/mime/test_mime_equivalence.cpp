// The patterns that the library evaluates by hand (to stay linear on hostile input) must give exactly what the
// plain regular-expression matches give. Random inputs built from the fragments each pattern reacts to, compared with
// the plain matches on sizes where those are fast. The multipart walk is compared with itself with the delimiter
// index forced on from the first search.

#include "quorvel/mail_format/html_text.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/mime_parser.h"
#include "tests/mime/literal_patterns.h"

#include <QRandomGenerator>
#include <QTest>

using namespace quorvel;

namespace {

// Joins between 0 and maxFragments random fragments, so empty text is among the inputs. The list
// must not be empty, because a fragment is picked even when there is only one choice.
QString randomText(QRandomGenerator &rng, const QStringList &fragments, int maxFragments)
{
    QString out;
    const int count = int(rng.bounded(maxFragments + 1));
    for (int i = 0; i < count; ++i) out += fragments[int(rng.bounded(int(fragments.size())))];
    return out;
}

// Unfolding, splitting and word decoding are the library's own here. The comparison therefore
// covers the bracket matching and the handling of the name around it, not those helpers.
QList<MailAddress> literalAddressList(const QString &text)
{
    QList<MailAddress> out;
    if (text.isEmpty()) return out;
    for (const QString &piece : mime_detail::splitAddressList(mime_detail::unfold(text))) {
        QString name;
        QString address;
        if (test::literalAngled(piece, &name, &address)) {
            // Removes at most one quote from either end. The first trim brings the quotes to the
            // edges and the second removes spaces that stood inside them, so '" Ann "' becomes
            // "Ann".
            name = name.trimmed().remove(QRegularExpression(QStringLiteral(R"re(^"|"$)re"))).trimmed();
            out.append({decodeEncodedWords(name), address.trimmed()});
        } else {
            // Without a bracketed address the whole piece is taken as the address and the name
            // stays empty.
            out.append({QString(), piece.trimmed()});
        }
    }
    return out;
}

// Base number of rounds; the tests multiply it, up to 20000 inputs for the cheaper patterns.
constexpr int kRounds = 4000;

} // namespace

// Each test creates its own generator with a fixed seed, so a failing input comes up again on the
// next run and does not depend on the other tests. Changing a fragment list or the order of the
// random calls changes the whole sequence of inputs.
class TestMimeEquivalence : public QObject {
    Q_OBJECT

private slots:
    void addressListsMatchThePlainPattern()
    {
        QRandomGenerator rng(20250304);
        // The newline and the folded line end matter because the dot in the plain pattern stops at
        // a newline, and the vertical tab because it counts as white space there.
        const QStringList fragments{QStringLiteral("a"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(" "),
                                    QStringLiteral("\n"), QStringLiteral("\""), QStringLiteral(","), QStringLiteral("\\"),
                                    QStringLiteral("b@c"), QStringLiteral("\t"), QStringLiteral("\r\n "),
                                    QStringLiteral("=?utf-8?Q?x?="), QStringLiteral("\v")};
        for (int i = 0; i < kRounds * 5; ++i) {
            const QString text = randomText(rng, fragments, 14);
            QCOMPARE(parseAddressList(text), literalAddressList(text));
        }
    }

    void htmlToTextMatchesThePlainPatterns()
    {
        QRandomGenerator rng(1234);
        // Complete tags are mixed with halves such as "<a" and "href", so broken markup arises
        // often. "<lix>" must not pass for a list item. The long s in "<ſtyle>" equals "s" in a
        // case-insensitive Unicode match, which a comparison of ASCII letters alone would miss.
        // U+E000 and U+E001 must stay out of this list, since the plain version uses them as
        // markers.
        const QStringList fragments{
            QStringLiteral("<a"), QStringLiteral("<A"), QStringLiteral("<a "), QStringLiteral(" href="),
            QStringLiteral("HREF = "), QStringLiteral("href"), QStringLiteral("="), QStringLiteral("\""),
            QStringLiteral("'"), QStringLiteral(">"), QStringLiteral("</a>"), QStringLiteral("</A>"), QStringLiteral("<"),
            QStringLiteral("x"), QStringLiteral("y z"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("\t"),
            QStringLiteral("<br>"), QStringLiteral("<BR />"), QStringLiteral("<li>"), QStringLiteral("<li"),
            QStringLiteral("<lix>"), QStringLiteral("</li>"), QStringLiteral("<style>"), QStringLiteral("</style>"),
            QStringLiteral("<ſtyle>"), QStringLiteral("<script>"), QStringLiteral("</SCRIPT>"), QStringLiteral("<head>"),
            QStringLiteral("</head>"), QStringLiteral("&amp;"), QStringLiteral("&lt;"), QStringLiteral("&#x41;"),
            QStringLiteral("&#65;"), QStringLiteral("&bogus;"), QStringLiteral("http://e.x/a"), QStringLiteral("https://e.x/"),
            QStringLiteral("/d/"), QStringLiteral("<p>"), QStringLiteral("</p>"), QStringLiteral("&nbsp;"),
            QStringLiteral("\u00a0"), QStringLiteral("<<"), QStringLiteral(">>"), QStringLiteral("a_1"),
            QStringLiteral("</div>"), QStringLiteral("http://"), QStringLiteral("?q=1&b")};
        for (int i = 0; i < kRounds * 3; ++i) {
            const QString html = randomText(rng, fragments, 24);
            QCOMPARE(htmlToText(html), test::literalHtmlToText(html));
        }
    }

    void remoteImageTestMatchesThePlainPatterns()
    {
        QRandomGenerator rng(99);
        // Addresses are assembled from separate quotes, schemes and brackets, so mismatched quotes
        // and unclosed url( forms occur as well. The long s again checks case-insensitive
        // matching, here at the optional "s" of the scheme.
        const QStringList fragments{
            QStringLiteral("url("), QStringLiteral("URL( "), QStringLiteral(" "), QStringLiteral("'"), QStringLiteral("\""),
            QStringLiteral("http://"), QStringLiteral("https://"), QStringLiteral("HTTPſ://"), QStringLiteral("a"),
            QStringLiteral(")"), QStringLiteral("\n"), QStringLiteral(" src="), QStringLiteral(" SRC=\""),
            QStringLiteral("cid:"), QStringLiteral("//x"), QStringLiteral(" srcset=\""), QStringLiteral(","),
            QStringLiteral(" background='"), QStringLiteral("data:"), QStringLiteral(" poster = '")};
        for (int i = 0; i < kRounds * 5; ++i) {
            const QString html = randomText(rng, fragments, 12);
            QCOMPARE(htmlHasRemoteImages(html), test::literalHtmlHasRemoteImages(html));
        }
    }

    void noiseRemovalMatchesThePlainPatterns()
    {
        QRandomGenerator rng(7);
        // The heading appears in two spellings, one in capitals with a long s, because the block
        // pattern ignores case. "x/d/y" resembles a download path but is no link by itself; it
        // must vanish only in a line where an address precedes it.
        const QStringList fragments{
            QStringLiteral("\n"), QStringLiteral("---"), QStringLiteral("---\nLarge files are available as secure downloads"),
            QStringLiteral(" (x):"), QStringLiteral("---\nLARGE FILES ARE AVAILABLE AS ſECURE DOWNLOADS"), QStringLiteral("- "),
            QStringLiteral("a"), QStringLiteral(": "), QStringLiteral("http://"), QStringLiteral("https://"),
            QStringLiteral("HTTPS://"), QStringLiteral("/d/"), QStringLiteral("tok"), QStringLiteral(" "), QStringLiteral("\r"),
            QStringLiteral("<!--quorvel-large-attachment token=\"t\" filename=\"f\" size=\"1\" type=\"\" url=\"u\"-->"),
            QStringLiteral("x/d/y"), QStringLiteral("\n\n\n")};
        for (int i = 0; i < kRounds * 5; ++i) {
            const QString text = randomText(rng, fragments, 16);
            QCOMPARE(stripLargeAttachmentNoise(text), test::literalStripLargeAttachmentNoise(text));
        }
    }

    void indexedDelimiterSearchMatchesThePlainSearch()
    {
        QRandomGenerator rng(42);
        // "b" is a prefix of "b1", and "b1" of "b12", so a search that compares only the beginning
        // of a line would take the delimiter of one part for that of another.
        const QStringList boundaries{QStringLiteral("b"), QStringLiteral("b1"), QStringLiteral("b12"), QStringLiteral("c"),
                                     QStringLiteral("=_x")};
        // A random tree of parts with shared boundary prefixes, stray delimiter-like lines and both line ends.
        std::function<QByteArray(int)> part = [&](int depth) -> QByteArray {
            // The line end is chosen anew for each part, so nested parts can differ from the one
            // around them.
            const QByteArray nl = rng.bounded(2) ? "\r\n" : "\n";
            // Depth 0 always gives a leaf, which ends the recursion; above that about one part in
            // three is a leaf.
            if (depth == 0 || rng.bounded(3) == 0) {
                // One leaf in four starts with an empty line, so it has no headers at all.
                if (rng.bounded(4) == 0) return nl + "headerless " + QByteArray::number(rng.bounded(100));
                return "Content-Type: text/plain" + nl + nl + "leaf " + QByteArray::number(rng.bounded(100));
            }
            const QByteArray boundary = boundaries[int(rng.bounded(int(boundaries.size())))].toUtf8();
            QByteArray out = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + nl + nl;
            if (rng.bounded(2)) out += "preamble" + nl;
            // Between 0 and 3 pieces, so a multipart without content occurs too.
            const int pieces = int(rng.bounded(4));
            for (int i = 0; i < pieces; ++i) {
                out += "--" + boundary + nl + part(depth - 1) + nl;
                // The added "x" makes a line that looks like a delimiter but matches none of the
                // boundaries.
                if (rng.bounded(4) == 0) out += "--" + boundaries[int(rng.bounded(int(boundaries.size())))].toUtf8() + "x" + nl;
            }
            // About one multipart in three lacks its closing delimiter, so its last part has to
            // end in some other way.
            if (rng.bounded(3)) out += "--" + boundary + "--" + nl;
            return out;
        };
        for (int i = 0; i < kRounds; ++i) {
            const QByteArray message = part(6);
            const auto top = mime_detail::splitHeadersAndBody(message);
            const MailHeaders headers = mime_detail::parseHeaders(top.headerText);
            // The 0 forces the delimiter index on; the other call leaves that argument at its
            // default. Headers and body are the same for both, so a difference can only come from
            // the way delimiters are searched.
            QCOMPARE(mime_detail::walk(headers, top.body, 0), mime_detail::walk(headers, top.body));
        }
    }
};

QTEST_GUILESS_MAIN(TestMimeEquivalence)
#include "test_mime_equivalence.moc"

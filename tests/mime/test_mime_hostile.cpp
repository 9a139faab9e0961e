// Hostile input stays fast: every case runs at 1 MB and 5 MB within a time budget that a quadratic evaluation misses
// by orders of magnitude (several of these take minutes as plain regular-expression matches) while leaving room for
// a sanitizer build on a busy machine. Sizes below about 200 000 characters would hide some of the quadratic cases:
// the regular-expression engine first checks that a required final character exists, but only in shorter subjects.

#include "quorvel/mail_format/html_text.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

using namespace quorvel;

namespace {

// A quadratic evaluation takes minutes to hours at 5 MB (the link rewrite alone: 8 s at 300 000 characters, so about
// 40 minutes at 5 MB); a linear one takes a few hundred milliseconds optimised. Unoptimised code under the sanitizers
// runs 10 to 30 times slower, and test machines are often busy building.
#ifdef NDEBUG
constexpr qint64 kBudgetMs = 3000;
#else
// The limit applies to one case at one size, not to the whole run. Only the macro decides, so an
// optimised build that leaves NDEBUG undefined also gets this larger figure.
constexpr qint64 kBudgetMs = 40000;
#endif

// Integer division rounds the count down, so the result is never longer than size and falls short
// by less than one piece: a 12-character piece at 1048576 fits 87381 times and gives 1048572
// characters. A piece longer than size gives an empty string, and an empty piece would divide by
// zero.
QString repeatText(const QString &piece, qsizetype size)
{
    return piece.repeated(size / piece.size());
}

// Rounds down like repeatText, but counts bytes. Literals passed here convert up to their first
// null byte, so a piece must not contain one.
QByteArray repeatBytes(const QByteArray &piece, qsizetype size)
{
    return piece.repeated(size / piece.size());
}

// A message of nested multiparts, each level with its own boundary, down to one text leaf.
QByteArray nestedMultiparts(qsizetype size)
{
    // The openings grow from the outside in and the closings are prepended, so they end up in
    // reverse order: after two levels head opens b0 then b1, and tail closes b1 then b0.
    QByteArray head;
    QByteArray tail;
    // Both halves count towards the size. A level costs 57 bytes with a one-digit number and 69
    // with a five-digit one, so 1 MB gives more than 15000 levels.
    for (int level = 0; head.size() + tail.size() < size; ++level) {
        const QByteArray boundary = "b" + QByteArray::number(level);
        head += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
        tail.prepend("\n--" + boundary + "--\n");
    }
    // Subject joins the outermost Content-Type in one header block, because no blank line
    // separates them. The tail starts with a line feed that belongs to the innermost closing
    // delimiter, so the leaf's text is exactly "innermost".
    return "Subject: deep\n" + head + "Content-Type: text/plain\n\ninnermost" + tail;
}

struct Case {
    const char *name;
    // Receives the target size and both builds and processes the input. Results are mostly thrown
    // away, so apart from the nesting case a case fails only by being slow.
    std::function<void(qsizetype)> run;
};

// Both the data function and the test reach the cases through this one list, and a row stores only
// an index into it. The static is built on the first call and never changes, so an index means the
// same case in both places.
const std::vector<Case> &cases()
{
    static const std::vector<Case> all{
        // HTML to text
        {"link without closing tag", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<a href=x>t "), n)); }},
        {"link start without tag end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<a href "), n)); }},
        {"link with unclosed quote", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<a href=\"x "), n)); }},
        {"link then many hrefs", [](qsizetype n) { htmlToText(QStringLiteral("<a ") + repeatText(QStringLiteral("href=y "), n)); }},
        {"style without end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<style "), n)); }},
        {"script without end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<script>"), n)); }},
        {"head without end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<head "), n)); }},
        {"tag starts only", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<"), n)); }},
        {"tag starts then one end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<x"), n) + QLatin1Char('>')); }},
        {"list items without end", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<li "), n)); }},
        {"line breaks with spaces", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("<br      "), n)); }},
        {"links without white space", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("http://a"), n)); }},
        {"links cut by line breaks", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("http://a\nb"), n)); }},
        {"entity starts", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("&#x1"), n)); }},
        {"many entities", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("&amp;&#233;&bogus;"), n)); }},
        {"many short lines", [](qsizetype n) { htmlToText(repeatText(QStringLiteral("a\n\n\n \t  b\n"), n)); }},
        // Display links and remote images
        {"css url without end", [](qsizetype n) { htmlHasRemoteImages(repeatText(QStringLiteral("url(http://a"), n)); }},
        {"css url with quote", [](qsizetype n) { htmlHasRemoteImages(repeatText(QStringLiteral("url('http://a\""), n)); }},
        {"source attributes unclosed", [](qsizetype n) { htmlHasRemoteImages(repeatText(QStringLiteral(" src=\"x"), n)); }},
        {"srcset attributes", [](qsizetype n) { htmlHasRemoteImages(repeatText(QStringLiteral(" srcset='a 1x,b"), n)); }},
        {"background attributes", [](qsizetype n) { htmlHasRemoteImages(repeatText(QStringLiteral(" background=\"http://x"), n)); }},
        {"href values unclosed", [](qsizetype n) { extractDisplayUrls(repeatText(QStringLiteral("href=\"x "), n), QString()); }},
        {"links for display", [](qsizetype n) { extractDisplayUrls(repeatText(QStringLiteral("http://a/"), n), QString()); }},
        // Address lists and headers
        {"angle brackets opened", [](qsizetype n) { parseAddressList(repeatText(QStringLiteral("a<"), n)); }},
        {"angle brackets then close", [](qsizetype n) { parseAddressList(repeatText(QStringLiteral("a<"), n) + QStringLiteral(">x>")); }},
        {"quotes", [](qsizetype n) { parseAddressList(repeatText(QStringLiteral("\"a"), n)); }},
        {"many addresses", [](qsizetype n) { parseAddressList(repeatText(QStringLiteral("Ann <a@b>, "), n)); }},
        {"encoded word starts", [](qsizetype n) { decodeEncodedWords(repeatText(QStringLiteral("=?a"), n)); }},
        {"encoded words unclosed", [](qsizetype n) { decodeEncodedWords(repeatText(QStringLiteral("=?u?Q?a"), n)); }},
        {"many encoded words", [](qsizetype n) { decodeEncodedWords(repeatText(QStringLiteral("=?utf-8?Q?caf=C3=A9?= "), n)); }},
        {"date digits", [](qsizetype n) { mime_detail::parseDate(repeatText(QStringLiteral("1 "), n)); }},
        {"parameter values", [](qsizetype n) { mime_detail::parameter(repeatText(QStringLiteral("name=\"a "), n), QStringLiteral("name")); }},
        // Large-attachment notes
        {"line breaks only", [](qsizetype n) { stripLargeAttachmentNoise(repeatText(QStringLiteral("\n"), n)); }},
        {"download block lines", [](qsizetype n) {
             // The two heading lines occur once and only the list lines repeat, each with two
             // addresses, so the work per line is what grows with n.
             stripLargeAttachmentNoise(QStringLiteral("---\nLarge files are available as secure downloads\n") +
                                       repeatText(QStringLiteral("- a: http://x: http://y\n"), n));
         }},
        {"download addresses on one line", [](qsizetype n) { stripLargeAttachmentNoise(repeatText(QStringLiteral("http://a/d"), n)); }},
        {"marker starts", [](qsizetype n) {
             // No "-->" ever follows, so each marker start leaves a search for the end with
             // nothing to find. Both functions run on the same text and share one time budget.
             const QString text = repeatText(QStringLiteral("<!--quorvel-large-attachment token=\"a"), n);
             extractLargeAttachmentMarkers({}, text);
             stripLargeAttachmentNoise(text);
         }},
        // Whole messages
        {"deep multipart nesting", [](qsizetype n) {
             // Comparing the leaf shows that the parser really went down to the last level instead
             // of giving up early and looking fast. On a mismatch QCOMPARE leaves only this
             // lambda; the failure stays recorded and the caller still checks the time.
             const ParsedMessage parsed = parseMessage(nestedMultiparts(n));
             QCOMPARE(parsed.text, QStringLiteral("innermost"));
         }},
        {"many empty parts", [](qsizetype n) {
             // Each six bytes open a new part, which makes 174762 delimiter lines at 1 MB, and no
             // closing delimiter follows.
             parseMessage("Content-Type: multipart/mixed; boundary=b\n\n" + repeatBytes("--b\nx\n", n));
         }},
        {"delimiter-like lines", [](qsizetype n) {
             // The "--c" lines begin like a delimiter but carry another boundary, so all of them
             // are content of a single part and each has to be examined and rejected.
             parseMessage("Content-Type: multipart/mixed; boundary=b\n\n--b\n\n" + repeatBytes("--c\n", n) + "--b--\n");
         }},
        {"headers without body", [](qsizetype n) { parseMessage(repeatBytes("a: b\n", n)); }},
        {"one folded header", [](qsizetype n) { parseMessage("Subject: a" + repeatBytes("\n =?utf-8?B?YQ==?=", n) + "\n\n"); }},
        {"carriage returns", [](qsizetype n) { parseMessage(repeatBytes("\r", n)); }},
        {"quoted-printable equals signs", [](qsizetype n) {
             // Every sign is followed by another sign or by the end, so no escape can ever be
             // completed.
             parseMessage("Content-Transfer-Encoding: quoted-printable\n\n" + repeatBytes("=", n));
         }},
        {"base64 with junk", [](qsizetype n) {
             // "QUJD" is ABC in base64, while the asterisk, the 0xFF byte and the line feed lie
             // outside the alphabet: three of every seven bytes have to be skipped.
             parseMessage("Content-Transfer-Encoding: base64\n\n" + repeatBytes("QUJD*\xff\n", n));
         }},
        {"malformed utf-8", [](qsizetype n) { parseMessage("Subject: x\n\n" + repeatBytes("\xe2\x82\xf0", n)); }},
        {"many references", [](qsizetype n) { parseMessage("References: " + repeatBytes("<a@x>", n) + "\n\n"); }},
    };
    return all;
}

} // namespace

// Qt Test calls the slot ending in _data first and then runs its partner once per row. The class
// has no fields, so rows do not influence each other.
class TestMimeHostile : public QObject {
    Q_OBJECT

private slots:
    void finishesInTime_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qsizetype>("size");
        for (size_t i = 0; i < cases().size(); ++i) {
            // The loop variable is qsizetype so that the streamed product has exactly the column's
            // type; Qt Test checks this, which is also why the index is cast to int. From 1 to 5
            // MB linear work grows about 5 times, quadratic work about 25 times.
            for (const qsizetype mb : {1, 5}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 MB").arg(QLatin1String(cases()[i].name)).arg(mb)))
                    << int(i) << mb * 1024 * 1024;
            }
        }
    }

    void finishesInTime()
    {
        QFETCH(int, index);
        QFETCH(qsizetype, size);
        QElapsedTimer timer;
        // Building the input happens inside run, so it counts towards the budget too.
        timer.start();
        cases()[size_t(index)].run(size);
        const qint64 elapsed = timer.elapsed();
        qInfo("%lld ms", elapsed);
        // The check comes after run has returned, so a slow case is reported but not cut short by
        // it.
        QVERIFY2(elapsed < kBudgetMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    }

    // A body of one 25 MB line, in every transfer encoding.
    void parsesOneLongLine_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("7bit") << QByteArray("7bit");
        QTest::newRow("base64") << QByteArray("base64");
        QTest::newRow("quoted-printable") << QByteArray("quoted-printable");
    }

    void parsesOneLongLine()
    {
        QFETCH(QByteArray, encoding);
        const qsizetype size = 25 * 1024 * 1024;
        // The timer starts only after this is built. The line break before the closing delimiter
        // belongs to the delimiter, so the part's body is exactly size bytes long.
        const QByteArray message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                   "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: " +
                                   encoding + "\r\n\r\n" + QByteArray(size, 'A') + "\r\n--b--\r\n";
        QElapsedTimer timer;
        timer.start();
        const ParsedMessage parsed = parseMessage(message);
        qInfo("%lld ms", timer.elapsed());
        QCOMPARE(parsed.attachments.size(), 1);
        // Four base64 characters give three bytes, so 26214400 become 19660800; the size divides
        // by four and needs no padding. In the other two encodings an A stands for itself and the
        // length stays.
        QCOMPARE(parsed.attachments[0].data.size(), encoding == "base64" ? size / 4 * 3 : size);
        QVERIFY(timer.elapsed() < kBudgetMs);
    }
};

QTEST_GUILESS_MAIN(TestMimeHostile)
#include "test_mime_hostile.moc"

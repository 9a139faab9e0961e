// HTML as readable text, the links the message screen offers, and whether an HTML body loads remote images.

#include "quorvel/mail_format/html_text.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QTest>

using namespace quorvel;

// Qt Test runs the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row and reads the columns through QFETCH. Column names
// in both must therefore agree.
class TestHtmlText : public QObject {
    Q_OBJECT

private slots:
    void toText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("two paragraphs") << QStringLiteral("<p>One</p><p>Two</p>") << QStringLiteral("One\nTwo");
        QTest::newRow("link label equal to address") << QStringLiteral("<a href=\"https://x.test/\">https://x.test/</a>")
                                                     << QStringLiteral("https://x.test/");
        QTest::newRow("link with label keeps the bracketed address")
            << QStringLiteral("<p>See <a href='https://x.test/a'>the <b>page</b></a>.</p>") << QStringLiteral("See the page <https://x.test/a>.");
        QTest::newRow("link without label") << QStringLiteral("<a href=https://x.test/b></a>") << QStringLiteral("https://x.test/b");
        QTest::newRow("link with empty address") << QStringLiteral("<a href=\"\">label</a>") << QStringLiteral("label");
        // Decoding happens once outside labels: "&amp;" becomes "&", and the "&lt;" this creates
        // must not turn into "<".
        QTest::newRow("escaped reference stays undecoded") << QStringLiteral("&amp;lt;") << QStringLiteral("&lt;");
        QTest::newRow("hexadecimal euro") << QStringLiteral("&#x20AC; &#8364;") << QStringLiteral("€ €");
        QTest::newRow("unknown name stays") << QStringLiteral("&bogus; &Eacute;&odblac;") << QStringLiteral("&bogus; Éő");
        // Hexadecimal 110000 and decimal 1114112 are the same value, the first one past the last
        // Unicode code point. The third number is far beyond 32 bits, so a parser that wrapped
        // around could produce some valid character instead.
        QTest::newRow("beyond unicode is a replacement") << QStringLiteral("&#x110000; &#1114112; &#x99999999999999999; &#x1F600;")
                                                         << QStringLiteral("\uFFFD \uFFFD \uFFFD \U0001F600");
        // 56320 is 0xDC00. The last two references would form one emoji if they were joined as
        // UTF-16 units, but each is judged alone and gives its own replacement.
        QTest::newRow("surrogates are replacements") << QStringLiteral("&#xD800;&#56320;&#xdfff;|&#xD83D;&#xDE00;")
                                                     << QStringLiteral("\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD");
        QTest::newRow("zero is a replacement") << QStringLiteral("a&#0;b&#x0000;c") << QStringLiteral("a\uFFFDb\uFFFDc");
        QTest::newRow("decimal with hex letters stays") << QStringLiteral("&#12a;") << QStringLiteral("&#12a;");
        // Both the closing tag of the first item and the opening tag of the second start a new
        // line, hence the empty line between them.
        QTest::newRow("list of two items") << QStringLiteral("<ul><li>one</li><li>two</li></ul>") << QStringLiteral("- one\n\n- two");
        // Four breaks leave three empty lines between the letters, of which one is kept.
        QTest::newRow("empty lines collapse") << QStringLiteral("  a<br><br><br><br>b<br/>  ") << QStringLiteral("a\n\nb");
        QTest::newRow("broken link joined") << QStringLiteral("https://x.test/very/long\npath?x=1 next")
                                            << QStringLiteral("https://x.test/very/longpath?x=1 next");
        QTest::newRow("blocks removed") << QStringLiteral("<head><title>t</title></head><style>p{}</style><script>x()</script>Body")
                                        << QStringLiteral("Body");
        // No-break spaces, whether written as a reference or directly, become plain spaces before
        // runs are reduced to one.
        QTest::newRow("spaces and no-break spaces") << QStringLiteral("a&nbsp;&nbsp; \t b\u00a0c") << QStringLiteral("a b c");
        QTest::newRow("label references decode twice") << QStringLiteral("<a href=u>&amp;amp;</a>") << QStringLiteral("& <u>");
    }

    void toText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(htmlToText(html), text);
    }

    // literalHtmlToText uses these two characters as its own markers and would turn them into
    // angle brackets, so this input can only be checked against a fixed result.
    void privateUseTextIsNotTakenForBrackets()
    {
        const QString html = QStringLiteral("\uE000x\uE001 <a href=u>l</a>");
        QCOMPARE(htmlToText(html), QStringLiteral("\uE000x\uE001 l <u>"));
    }

    // Addresses from the text come first, then those found only in the HTML. The address present
    // in both is listed once, the relative link is dropped and the mailto link is kept.
    void displayUrls()
    {
        const QString html = QStringLiteral("<a href=\"https://both.test/\">x</a> https://html.test/only "
                                            "<a href='/relative'>r</a> <a href=mailto:a@b.test>m</a>");
        const QString text = QStringLiteral("see https://both.test/ and http://text.test/a");
        QCOMPARE(extractDisplayUrls(html, text),
                 (QStringList{QStringLiteral("https://both.test/"), QStringLiteral("http://text.test/a"),
                              QStringLiteral("https://html.test/only"), QStringLiteral("mailto:a@b.test")}));
    }

    void remoteImages_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("remote");
        QTest::newRow("cid source") << QStringLiteral("<img src=\"cid:logo\">") << false;
        QTest::newRow("scheme-relative source") << QStringLiteral("<img src='//cdn.test/a.png'>") << true;
        // The first candidate is relative, so stopping after it would miss the remote one.
        QTest::newRow("srcset second candidate") << QStringLiteral("<img srcset=\"a.png 1x, https://cdn.test/b.png 2x\">") << true;
        QTest::newRow("style url") << QStringLiteral("<div style=\"background: url( http://cdn.test/bg.png )\">") << true;
        QTest::newRow("quoted style url") << QStringLiteral("<div style='x: url(\"https://cdn.test/bg.png\")'>") << true;
        QTest::newRow("background attribute") << QStringLiteral("<td background=\"https://cdn.test/t.png\">") << true;
        QTest::newRow("video poster") << QStringLiteral("<video poster=\"HTTP://cdn.test/p.jpg\">") << true;
        QTest::newRow("data and relative") << QStringLiteral("<img src=\"data:image/png;base64,AA\"><img src=\"a.png\">") << false;
        QTest::newRow("nothing") << QStringLiteral("<p>hello</p>") << false;
    }

    void remoteImages()
    {
        QFETCH(QString, html);
        QFETCH(bool, remote);
        QCOMPARE(htmlHasRemoteImages(html), remote);
    }

    // A lone surrogate made Qt's regular expressions match nothing in the whole text: lines, links and image checks
    // were lost. Every reader takes it as U+FFFD, wherever it stands.
    void readersTakeLoneSurrogatesAsReplacements_data()
    {
        // The first three rows hold the surrogate units themselves. The last two are plain ASCII
        // references, which name a surrogate only once they are decoded.
        QTest::addColumn<QString>("lone");
        QTest::newRow("high") << QString(QChar(0xD800));
        QTest::newRow("low") << QString(QChar(0xDC00));
        // A low surrogate followed by a high one is not a valid pair, so both units stand alone.
        QTest::newRow("reversed pair") << QString(QChar(0xDE00)) + QChar(0xD83D);
        QTest::newRow("reference to high") << QStringLiteral("&#xD800;");
        QTest::newRow("reference to low") << QStringLiteral("&#56320;");
    }

    void readersTakeLoneSurrogatesAsReplacements()
    {
        QFETCH(QString, lone);
        // Looks only for the four surrogate values used in the rows above; a new row with another
        // value needs a check here as well.
        const auto clean = [](const QString &text) {
            return !text.contains(QChar(0xD800)) && !text.contains(QChar(0xDC00)) && !text.contains(QChar(0xDE00)) &&
                   !text.contains(QChar(0xD83D));
        };
        // arg fills both places marked %1, so the surrogate stands in the link label and in the
        // image address.
        const QString html = QStringLiteral("<a href=\"http://x/\">a%1</a><p>one</p><p>two<br>three</p>"
                                            "<img src=\"https://img.test/%1.png\">")
                                 .arg(lone);
        const QString text = htmlToText(html);
        QVERIFY(clean(text));
        QCOMPARE(text.split(QLatin1Char('\n')).size(), 3);
        // The start and the end are checked separately because the number of replacement
        // characters differs: the reversed pair gives two, the other rows one.
        QVERIFY(text.startsWith(QStringLiteral("a\uFFFD")));
        QVERIFY(text.endsWith(QStringLiteral(" <http://x/>one\ntwo\nthree")));
        // value(0) gives an empty string when no link was found, so the comparison fails normally
        // where an index into an empty list would not be valid.
        QCOMPARE(extractDisplayUrls(html, text).value(0), QStringLiteral("http://x/"));
        QVERIFY(htmlHasRemoteImages(html));
        QVERIFY(isRemoteImageUrl(QStringLiteral("https://img.test/") + lone));

        // The encoded word after the surrogate must still be decoded.
        const QString subject = decodeEncodedWords(lone + QStringLiteral(" =?utf-8?Q?caf=C3=A9?="));
        QVERIFY(clean(subject));
        QVERIFY(subject.endsWith(QStringLiteral(" café")));
        const QList<MailAddress> addresses = parseAddressList(QStringLiteral("Ann%1 <a@x>, b@x").arg(lone));
        QCOMPARE(addresses.size(), 2);
        QCOMPARE(addresses[0].address, QStringLiteral("a@x"));
        QVERIFY(clean(addresses[0].name));
    }

    void issueExampleKeepsItsLinesAndLink()
    {
        const QString html = QStringLiteral("<a href=\"http://x/\">a&#xD800;</a><p>one</p><p>two<br>three</p>");
        const QString text = htmlToText(html);
        // "one" follows the link on the same line because an opening paragraph tag adds no break;
        // only closing ones do.
        QCOMPARE(text, QStringLiteral("a\uFFFD <http://x/>one\ntwo\nthree"));
        QCOMPARE(extractDisplayUrls(html, text), QStringList{QStringLiteral("http://x/")});
    }

    // Blank addresses, fragments and other schemes are not remote. Surrounding spaces and letter
    // case are ignored, and "http:" counts even without the slashes.
    void remoteImageAddresses()
    {
        QVERIFY(!isRemoteImageUrl(QStringLiteral("  ")));
        QVERIFY(!isRemoteImageUrl(QStringLiteral("#top")));
        QVERIFY(!isRemoteImageUrl(QStringLiteral("BLOB:x")));
        QVERIFY(!isRemoteImageUrl(QStringLiteral("ftp://x")));
        QVERIFY(isRemoteImageUrl(QStringLiteral(" https://x")));
        QVERIFY(isRemoteImageUrl(QStringLiteral("http:x")));
        QVERIFY(isRemoteImageUrl(QStringLiteral("//x")));
    }
};

QTEST_GUILESS_MAIN(TestHtmlText)
#include "test_html_text.moc"

// Reading received messages: header blocks, address lists, encoded words, dates, character sets, multipart walks,
// transfer encodings, and the mends where the literal rules would lose mail (headerless parts, raw 8-bit text in
// quoted-printable bodies, references written without spaces).

#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QFile>
#include <QTest>

using namespace quorvel;
using namespace quorvel::mime_detail;

namespace {

// Returns the file's raw bytes. It is opened without text mode, so line ends arrive as stored,
// which matters where a test expects "\r\n" in the result. With the environment variable unset the
// path starts at "/mime/".
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("QUORVEL_TEST_DATA") + QStringLiteral("/mime/") + name);
    // qFatal ends the whole program, so a wrong data directory cannot pass for a parser that
    // returned nothing.
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Out-of-range values give an invalid QDateTime, which the dates test reads as "no result
// expected", so a mistyped row would change its meaning rather than fail to build.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

// Each slot builds its own input and shares no state with the others. Some go through parseMessage
// as a whole, others call a single helper such as splitMultipart or decodeBody, which narrows down
// where a failure comes from.
class TestMimeParser : public QObject {
    Q_OBJECT

private slots:
    // The input stops inside the last header line, with neither a line end nor a blank line.
    // Comparing with QString() accepts any empty string, null or not.
    void headersWithoutBlankLineGiveNoBody()
    {
        const ParsedMessage parsed = parseMessage("Subject: hello\r\nFrom: a@b");
        QCOMPARE(parsed.subject, QStringLiteral("hello"));
        QCOMPARE(parsed.text, QString());
        QVERIFY(parsed.attachments.isEmpty());
    }

    // Only the header separators differ. The body ends in a bare line feed both times, because
    // line ends in the body are kept and would otherwise make the two results unequal.
    void bothSeparatorsParseTheSame()
    {
        const ParsedMessage lf = parseMessage("Subject: s\nFrom: a@b\n\nbody\n");
        const ParsedMessage crlf = parseMessage("Subject: s\r\nFrom: a@b\r\n\r\nbody\n");
        QCOMPARE(lf, crlf);
        QCOMPARE(lf.text, QStringLiteral("body\n"));
    }

    // Names are stored in lower case, so both spellings share one entry, and the folded line joins
    // its value with a single space. The line with an empty name and the line without a colon are
    // dropped. The size counts names, not values, hence 1.
    void repeatedFieldsKeepEveryValue()
    {
        const ParsedMessage parsed = parseMessage("Received: one\nRECEIVED: two\n folded\n: no name\nnocolon\n\n");
        QCOMPARE(parsed.headers.value(QStringLiteral("received")), (QStringList{QStringLiteral("one"), QStringLiteral("two folded")}));
        QCOMPARE(parsed.headers.size(), 1);
    }

    void subjects_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("subject");
        // The blank in the result comes from inside the second word, whose base64 decodes to "
        // crème"; the fold between the two words contributes nothing.
        QTest::newRow("two encoded words across a fold join without space")
            << QByteArray("=?utf-8?Q?Caf=C3=A9?=\r\n =?utf-8?B?IGNyw6htZQ==?=") << QStringLiteral("Café crème");
        QTest::newRow("text before an encoded word stays") << QByteArray("Re: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=")
                                                          << QStringLiteral("Re: Grüße");
        // Byte E9 is é in ISO-8859-1. The lower-case q shows that the encoding letter is accepted
        // in either case.
        QTest::newRow("underscore is a space in Q") << QByteArray("=?ISO-8859-1?q?a_b=E9?=") << QStringLiteral("a bé");
        // White space is dropped only where nothing else stands between two words. Here the x
        // keeps both of its blanks.
        QTest::newRow("text between words that is not blank stays")
            << QByteArray("=?utf-8?Q?a?= x =?utf-8?Q?b?=") << QStringLiteral("a x b");
        // X is neither Q nor B, so the whole word is passed through undecoded.
        QTest::newRow("malformed word stays literal") << QByteArray("=?utf-8?X?abc?=") << QStringLiteral("=?utf-8?X?abc?=");
        QTest::newRow("plain") << QByteArray("  hello  world ") << QStringLiteral("hello  world");
    }

    // The header goes through a complete message, so unfolding, decoding and trimming are tested
    // together and in the order the parser applies them.
    void subjects()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, subject);
        QCOMPARE(parseMessage("Subject: " + header + "\r\n\r\n").subject, subject);
    }

    // The first plain part fills text and the HTML part fills html. With text already taken, the
    // later plain part is kept as an attachment instead of being appended or lost.
    void alternativeGivesBothTextsAndSecondPlainIsAttachment()
    {
        const ParsedMessage parsed = parseMessage(fixture(QStringLiteral("alternative-with-second-plain.eml")));
        QCOMPARE(parsed.text, QStringLiteral("plain body"));
        QCOMPARE(parsed.html, QStringLiteral("<p>html body</p>"));
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, QStringLiteral("attachment-1.plain"));
        QCOMPARE(parsed.attachments[0].contentType, QStringLiteral("text/plain"));
        QCOMPARE(parsed.attachments[0].data, QByteArray("second plain"));
    }

    void guessedNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        // The extension is the subtype with everything but letters and digits removed, so
        // "svg+xml" becomes "svgxml". The number is the count of earlier attachments plus one: 0
        // gives 1.
        QTest::newRow("svg") << QStringLiteral("image/svg+xml") << 0 << QStringLiteral("attachment-1.svgxml");
        // Without a usable subtype the extension falls back to "bin"; a count of 2 gives number 3.
        QTest::newRow("no slash") << QStringLiteral("application") << 2 << QStringLiteral("attachment-3.bin");
        QTest::newRow("empty subtype") << QStringLiteral("x/") << 0 << QStringLiteral("attachment-1.bin");
        // Splitting at the slashes gives "a", "b-c" and "d"; the second piece loses its hyphen and
        // the third is ignored.
        QTest::newRow("two slashes take the second piece") << QStringLiteral("a/b-c/d") << 0 << QStringLiteral("attachment-1.bc");
    }

    void guessedNames()
    {
        QFETCH(QString, type);
        QFETCH(int, count);
        QFETCH(QString, name);
        QCOMPARE(guessFilename(type, count), name);
    }

    void inlineImageKeepsContentIdAndNames()
    {
        const ParsedMessage parsed = parseMessage(fixture(QStringLiteral("inline-image-and-named-files.eml")));
        QCOMPARE(parsed.text, QStringLiteral("see picture"));
        QCOMPARE(parsed.attachments.size(), 3);
        QCOMPARE(parsed.attachments[0].contentId, QStringLiteral("logo@x"));
        // No name was found for the image, so it gets the one guessFilename builds from image/png
        // and a count of 0.
        QCOMPARE(parsed.attachments[0].filename, QStringLiteral("attachment-1.png"));
        QCOMPARE(parsed.attachments[0].data, QByteArray("PNG"));
        QCOMPARE(parsed.attachments[1].filename, QStringLiteral("Résumé.pdf")); // encoded word in filename=
        QCOMPARE(parsed.attachments[2].filename, QStringLiteral("notes.txt"));  // name= when filename= is empty
        // A part with a file name is listed as an attachment even though its type is text/plain;
        // the message text stays "see picture".
        QCOMPARE(parsed.attachments[2].contentType, QStringLiteral("text/plain"));
    }

    void charsets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("text");
        // The charset is read as Latin-1, where each byte becomes the code point of the same
        // number, so 0x80 gives U+0080 and not the euro sign that windows-1252 assigns to it.
        QTest::newRow("windows-1252 0x80 is the C1 control") << QByteArray("\x80") << QStringLiteral("windows-1252") << QString(QChar(0x80));
        // Quotes around the charset name are removed and its case is ignored before the lookup.
        QTest::newRow("quoted latin1 name") << QByteArray("caf\xe9") << QStringLiteral("\"Latin1\"") << QStringLiteral("café");
        QTest::newRow("ascii replaces high bytes") << QByteArray("a\xe9") << QStringLiteral("us-ascii") << QStringLiteral("a\uFFFD");
        QTest::newRow("unknown charset is utf-8") << QByteArray("\xc3\xa9") << QStringLiteral("koi8-r") << QStringLiteral("é");
        // E2 82 is a valid start of a three-byte character, so the two bytes together give one
        // replacement, and the A that breaks the sequence is kept. The literal is split in two
        // because A is a hex digit and would otherwise be read as part of the escape.
        QTest::newRow("truncated sequence is one replacement") << QByteArray("\xe2\x82" "A") << QString() << QStringLiteral("\uFFFDA");
        // A0 may not follow ED in UTF-8, so ED fails alone, and the two remaining bytes, which
        // cannot start a character, fail one by one.
        QTest::newRow("surrogate bytes are three replacements") << QByteArray("\xed\xa0\x80") << QString()
                                                                << QStringLiteral("\uFFFD\uFFFD\uFFFD");
        // C0 can never start a valid character, so it and the stray continuation byte are replaced
        // separately.
        QTest::newRow("overlong is two replacements") << QByteArray("\xc0\x80") << QString() << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("byte order mark stays") << QByteArray("\xef\xbb\xbfx") << QString() << QStringLiteral("\uFEFFx");
        QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80") << QString() << QStringLiteral("\U0001F600");
    }

    void charsets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, charset);
        QFETCH(QString, text);
        QCOMPARE(decodeText(bytes, charset), text);
    }

    void addressLists_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QList<MailAddress>>("addresses");
        // A comma inside quotes does not separate addresses, and the surrounding quotes are not
        // part of the name.
        QTest::newRow("quoted name with comma stays one") << QStringLiteral("\"Doe, John\" <j@x>, b@y")
                                                         << QList<MailAddress>{{QStringLiteral("Doe, John"), QStringLiteral("j@x")},
                                                                               {QString(), QStringLiteral("b@y")}};
        QTest::newRow("trailing comma gives no empty address") << QStringLiteral("a@x, ")
                                                               << QList<MailAddress>{{QString(), QStringLiteral("a@x")}};
        QTest::newRow("encoded name") << QStringLiteral("=?utf-8?Q?J=C3=B6rg?= <j@x>")
                                      << QList<MailAddress>{{QStringLiteral("Jörg"), QStringLiteral("j@x")}};
        // Only the outer quotes are removed. The header reads "a \"b\"" and the backslashes remain
        // in the name.
        QTest::newRow("escaped quote stays as written") << QStringLiteral("\"a \\\"b\\\"\" <q@x>")
                                                        << QList<MailAddress>{{QStringLiteral("a \\\"b\\\""), QStringLiteral("q@x")}};
        // The address starts at the last opening bracket, so the earlier one stays in the name.
        QTest::newRow("angle brackets inside a name") << QStringLiteral("a<b <c@x>")
                                                      << QList<MailAddress>{{QStringLiteral("a<b"), QStringLiteral("c@x")}};
        // An item that does not end in a closing bracket is not split into name and address; it is
        // kept whole as the address.
        QTest::newRow("text after the brackets makes a bare address") << QStringLiteral("<a@x> b")
                                                                      << QList<MailAddress>{{QString(), QStringLiteral("<a@x> b")}};
        QTest::newRow("folded") << QStringLiteral("Ann\r\n <a@x>") << QList<MailAddress>{{QStringLiteral("Ann"), QStringLiteral("a@x")}};
        QTest::newRow("empty") << QString() << QList<MailAddress>{};
    }

    void addressLists()
    {
        QFETCH(QString, header);
        QFETCH(QList<MailAddress>, addresses);
        QCOMPARE(parseAddressList(header), addresses);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("zone plus one hour") << QStringLiteral("Tue, 4 Mar 2025 09:41:00 +0100") << utc(2025, 3, 4, 8, 41);
        QTest::newRow("named zone is UTC") << QStringLiteral("Tue, 4 Mar 2025 09:41:00 GMT") << utc(2025, 3, 4, 9, 41);
        // A negative offset is added to reach UTC: 23:30 plus 2:30 is 02:00 on the next day. The
        // row also covers a missing weekday and a month in capitals.
        QTest::newRow("minus zone and no seconds") << QStringLiteral("04 MAR 2025 23:30 -0230") << utc(2025, 3, 5, 2, 0);
        QTest::newRow("iso fallback") << QStringLiteral("2025-03-04T09:41:00Z") << utc(2025, 3, 4, 9, 41);
        // February 2025 has 28 days, so day 31 counts three days on, to 3 March.
        QTest::newRow("day past the month's end rolls over") << QStringLiteral("31 Feb 2025 10:00:00 +0000") << utc(2025, 3, 3, 10, 0);
        // An invalid QDateTime in this column means that parseDate must return no value.
        QTest::newRow("unknown month") << QStringLiteral("4 Foo 2025 09:41:00") << QDateTime();
        QTest::newRow("unreadable") << QStringLiteral("yesterday") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }

    void dates()
    {
        QFETCH(QString, header);
        QFETCH(QDateTime, date);
        const std::optional<QDateTime> parsed = parseDate(header);
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed) {
            QCOMPARE(parsed->toUTC(), date);
            // The comparison in UTC holds in whatever time zone the test machine uses, but it
            // cannot show how the value is expressed, so the local time form is checked
            // separately.
            QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        }
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("escaped equals") << QByteArray("a=3Db") << QByteArray("a=b");
        // An equals sign right before a line end is removed together with that line end, for both
        // "\r\n" and "\n".
        QTest::newRow("soft break joins lines") << QByteArray("ab=\r\ncd=\nef") << QByteArray("abcdef");
        // ZZ are not hex digits and "=4" ends one digit short, so both stay as written instead of
        // being dropped.
        QTest::newRow("invalid escape stays") << QByteArray("=ZZ=4") << QByteArray("=ZZ=4");
        QTest::newRow("raw 8-bit text survives") << QByteArray("caf\xc3\xa9 =C3=A9") << QByteArray("caf\xc3\xa9 \xc3\xa9");
        // Removing the soft break first turns "=4=\n1" into "=41", which is A. Reading escapes
        // first would find "=4=" and leave it as text.
        QTest::newRow("soft break removed before escapes are read") << QByteArray("=4=\n1") << QByteArray("A");
    }

    void quotedPrintable()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, decoded);
        // The blanks and mixed case in the encoding name are deliberate input: decodeBody has to
        // ignore both.
        QCOMPARE(decodeBody(encoded, QStringLiteral(" Quoted-Printable ")), decoded);
    }

    void quotedPrintableInHeadersWorksOnCodeUnits()
    {
        // With true as second argument a soft break is left alone; the default removes it, as the
        // next check shows.
        QCOMPARE(quotedPrintableToBytes(QStringLiteral("a=\nb"), true), QByteArray("a=\nb"));
        QCOMPARE(quotedPrintableToBytes(QStringLiteral("a=\nb")), QByteArray("ab"));
        QCOMPARE(quotedPrintableToBytes(QStringLiteral("\u0141")), QByteArray("\x41")); // low eight bits of U+0141
    }

    void rawEightBitQuotedPrintableBody()
    {
        const ParsedMessage parsed = parseMessage(fixture(QStringLiteral("quoted-printable-raw-8bit.eml")));
        QCOMPARE(parsed.text, QStringLiteral("Grüße aus Köln, écrit = café\r\n"));
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("decoded");
        // Dropping the line break and the asterisk leaves the seven characters "aGVsbG8", which
        // one added "=" completes to "hello".
        QTest::newRow("lines and junk ignored") << QByteArray("aGVs\r\nbG8*") << QByteArray("hello");
        QTest::newRow("missing padding added") << QByteArray("aGk") << QByteArray("hi");
        // Data after padding makes the whole input fail; the result is empty and not the part
        // decoded so far.
        QTest::newRow("padding inside the data fails") << QByteArray("QQ==QQ==") << QByteArray();
        // The fifth character carries only six bits, less than a byte. The four before it would
        // give ABC, yet nothing is returned.
        QTest::newRow("one character left over fails") << QByteArray("QUJDR") << QByteArray();
        // Empty input and failed decoding give the same empty array, so a caller cannot tell them
        // apart by the result.
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void base64()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, decoded);
        QCOMPARE(decodeBody(encoded, QStringLiteral("BASE64")), decoded);
        QCOMPARE(base64ToBytes(QString::fromLatin1(encoded)), decoded);
    }

    void multipartPieces()
    {
        const QByteArray body = "pre\r\n--b\r\none\r\n--b\n\ntwo\n--b\r\nthree\r\n--b--\r\nafter";
        // The pieces are views into body, not copies, so body has to outlive them. Text before the
        // first delimiter and after the closing one is not returned.
        const QList<QByteArrayView> pieces = splitMultipart(body, QStringLiteral("b"));
        QCOMPARE(pieces.size(), 3);
        QCOMPARE(pieces[0].toByteArray(), QByteArray("one"));
        // The line end before a delimiter belongs to the delimiter, while the one after the
        // delimiter line is content. The second delimiter ends with its first line feed, so the
        // next one opens this piece.
        QCOMPARE(pieces[1].toByteArray(), QByteArray("\ntwo"));
        QCOMPARE(pieces[2].toByteArray(), QByteArray("three"));
        // A piece is returned only once a later delimiter ends it, so a single opening delimiter
        // yields nothing.
        QVERIFY(splitMultipart("--b\r\nonly one", QStringLiteral("b")).isEmpty());
    }

    // A delimiter line is "--" + boundary, an optional "--", then only blanks up to the line end or the body's end.
    void delimiterLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("pieces");
        // The zero after "--b1" is neither a blank, a line end nor the closing dashes, so the b10
        // lines remain content of the one piece.
        QTest::newRow("longer boundary with this one as prefix")
            << QByteArray("--b1\r\nA\r\n--b10\r\nB\r\n--b10--\r\n--b1--\r\n") << QList<QByteArray>{"A\r\n--b10\r\nB\r\n--b10--"};
        QTest::newRow("padding after delimiter")
            << QByteArray("--b1 \t\r\nA\r\n--b1\t \nB\r\n--b1--\r\n") << QList<QByteArray>{"A", "B"};
        QTest::newRow("close delimiter with padding")
            << QByteArray("--b1\r\nA\r\n--b1--  \r\nepilogue\r\n") << QList<QByteArray>{"A"};
        QTest::newRow("close delimiter with padding at body end")
            << QByteArray("--b1\nA\n--b1-- \t") << QList<QByteArray>{"A"};
        // The last delimiter has no closing dashes and no line end, but it still ends the piece
        // before it.
        QTest::newRow("delimiter at body end") << QByteArray("--b1\nA\n--b1") << QList<QByteArray>{"A"};
        QTest::newRow("text after padding") << QByteArray("--b1\nA\n--b1 x\nB\n--b1--\n") << QList<QByteArray>{"A\n--b1 x\nB"};
        QTest::newRow("text after dashes") << QByteArray("--b1\nA\n--b1--x\nB\n--b1--\n") << QList<QByteArray>{"A\n--b1--x\nB"};
        QTest::newRow("not at line start") << QByteArray("--b1\nA --b1\nB\n--b1--\n") << QList<QByteArray>{"A --b1\nB"};
    }

    void delimiterLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, pieces);
        QList<QByteArray> got;
        // Copying the views into byte arrays lets them be compared with the expected list.
        for (const QByteArrayView piece : splitMultipart(body, QStringLiteral("b1"))) got.append(piece.toByteArray());
        QCOMPARE(got, pieces);
    }

    // An alternative with boundary "b10" inside a mixed part with boundary "b1": its lines must not split the outer one.
    void nestedBoundarySharingAPrefix()
    {
        // The outer delimiters carry a trailing blank as well, so prefix check and padding are
        // tested in one message. The inner parts fill text and html, and the PDF can only appear
        // if the outer split found its second delimiter.
        const ParsedMessage parsed = parseMessage(
            "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
            "--b1\r\nContent-Type: multipart/alternative; boundary=b10\r\n\r\n"
            "--b10\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
            "--b10\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
            "--b10--\r\n"
            "--b1 \r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n"
            "--b1-- \r\n");
        QCOMPARE(parsed.text, QStringLiteral("plain"));
        QCOMPARE(parsed.html, QStringLiteral("<p>html</p>"));
        QCOMPARE(parsed.attachments.size(), 1);
        QCOMPARE(parsed.attachments[0].filename, QStringLiteral("a.pdf"));
        QCOMPARE(parsed.attachments[0].data, QByteArray("%PDF"));
    }

    void headerlessPartKeepsItsBody()
    {
        // The part starts with the blank line that ends an empty header block, so everything after
        // it is body. Taking "Second: line" and the blank line below it for a header block would
        // lose the first line.
        const ParsedMessage parsed = parseMessage("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nfirst line\r\n"
                                                  "Second: line\r\n\r\nthird\r\n--b--\r\n");
        QCOMPARE(parsed.text, QStringLiteral("first line\r\nSecond: line\r\n\r\nthird"));
    }

    // Without a boundary there is nothing to split at, and the raw body is not offered as text
    // instead.
    void multipartWithoutBoundaryYieldsNothing()
    {
        const ParsedMessage parsed = parseMessage("Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n");
        QCOMPARE(parsed.text, QString());
        QVERIFY(parsed.attachments.isEmpty());
    }

    void emptyFirstPlainPartLetsTheNextBeText()
    {
        // The third line feed after the first Content-Type belongs to the next delimiter, so that
        // part's body is empty. Empty text leaves the place free, and the second plain part
        // becomes the text rather than an attachment.
        const ParsedMessage parsed = parseMessage("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n\n"
                                                  "--b\nContent-Type: text/plain\n\nsecond\n--b--\n");
        QCOMPARE(parsed.text, QStringLiteral("second"));
        QVERIFY(parsed.attachments.isEmpty());
    }

    // With no plain part, text is derived from the HTML: the paragraph end becomes a line break
    // and the entity is decoded, while html keeps the source unchanged.
    void htmlOnlyMessageGetsText()
    {
        const ParsedMessage parsed = parseMessage("Content-Type: text/html; charset=utf-8\r\n\r\n<p>One</p><p>Two &amp; three</p>");
        QCOMPARE(parsed.text, QStringLiteral("One\nTwo & three"));
        QCOMPARE(parsed.html, QStringLiteral("<p>One</p><p>Two &amp; three</p>"));
    }

    void identifiers()
    {
        // The references cover three ways of separating: brackets that touch, a folded line, and a
        // bare identifier without brackets. The order of the header is kept and brackets are
        // removed.
        const ParsedMessage parsed = parseMessage("Message-ID: <m@x>\r\nIn-Reply-To: <p@x>\r\n"
                                                  "References: <a@x><b@x>\r\n <c@x>  d@x\r\n\r\n");
        QCOMPARE(parsed.messageId, QStringLiteral("m@x"));
        QCOMPARE(parsed.inReplyTo, QStringLiteral("p@x"));
        QCOMPARE(parsed.references, (QStringList{QStringLiteral("a@x"), QStringLiteral("b@x"), QStringLiteral("c@x"), QStringLiteral("d@x")}));
    }

    void parameters()
    {
        // The name matches in any case, blanks around the equals sign are skipped and the quotes
        // are stripped.
        QCOMPARE(parameter(QStringLiteral("text/plain; CHARSET = \"utf-8\" ; x=1"), QStringLiteral("charset")), QStringLiteral("utf-8"));
        QCOMPARE(parameter(QStringLiteral("attachment; filename=a.txt;"), QStringLiteral("filename")), QStringLiteral("a.txt"));
        // The search for "name" also matches the end of "filename", so a lookup of name can return
        // the file name's value.
        QCOMPARE(parameter(QStringLiteral("a; filename=\"x\""), QStringLiteral("name")), QStringLiteral("x")); // not anchored
        // An empty quoted value and a missing parameter both compare equal to QString(), so
        // neither can be told from the other by its text.
        QCOMPARE(parameter(QStringLiteral("a; name=\"\""), QStringLiteral("name")), QString());
        QCOMPARE(parameter(QStringLiteral("a"), QStringLiteral("name")), QString());
    }
};

// The main function sets up a QCoreApplication without any GUI. The .moc include after it is
// needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestMimeParser)
#include "test_mime_parser.moc"

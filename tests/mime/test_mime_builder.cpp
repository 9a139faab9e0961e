// Writing outgoing mail and its large-attachment notes, the size budget, and the reply and forward texts. Every
// message the builder writes must parse back with the same addresses, subject, text and attachment bytes.

#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_detail.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_crypto/src/errors.h"

#include <QRegularExpression>
#include <QTest>

using namespace quorvel;
using namespace quorvel::mime_detail;

namespace {

// Chosen for the awkward cases: a display name containing a comma, names and text outside ASCII, a
// recipient without a name, a hidden recipient, and a body whose final newline must survive the
// round trip.
OutgoingMessage sample()
{
    OutgoingMessage m;
    m.from = {QStringLiteral("Ann Example"), QStringLiteral("ann@example.test")};
    m.to = {{QStringLiteral("Doe, John"), QStringLiteral("john@x.test")}, {QString(), QStringLiteral("b@x.test")}};
    m.cc = {{QStringLiteral("Zoë"), QStringLiteral("zoe@x.test")}};
    m.bcc = {{QString(), QStringLiteral("hidden@x.test")}};
    m.subject = QStringLiteral("Résumé for review");
    m.body = QStringLiteral("Hello,\nhere it is. Ünïcödé ✓\n");
    return m;
}

// Returns the header lines up to the first empty line. Tests pick them by index, so a header
// inserted further up shifts the expected positions after it.
QStringList headerLines(const QByteArray &message)
{
    return QString::fromUtf8(message.left(message.indexOf("\r\n\r\n"))).split(QStringLiteral("\r\n"));
}

// The content is a run of "x", so its size and its base64 form are predictable: three bytes give
// "eHh4".
OutgoingAttachment attachment(const QString &name, qsizetype size, const QString &type = QString())
{
    return {name, type, QByteArray(size, 'x')};
}

} // namespace

// Most checks either parse a built message back or compare exact header and body text. sample()
// returns a fresh message on each call, so a test may alter its copy without affecting the others.
class TestMimeBuilder : public QObject {
    Q_OBJECT

private slots:
    void roundTrip()
    {
        OutgoingMessage m = sample();
        // The length 10 is given explicitly because the data holds a zero byte, at which a length
        // taken from the literal would stop. The line ends inside it show that attachment bytes
        // are not normalised.
        m.attachments = {{QStringLiteral("photo ä.png"), QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10)},
                         {QStringLiteral("data.bin"), QString(), QByteArray(1000, '\x7f')}};
        const ParsedMessage parsed = parseMessage(buildMessage(m));
        QCOMPARE(parsed.from, QList<MailAddress>{m.from});
        QCOMPARE(parsed.to, m.to);
        QCOMPARE(parsed.cc, m.cc);
        QCOMPARE(parsed.subject, m.subject);
        QCOMPARE(parsed.text, m.body);
        QCOMPARE(parsed.attachments.size(), 2);
        QCOMPARE(parsed.attachments[0].filename, m.attachments[0].filename);
        QCOMPARE(parsed.attachments[0].contentType, QStringLiteral("image/png"));
        QCOMPARE(parsed.attachments[0].data, m.attachments[0].bytes);
        // The attachment was given no type, so the builder or the parser has to supply this
        // default.
        QCOMPARE(parsed.attachments[1].contentType, QStringLiteral("application/octet-stream"));
        QCOMPARE(parsed.attachments[1].data, m.attachments[1].bytes);
        // The sample sets neither an identifier nor a date, so both must have been added by
        // buildMessage.
        QVERIFY(!parsed.messageId.isEmpty());
        QVERIFY(parsed.date.has_value());
    }

    void singlePartWithoutAttachments()
    {
        const QByteArray message = buildMessage(sample());
        const QStringList lines = headerLines(message);
        // Index 0 is not checked here. The name is quoted even where it needs no quoting; in the
        // next line the quotes keep the comma in "Doe, John" from separating two recipients.
        QCOMPARE(lines[1], QStringLiteral("From: \"Ann Example\" <ann@example.test>"));
        QCOMPARE(lines[2], QStringLiteral("To: \"Doe, John\" <john@x.test>, b@x.test"));
        // A name outside ASCII becomes a base64 encoded word: the UTF-8 bytes 5A 6F C3 AB give
        // "Wm/Dqw==".
        QCOMPARE(lines[3], QStringLiteral("Cc: =?utf-8?B?Wm/Dqw==?= <zoe@x.test>"));
        QCOMPARE(lines[4], QStringLiteral("Subject: =?utf-8?B?UsOpc3Vtw6kgZm9yIHJldmlldw==?="));
        QVERIFY(lines[5].startsWith(QStringLiteral("Message-ID: <")));
        // mid(6) compares the whole remainder, so an unexpected extra header at the end fails too.
        QCOMPARE(lines.mid(6), (QStringList{QStringLiteral("MIME-Version: 1.0"),
                                            QStringLiteral("Content-Type: text/plain; charset=\"utf-8\""),
                                            QStringLiteral("Content-Transfer-Encoding: base64")}));
        // The hidden recipient must not appear in the written message, since everyone who receives
        // it could read it.
        QVERIFY(!message.contains("hidden@x.test"));
        // The message ends with exactly one line end, not with an empty line.
        QVERIFY(message.endsWith("\r\n") && !message.endsWith("\r\n\r\n"));
    }

    void attachmentsMakeMultipartWithTextFirst()
    {
        OutgoingMessage m = sample();
        m.attachments = {attachment(QStringLiteral("a.txt"), 3, QStringLiteral("text/plain"))};
        const QString message = QString::fromUtf8(buildMessage(m));
        // The boundary is random, so it is read from the message and then inserted into the
        // expected text. The two line ends in the pattern also show that Content-Type is the last
        // header.
        const QRegularExpressionMatch boundary =
            QRegularExpression(QStringLiteral("Content-Type: multipart/mixed; boundary=\"(=_Quorvel_[A-Za-z0-9]{1,12})\"\r\n\r\n"))
                .match(message);
        QVERIFY(boundary.hasMatch());
        const QString b = boundary.captured(1);
        // %1 is the boundary and %2 the encoded body. Comparing the end of the message fixes the
        // order of the parts, their headers and the closing delimiter in one step.
        const QString expected = QStringLiteral("--%1\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                                "%2\r\n--%1\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n"
                                                "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\neHh4\r\n--%1--\r\n")
                                     .arg(b, QString::fromLatin1(m.body.toUtf8().toBase64()));
        QVERIFY(message.endsWith(expected));
    }

    void emptyAttachmentStopsTheBuild()
    {
        OutgoingMessage m = sample();
        m.attachments = {{QStringLiteral("empty.txt"), QString(), QByteArray()}};
        try {
            // buildMessage must throw here; if it returns, the next line fails the test. The
            // message names the file so that the user can tell which attachment to replace.
            buildMessage(m);
            QFAIL("no error");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("Attachment \"empty.txt\" has no content. Remove it and attach the file again."));
        }
    }

    // References without a parent are not written at all. Once a parent is set it is also appended
    // to the chain, so r1 and r2 are followed by p.
    void replyHeaders()
    {
        OutgoingMessage m = sample();
        m.references = {QStringLiteral("r1@x"), QStringLiteral("r2@x")};
        QStringList lines = headerLines(buildMessage(m));
        QVERIFY(!lines.join('\n').contains(QStringLiteral("References")));
        QVERIFY(!lines.join('\n').contains(QStringLiteral("In-Reply-To")));
        m.inReplyTo = QStringLiteral("p@x");
        lines = headerLines(buildMessage(m));
        // The reply headers stand directly after Message-ID, which is at index 5.
        QCOMPARE(lines[6], QStringLiteral("In-Reply-To: <p@x>"));
        QCOMPARE(lines[7], QStringLiteral("References: <r1@x> <r2@x> <p@x>"));
        m.inReplyTo = QString();
        QVERIFY(!headerLines(buildMessage(m)).join('\n').contains(QStringLiteral("In-Reply-To")));
    }

    void largeAttachmentHeaderLines()
    {
        OutgoingMessage m = sample();
        m.largeAttachments = {{QStringLiteral("tok1"), QStringLiteral("big \"video\".mp4"), 30000000,
                               QStringLiteral("https://dl.test/d/tok1"), QStringLiteral("video/mp4")}};
        const QStringList lines = headerLines(buildMessage(m));
        // Double quotes inside the file name are dropped, not escaped, and the address is the one
        // value written without quotes after its key.
        QVERIFY(lines.contains(QStringLiteral("X-Quorvel-Large-Attachment: tok1; filename=\"big video.mp4\"; size=30000000; "
                                              "type=\"video/mp4\"; url=https://dl.test/d/tok1")));
    }

    void messageIds()
    {
        // The expected form is up to twelve letters or digits, a dot, lower-case letters or
        // digits, and a domain. The domain comes from the sender address; with no "@", or nothing
        // after it, the configured mail domain is used.
        const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{1,12}\\.[0-9a-z]+@(.*)$"));
        QCOMPARE(shape.match(randomMessageId(QStringLiteral("a@mail.test"))).captured(1), QStringLiteral("mail.test"));
        QCOMPARE(shape.match(randomMessageId(QStringLiteral("local"))).captured(1), QStringLiteral(QUORVEL_MAIL_DOMAIN));
        QCOMPARE(shape.match(randomMessageId(QStringLiteral("a@"))).captured(1), QStringLiteral(QUORVEL_MAIL_DOMAIN));
        QVERIFY(randomToken() != randomToken());
    }

    void headerValues()
    {
        QCOMPARE(encodeHeaderValue(QStringLiteral("Plain ASCII ~")), QStringLiteral("Plain ASCII ~"));
        QCOMPARE(encodeHeaderValue(QStringLiteral("é")), QStringLiteral("=?utf-8?B?w6k=?="));
        // A tab is ASCII but not printable, so it forces encoding just as an accented letter does.
        QCOMPARE(encodeHeaderValue(QStringLiteral("tab\there")), QStringLiteral("=?utf-8?B?dGFiCWhlcmU=?="));
        // Quotes inside a name are escaped with a backslash, unlike in the large-attachment
        // header, where they are dropped.
        QCOMPARE((MailAddress{QStringLiteral("Say \"hi\""), QStringLiteral("a@x")}).formatted(),
                 QStringLiteral("\"Say \\\"hi\\\"\" <a@x>"));
        QCOMPARE((MailAddress{QString(), QStringLiteral("a@x")}).formatted(), QStringLiteral("a@x"));
        // The date is written in UTC: 09:41:05 at an offset of 3600 seconds becomes 08:41:05.
        QCOMPARE(rfc822Date(QDateTime(QDate(2025, 3, 4), QTime(9, 41, 5), Qt::OffsetFromUTC, 3600)),
                 QStringLiteral("Tue, 04 Mar 2025 08:41:05 +0000"));
    }

    void base64Lines()
    {
        // Returns the body split at newlines. Elements keep their "\r", and the newline ending the
        // message adds an empty last element.
        const auto bodyLines = [](qsizetype bytes) {
            OutgoingMessage m = sample();
            m.body = QString(bytes, QLatin1Char('a'));
            const QByteArray message = buildMessage(m);
            return message.mid(message.indexOf("\r\n\r\n") + 4).split('\n');
        };
        // 57 bytes encode to 57 / 3 * 4 = 76 characters, exactly one full line. One byte more
        // starts a second line with "YQ==", giving three elements with the empty one. The replace
        // call swaps out the whole filler, so the expected line is simply the encoded text.
        QCOMPARE(bodyLines(57), (QList<QByteArray>{QByteArray(76, 'Y').replace(0, 76, QByteArray(57, 'a').toBase64()) + "\r", ""}));
        QCOMPARE(bodyLines(58).size(), 3);
        QCOMPARE(bodyLines(58)[1], QByteArray("YQ==\r"));
        // 80 characters split into 76 and 4, with a break between lines but none after the last.
        QCOMPARE(foldBase64(QString(80, QLatin1Char('A'))), QString(76, QLatin1Char('A')) + QStringLiteral("\r\nAAAA"));
    }

    void budget()
    {
        // An empty message counts 900 and an attachment adds 280 before its content. 12 MiB become
        // 16777216 base64 characters plus 220752 two-byte breaks between lines of 76, so 900 + 280
        // + 16777216 + 441504 = 17219900.
        QCOMPARE(estimateMimeBytes(QString(), {}), 900);
        QCOMPARE(estimateMimeBytes(QString(), {{QStringLiteral("e"), QString(), QByteArray()}}), 1180);
        QCOMPARE(estimateMimeBytes(QString(), {attachment(QStringLiteral("a"), 12 * 1048576)}), 17219900);
        QCOMPARE(estimateMimeBytes(QString(), {attachment(QStringLiteral("a"), 12 * 1048576), attachment(QStringLiteral("b"), 12 * 1048576)}),
                 34438900);

        // The attachment that is too big does not stop a later, small one from staying in the
        // message.
        AttachmentSplit split = splitAttachmentsByMimeBudget(
            {attachment(QStringLiteral("big"), 30 * 1000 * 1000), attachment(QStringLiteral("small"), 10 * 1024)}, QStringLiteral("hi"));
        QCOMPARE(split.large.size(), 1);
        QCOMPARE(split.large[0].filename, QStringLiteral("big"));
        QCOMPARE(split.inlined.size(), 1);
        QCOMPARE(split.inlined[0].filename, QStringLiteral("small"));

        // Either file would fit alone, but both together come to 34438900. The list order decides:
        // the first stays and the second becomes large.
        split = splitAttachmentsByMimeBudget({attachment(QStringLiteral("one"), 12 * 1048576), attachment(QStringLiteral("two"), 12 * 1048576)}, QString());
        QCOMPARE(split.inlined.size(), 1);
        QCOMPARE(split.inlined[0].filename, QStringLiteral("one"));
        QCOMPARE(split.large[0].filename, QStringLiteral("two"));

        // In base64 with line breaks 20 MiB grow to about 28.7 million bytes, so this file is
        // moved out even when it is alone.
        split = splitAttachmentsByMimeBudget({attachment(QStringLiteral("twenty"), 20 * 1048576)}, QString());
        QCOMPARE(split.large.size(), 1);
    }

    void humanSizes()
    {
        QCOMPARE(humanBytes(1023), QStringLiteral("1023 B"));
        QCOMPARE(humanBytes(1024), QStringLiteral("1 KB"));
        // The unit is chosen before rounding, so one byte below 1 MiB shows as 1024 KB and not as
        // 1.0 MB.
        QCOMPARE(humanBytes(1048575), QStringLiteral("1024 KB"));
        QCOMPARE(humanBytes(1048576), QStringLiteral("1.0 MB"));
    }

    void largeAttachmentNotesRoundTrip()
    {
        // The second file has quotes in its name and no type, so it cannot come back unchanged.
        const QList<LargeAttachmentRef> refs{
            {QStringLiteral("t1"), QStringLiteral("movie.mp4"), 31457280, QStringLiteral("https://dl.test/d/t1"), QStringLiteral("video/mp4")},
            {QStringLiteral("t2"), QStringLiteral("a \"q\".zip"), 2048, QStringLiteral("https://dl.test/d/t2"), QString()}};
        const QString body = appendLargeAttachmentBlock(QStringLiteral("My text.\n\n"), refs);
        // The readable list keeps the quotes in the file name, while the marker drops them because
        // its values are themselves quoted. 31457280 is 30 * 1048576, hence "30.0 MB".
        QCOMPARE(body, QStringLiteral("My text.\n\n---\nLarge files are available as secure downloads (Quorvel opens them as "
                                      "normal attachments):\n- movie.mp4 (30.0 MB): https://dl.test/d/t1\n"
                                      "- a \"q\".zip (2 KB): https://dl.test/d/t2\n\n"
                                      "<!--quorvel-large-attachment token=\"t1\" filename=\"movie.mp4\" size=\"31457280\" "
                                      "type=\"video/mp4\" url=\"https://dl.test/d/t1\"-->\n"
                                      "<!--quorvel-large-attachment token=\"t2\" filename=\"a q.zip\" size=\"2048\" type=\"\" "
                                      "url=\"https://dl.test/d/t2\"-->\n"));
        // Without references the body is returned as it is, trailing spaces included.
        QCOMPARE(appendLargeAttachmentBlock(QStringLiteral("x  "), {}), QStringLiteral("x  "));

        MailHeaders headers;
        // The first entry repeats token t1 with different values, the second lacks a name and a
        // type, and the third has an empty token.
        headers[QStringLiteral("x-quorvel-large-attachment")] = {
            QStringLiteral("t1; filename=\"other\"; size=1; type=\"x/y\"; url=https://elsewhere"),
            QStringLiteral("t3; size=12; url=https://dl.test/d/t3"), QStringLiteral(" ; filename=\"skipped\"")};
        const QList<LargeAttachmentRef> read = extractLargeAttachmentMarkers(headers, body);
        // Two references come from the body and one from the headers. For t1 the values of the
        // body marker win over those of the header, and the entry without a token is skipped.
        QCOMPARE(read.size(), 3);
        QCOMPARE(read[0], refs[0]);
        QCOMPARE(read[1], (LargeAttachmentRef{QStringLiteral("t2"), QStringLiteral("a q.zip"), 2048, QStringLiteral("https://dl.test/d/t2"),
                                              QStringLiteral("application/octet-stream")}));
        QCOMPARE(read[2], (LargeAttachmentRef{QStringLiteral("t3"), QStringLiteral("attachment"), 12, QStringLiteral("https://dl.test/d/t3"),
                                              QStringLiteral("application/octet-stream")}));

        QCOMPARE(stripLargeAttachmentNoise(body), QStringLiteral("My text."));
        // The whole line with the download link goes, including the words around the address. The
        // newlines left behind are then reduced to a single empty line.
        QCOMPARE(stripLargeAttachmentNoise(QStringLiteral("keep\nmine: https://dl.test/d/abc here\n\n\n\nend")),
                 QStringLiteral("keep\n\nend"));
    }

    void replyTexts()
    {
        ParsedMessage parsed;
        parsed.text = QStringLiteral("line one\nline two");
        // With neither sender nor date, neutral wording takes their places.
        QCOMPARE(quoteForReply(parsed), QStringLiteral("\n\nOn an earlier message, someone wrote:\n> line one\n> line two\n"));
        parsed.from = {{QStringLiteral("Ann"), QStringLiteral("a@x")}};
        // The date is created in local time so that the expected text does not depend on the time
        // zone of the machine. Milliseconds are part of the output.
        parsed.date = QDateTime(QDate(2025, 3, 4), QTime(9, 41, 0, 7), Qt::LocalTime);
        QCOMPARE(quoteForReply(parsed), QStringLiteral("\n\nOn 2025-03-04 09:41:00.007, Ann wrote:\n> line one\n> line two\n"));

        // An existing prefix is recognised in any letter case, after leading spaces and without a
        // space behind it, and the subject then stays untouched. Otherwise "Re: " is put before
        // the untrimmed subject, which explains the two spaces below.
        QCOMPARE(replySubject(QStringLiteral("RE: x")), QStringLiteral("RE: x"));
        QCOMPARE(replySubject(QStringLiteral("  Re:x")), QStringLiteral("  Re:x"));
        QCOMPARE(replySubject(QStringLiteral(" Hello")), QStringLiteral("Re:  Hello"));
        QCOMPARE(forwardSubject(QStringLiteral("Fw: x")), QStringLiteral("Fw: x"));
        QCOMPARE(forwardSubject(QStringLiteral("FWD: x")), QStringLiteral("FWD: x"));
        QCOMPARE(forwardSubject(QStringLiteral("fwd:x")), QStringLiteral("fwd:x"));
        // Without the colon "Fwd" is an ordinary word, so the prefix is added.
        QCOMPARE(forwardSubject(QStringLiteral("Fwd x")), QStringLiteral("Fwd: Fwd x"));
    }
};

QTEST_GUILESS_MAIN(TestMimeBuilder)
#include "test_mime_builder.moc"

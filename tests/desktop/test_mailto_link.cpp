// mailto: links as other programs hand them over: decoding, several recipients, ignored fields, and links built to
// smuggle headers, files or floods of text into a message.

#include "quorvel/client/services/composer_rules.h"
#include "quorvel/client/services/mailto_link.h"

#include <QtTest>

using namespace quorvel;

// Feeds mailto text to parseMailtoLink() and compares the outcome with an expected link, or with
// no link at all. Each table row pairs a text with an optional MailtoLink built by link(), and
// parses() runs once per row. The remaining tests cover the recipient cap, the choice of a link
// among command line arguments, and the step from a parsed link to composer fields. The tests
// share no state, so their order does not matter.
Q_DECLARE_METATYPE(std::optional<quorvel::MailtoLink>)

namespace {

// The defaults let a row name just the fields it fills. The ones left out still count: parses()
// compares all five, so they must come back empty.
MailtoLink link(QStringList to, QStringList cc = {}, QStringList bcc = {}, QString subject = {}, QString body = {})
{
    return {.to = std::move(to), .cc = std::move(cc), .bcc = std::move(bcc), .subject = subject, .body = body};
}

} // namespace

class MailtoLinkTest : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<MailtoLink>>("expected");

        QTest::newRow("plain address") << "mailto:a@b.example" << std::optional(link({"a@b.example"}));
        QTest::newRow("scheme in capitals") << "MAILTO:a@b.example" << std::optional(link({"a@b.example"}));
        // A link with nothing in it is still a link. The expected optional holds a value with
        // empty lists, unlike the refused rows at the end of the table, which hold no value.
        QTest::newRow("empty link opens an empty message") << "mailto:" << std::optional(link({}));
        QTest::newRow("several addresses, encoded comma")
            << "mailto:a@b.example,c@d.example%2Ce@f.example" << std::optional(link({"a@b.example", "c@d.example",
                                                                                   "e@f.example"}));
        QTest::newRow("to field adds to the path's")
            << "mailto:a@b.example?to=c@d.example" << std::optional(link({"a@b.example", "c@d.example"}));
        // The encoded CR LF in the body comes back as a single \n. In a subject the same pair
        // becomes one space, as a later row checks.
        QTest::newRow("cc, bcc, subject and body")
            << "mailto:a@b.example?subject=Lunch%20plans&cc=c@d.example&bcc=e@f.example&body=Hi%0D%0AThere"
            << std::optional(link({"a@b.example"}, {"c@d.example"}, {"e@f.example"}, "Lunch plans", "Hi\nThere"));
        QTest::newRow("field names in any case")
            << "mailto:?SUBJECT=x&Cc=c@d.example" << std::optional(link({}, {"c@d.example"}, {}, "x"));
        QTest::newRow("UTF-8 escapes")
            << "mailto:a@b.example?subject=Caf%C3%A9%20%E2%9C%93"
            << std::optional(link({"a@b.example"}, {}, {}, QString::fromUtf8("Café ✓")));
        QTest::newRow("plus stays a plus")
            << "mailto:a+tag@b.example?subject=1+1" << std::optional(link({"a+tag@b.example"}, {}, {}, "1+1"));
        // %25 becomes % and %20 a space, while %zz is not hexadecimal and the last % has no digits
        // after it, so both stay as they are.
        QTest::newRow("broken escape stays as typed")
            << "mailto:a@b.example?subject=100%25%20and%zz%" << std::optional(link({"a@b.example"}, {}, {},
                                                                                   "100% and%zz%"));
        QTest::newRow("unknown fields ignored")
            << "mailto:a@b.example?in-reply-to=%3Cx@y%3E&x-foo=1&from=boss@corp.example&subject=s"
            << std::optional(link({"a@b.example"}, {}, {}, "s"));
        QTest::newRow("attach asks for a local file: ignored")
            << "mailto:a@b.example?attach=/home/u/.ssh/id_ed25519&attachment=file:///etc/passwd"
            << std::optional(link({"a@b.example"}));
        // A repeated subject or body neither replaces nor extends the first, whereas a to field
        // adds to the addresses of the path.
        QTest::newRow("first subject and body win")
            << "mailto:?subject=one&subject=two&body=A&body=B" << std::optional(link({}, {}, {}, "one", "A"));
        QTest::newRow("fragment ignored") << "mailto:a@b.example#top" << std::optional(link({"a@b.example"}));

        // Hostile input.
        QTest::newRow("line break in subject cannot add a header")
            << "mailto:a@b.example?subject=Hi%0D%0ABcc:%20spy@evil.example"
            << std::optional(link({"a@b.example"}, {}, {}, "Hi Bcc: spy@evil.example"));
        QTest::newRow("line break in an address drops it")
            << "mailto:a@b.example%0D%0ABcc:spy@evil.example,c@d.example"
            << std::optional(link({"c@d.example"}));
        QTest::newRow("display names, groups and routes dropped")
            << "mailto:Boss%20%3Cboss@corp.example%3E,list:a@b.example;,@route:x@y.example,ok@z.example"
            << std::optional(link({"ok@z.example"}));
        QTest::newRow("not addresses dropped")
            << "mailto:nobody,@b.example,a@,a@@b.example,.a@b.example" << std::optional(link({}));
        // Addresses are compared without regard to case and the first spelling stays. The cc list
        // ends up empty because To already has the address.
        QTest::newRow("repeats kept once, across lists")
            << "mailto:a@b.example?to=A@B.example&cc=a@b.example" << std::optional(link({"a@b.example"}));
        // NUL, BEL and the right-to-left override U+202E (%E2%80%AE) are removed, but the tab
        // (%09) is kept.
        QTest::newRow("control characters leave the body")
            << "mailto:?body=a%00b%07c%09d%E2%80%AEe" << std::optional(link({}, {}, {}, {}, "abc\tde"));
        QTest::newRow("invalid UTF-8 cannot make an address")
            << "mailto:%FF%FE@b.example,c@d.example" << std::optional(link({"c@d.example"}));
        QTest::newRow("other scheme") << "http://a@b.example" << std::optional<MailtoLink>();
        QTest::newRow("scheme not at the start") << " mailto:a@b.example" << std::optional<MailtoLink>();
        // The body alone is kMaxMailtoLength characters long, so the prefix puts the text over the
        // limit whatever its value. The link is refused, not shortened.
        QTest::newRow("oversized link refused")
            << ("mailto:a@b.example?body=" + QString(kMaxMailtoLength, u'x')) << std::optional<MailtoLink>();
    }

    void parses()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<MailtoLink>, expected);
        const std::optional<MailtoLink> parsed = parseMailtoLink(text);
        // QCOMPARE returns from the test on a mismatch, so past this line parsed holds a value
        // whenever expected does, and the dereferences below are valid.
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(parsed->to, expected->to);
            QCOMPARE(parsed->cc, expected->cc);
            QCOMPARE(parsed->bcc, expected->bcc);
            QCOMPARE(parsed->subject, expected->subject);
            QCOMPARE(parsed->body, expected->body);
        }
    }

    void recipientFloodIsCapped()
    {
        QStringList addresses;
        // The number makes every address distinct; otherwise the rule that drops repeats would
        // shrink the list before the cap could.
        for (int i = 0; i < 150; ++i) {
            addresses.append(QStringLiteral("u%1@b.example").arg(i));
        }
        const auto parsed = parseMailtoLink(QStringLiteral("mailto:") + addresses.mid(0, 80).join(u',') +
                                            QStringLiteral("?cc=") + addresses.mid(80).join(u','));
        QVERIFY(parsed);
        // The cap covers both lists together and To is served first: all 80 of its addresses stay,
        // and the 70 offered in Cc get what is left of the limit.
        QCOMPARE(parsed->to.size() + parsed->cc.size(), kMaxMailtoRecipients);
        QCOMPARE(parsed->to.size(), 80);
    }

    void commandLineTakesTheFirstLink()
    {
        QCOMPARE(mailtoLinkIn({"--verbose", "mailto:a@b.example", "mailto:c@d.example"}),
                 std::optional(link({"a@b.example"})));
        // No link among the arguments gives an empty optional, not an empty link, which would mean
        // a blank message.
        QCOMPARE(mailtoLinkIn({"--verbose"}), std::optional<MailtoLink>());
    }

    // Recipient lists are joined with a comma and a space. showCopies is expected to be true
    // although Cc is empty, as there is a Bcc address.
    void fillsTheComposer()
    {
        const ComposerFields fields = composerFields(ComposerInputs{
            .link = link({"a@b.example", "c@d.example"}, {}, {"e@f.example"}, "Lunch", "Noon?")});
        QCOMPARE(fields, (ComposerFields{.to = "a@b.example, c@d.example",
                                         .cc = "",
                                         .bcc = "e@f.example",
                                         .subject = "Lunch",
                                         .body = "Noon?",
                                         .showCopies = true}));
    }
};

// Runs on a QCoreApplication without a display, so a test added here must not create widgets.
QTEST_GUILESS_MAIN(MailtoLinkTest)
#include "test_mailto_link.moc"

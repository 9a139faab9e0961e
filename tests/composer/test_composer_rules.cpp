// The composer's rules as tables: titles, the fields and threading a reply, a reply to all, a forward and a draft
// start with, the forwarded block, and how transfer progress and speed read.

#include "quorvel/client/services/composer_rules.h"
#include "quorvel/mail_format/mime_builder.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace quorvel;

namespace {

MailAddress who(const QString &name, const QString &address)
{
    return MailAddress{name, address};
}

// The base message of the tests below: two addresses in To, one in Cc, an earlier reference and no
// Reply-To. The forward test compares the finished block as exact text, so a change here also
// changes the strings expected there.
ParsedMessage received()
{
    ParsedMessage message;
    message.from = {who("Ada", "ada@example.org")};
    message.to = {who("Me", "me@quorvel.test"), who("Bo", "bo@example.org")};
    message.cc = {who("Cy", "cy@example.org")};
    message.subject = QStringLiteral("Plans");
    message.text = QStringLiteral("Shall we?");
    message.messageId = QStringLiteral("m1@example.org");
    message.references = {QStringLiteral("m0@example.org")};
    message.date = QDateTime(QDate(2025, 3, 4), QTime(9, 41, 5, 120));
    return message;
}

} // namespace

// The rules are called as plain functions on inputs built inside each test. No state passes from
// one test or row to the next, so rows can be added without regard to order.
class ComposerRulesTest : public QObject {
    Q_OBJECT

private slots:
    void titles_data()
    {
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<QString>("title");
        QTest::newRow("nothing") << false << false << false << "New message";
        QTest::newRow("reply") << true << false << false << "Reply";
        QTest::newRow("forward") << true << true << false << "Forward";
        // With a message, the forward flag and a draft all present, the draft must be looked at
        // first, or this row would read "Forward".
        QTest::newRow("a draft wins") << true << true << true << "Draft";
    }
    void titles()
    {
        QFETCH(bool, parsed);
        QFETCH(bool, forward);
        QFETCH(bool, draft);
        ComposerInputs inputs;
        // Without its flag an input stays unset instead of holding an empty message, because the
        // title depends on whether the input is there.
        if (parsed) inputs.parsed = received();
        inputs.forward = forward;
        if (draft) inputs.draft = received();
        QTEST(composerTitle(inputs), "title");
    }

    // expectedTo holds for a plain reply and for a reply to all alike; expectedCc is for the reply
    // to all only.
    void replies_data()
    {
        QTest::addColumn<QList<MailAddress>>("from");
        QTest::addColumn<QList<MailAddress>>("replyTo");
        QTest::addColumn<QList<MailAddress>>("to");
        QTest::addColumn<QList<MailAddress>>("cc");
        QTest::addColumn<QString>("expectedTo");
        QTest::addColumn<QString>("expectedCc");
        const QList<MailAddress> none;
        // Ada gives way to the list and is not moved to Cc either. The reader's own address stays
        // among the copies, since the rule is given no account to compare with.
        QTest::newRow("Reply-To wins over From")
            << QList<MailAddress>{who("Ada", "ada@example.org")} << QList<MailAddress>{who("", "list@example.org")}
            << QList<MailAddress>{who("", "me@quorvel.test")} << none << "list@example.org" << "me@quorvel.test";
        QTest::newRow("the sender in To with other capitals stands only in To")
            << QList<MailAddress>{who("Ada", "ada@example.org")} << none
            << QList<MailAddress>{who("", "ADA@Example.org"), who("", "me@quorvel.test")}
            << QList<MailAddress>{who("", "bo@example.org")} << "\"Ada\" <ada@example.org>"
            << "me@quorvel.test, bo@example.org";
        QTest::newRow("only the reply set: no copies")
            << QList<MailAddress>{who("", "ada@example.org")} << none << QList<MailAddress>{who("", "ada@example.org")}
            << none << "ada@example.org" << "";
    }
    void replies()
    {
        QFETCH(QList<MailAddress>, from);
        QFETCH(QList<MailAddress>, replyTo);
        QFETCH(QList<MailAddress>, to);
        QFETCH(QList<MailAddress>, cc);
        QFETCH(QString, expectedTo);
        QFETCH(QString, expectedCc);
        ParsedMessage message = received();
        // Only the four address lists differ between rows. Subject, text and ids stay those of
        // received(), which lets the checks below use fixed values.
        message.from = from;
        message.replyTo = replyTo;
        message.to = to;
        message.cc = cc;

        // Without replyAll, Cc stays empty and hidden even where the row has further recipients.
        const ComposerFields reply = composerFields({.parsed = message});
        QCOMPARE(reply.to, expectedTo);
        QCOMPARE(reply.cc, QString());
        QVERIFY(!reply.showCopies);
        QCOMPARE(reply.subject, QStringLiteral("Re: Plans"));
        QVERIFY(reply.body.contains(QStringLiteral("> Shall we?")));
        QCOMPARE(reply.inReplyTo, message.messageId);
        // The fields carry the original's own references, here m0 alone, with m1 standing only in
        // inReplyTo. The end-to-end test finds the answered Message-ID in References of the stored
        // draft, so it is added after this step.
        QCOMPARE(reply.references, message.references);

        const ComposerFields all = composerFields({.parsed = message, .replyAll = true});
        QCOMPARE(all.to, expectedTo);
        QCOMPARE(all.cc, expectedCc);
        QCOMPARE(all.showCopies, !expectedCc.isEmpty());
    }

    void forwardKeepsToEmptyAndCarriesTheBlock()
    {
        const ComposerFields fields = composerFields({.parsed = received(), .forward = true});
        QCOMPARE(fields.to, QString());
        QCOMPARE(fields.cc, QString());
        QCOMPARE(fields.subject, QStringLiteral("Fwd: Plans"));
        // The leading line break leaves an empty first line to write on. From keeps the name, To
        // lists bare addresses, and the original's Cc is not in the block.
        QCOMPARE(fields.body, QStringLiteral("\n---------- Forwarded message ----------\nFrom: \"Ada\" <ada@example.org>\n"
                                             "Date: 2025-03-04 09:41:05.120\nSubject: Plans\n"
                                             "To: me@quorvel.test, bo@example.org\n\nShall we?"));
        // A missing sender or date leaves its label with nothing after it; the line itself is
        // kept, so the block has the same shape.
        ParsedMessage bare = received();
        bare.from.clear();
        bare.date.reset();
        QVERIFY(forwardedBlock(bare).contains(QStringLiteral("\nFrom: \nDate: \n")));
    }

    void aDraftTakesItsOwnFields()
    {
        ParsedMessage draft = received();
        draft.subject = QStringLiteral("Re: Plans");
        // The message beside the draft would make this a reply to Ada with quoted text. The
        // draft's own To and its unquoted body show that it takes precedence.
        const ComposerFields fields = composerFields({.parsed = received(), .draft = draft});
        QCOMPARE(fields.to, QStringLiteral("\"Me\" <me@quorvel.test>, \"Bo\" <bo@example.org>"));
        QCOMPARE(fields.cc, QStringLiteral("\"Cy\" <cy@example.org>"));
        QCOMPARE(fields.subject, QStringLiteral("Re: Plans"));
        QCOMPARE(fields.body, QStringLiteral("Shall we?"));
        QVERIFY(fields.showCopies);
        // Neither message nor draft: the fields equal default-constructed ones.
        QCOMPARE(composerFields({}), ComposerFields{});

        // A reply saved with a blind copy, as the save stores it: both come back, the draft's threading and not
        // that of a message given beside it.
        OutgoingMessage saved;
        saved.from = who("Me", "me@quorvel.test");
        saved.to = {who("Ada", "ada@example.org")};
        saved.bcc = {who("", "hid@example.org")};
        saved.subject = QStringLiteral("Re: Plans");
        saved.body = QStringLiteral("Yes.");
        saved.inReplyTo = QStringLiteral("m5@example.org");
        saved.references = {QStringLiteral("m4@example.org")};
        // The draft goes through the real mail format and back. BccHeader::written puts the blind
        // copy into the built message, where the parser finds it. The ids tell the sources apart:
        // m5 and m4 belong to the draft, m1 and m0 to the message beside it.
        const ComposerFields reply =
            composerFields({.parsed = received(), .draft = parseMessage(buildMessage(saved, BccHeader::written))});
        QCOMPARE(reply.to, QStringLiteral("\"Ada\" <ada@example.org>"));
        QCOMPARE(reply.cc, QString());
        QCOMPARE(reply.bcc, QStringLiteral("hid@example.org"));
        QVERIFY(reply.showCopies); // a Bcc line holding addresses is never hidden
        QCOMPARE(reply.inReplyTo, saved.inReplyTo);
        QCOMPARE(reply.references, saved.references);
    }

    void progressNeverShows100BeforeTheEnd_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("progress");
        QTest::newRow("half") << 50ll << 100ll << 50;
        QTest::newRow("rounds") << 1ll << 3ll << 33;
        // 996 of 1000 is 99.6 %, which ordinary rounding would show as 100.
        QTest::newRow("99.6 % stays 99") << 996ll << 1000ll << 99;
        // Even 100 of 100 gives 99, so the 100 of a finished file has to be set by something other
        // than this function.
        QTest::newRow("all of it, still running") << 100ll << 100ll << 99;
        // A total of 0 must give 0 and not be divided by.
        QTest::newRow("unknown total") << 10ll << 0ll << 0;
    }
    void progressNeverShows100BeforeTheEnd()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QTEST(transferProgress(done, total), "progress");
    }

    void speeds_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 B/s";
        QTest::newRow("negative") << -5.0 << "0 B/s";
        // Values that are no usable speed, such as this one, infinity or a negative number, read
        // as standing still.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 B/s";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0 B/s";
        // The unit is chosen before rounding: 1023.6 is below 1024, so it stays in bytes and then
        // rounds up to 1024.
        QTest::newRow("1023.6 rounds up") << 1023.6 << "1024 B/s";
        QTest::newRow("1024") << 1024.0 << "1 KB/s";
        // The same at the next step: 1048575 / 1024 is 1023.999, shown as 1024 KB/s and not as a
        // megabyte. Kilobytes are whole numbers, megabytes have one decimal.
        QTest::newRow("just under a megabyte") << 1048575.0 << "1024 KB/s";
        QTest::newRow("1.5 MB") << 1572864.0 << "1.5 MB/s";
    }
    void speeds()
    {
        QFETCH(double, bytesPerSecond);
        QTEST(formatSpeed(bytesPerSecond), "text");
    }

    // Durations under 50 ms are raised to 50: 1000 bytes in 1 ms give 1000 * 1000 / 50 = 20000
    // bytes per second instead of a million. From 50 ms on the real duration counts, so 100 ms
    // give 10000.
    void aFastTransferCountsAsFiftyMilliseconds()
    {
        QCOMPARE(transferSpeed(1000, 1), 20000.0);
        QCOMPARE(transferSpeed(1000, 50), 20000.0);
        QCOMPARE(transferSpeed(1000, 100), 10000.0);
    }
};

QTEST_MAIN(ComposerRulesTest)
#include "test_composer_rules.moc"

// A message being written and the message it becomes: every field crosses into the built message and back, in the
// program's own types and through the bytes a saved draft is stored as, and large files are announced in the body.

#include "quorvel/client/services/outgoing_draft.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QtTest>

using namespace quorvel;

Q_DECLARE_METATYPE(quorvel::OutgoingDraft)

namespace quorvel {

// Every field on a line of its own, so that a failed comparison shows which one went astray.
char *toString(const OutgoingDraft &draft)
{
    const auto addresses = [](const QList<MailAddress> &list) {
        QStringList out;
        for (const MailAddress &address : list) {
            out.append(address.name + QStringLiteral(" <") + address.address + QLatin1Char('>'));
        }
        return out.join(QStringLiteral(", "));
    };
    QStringList lines{QStringLiteral("from ") + addresses({draft.from}), QStringLiteral("to ") + addresses(draft.to),
                      QStringLiteral("cc ") + addresses(draft.cc), QStringLiteral("bcc ") + addresses(draft.bcc),
                      QStringLiteral("subject ") + draft.subject, QStringLiteral("body ") + draft.body};
    const auto file = [](const OutgoingAttachment &attachment) {
        return attachment.filename + QLatin1Char(' ') + attachment.mimeType + QLatin1Char(' ') +
               QString::fromLatin1(attachment.bytes.toHex());
    };
    for (const OutgoingAttachment &attachment : draft.attachments) {
        lines.append(QStringLiteral("file ") + file(attachment));
    }
    for (const OutgoingLargeWork &work : draft.largeWork) {
        const QString ref = work.ref ? work.ref->token + QLatin1Char(' ') + work.ref->downloadUrl : QStringLiteral("-");
        lines.append(QStringLiteral("large ") + file(work.attachment) + QLatin1Char(' ') + ref);
    }
    lines.append(QStringLiteral("in reply to ") + draft.inReplyTo.value_or(QStringLiteral("-")));
    lines.append(QStringLiteral("references ") + draft.references.join(QLatin1Char(' ')));
    return qstrdup(lines.join(QLatin1Char('\n')).toUtf8().constData());
}

} // namespace quorvel

namespace {

OutgoingDraft note()
{
    OutgoingDraft draft;
    draft.from = {QStringLiteral("Alice Example"), QStringLiteral("alice@quorvel.test")};
    draft.to = {{QString(), QStringLiteral("bob@quorvel.test")}, {QStringLiteral("Cy"), QStringLiteral("cy@x.test")}};
    draft.subject = QStringLiteral("Plans");
    draft.body = QStringLiteral("Shall we meet on Monday?\nBring the map.");
    return draft;
}

OutgoingLargeWork uploaded(const QString &filename, qint64 size, const QString &token)
{
    const LargeAttachmentRef ref{token, filename, size, QStringLiteral("http://127.0.0.1:8787/d/") + token,
                                 QStringLiteral("video/mp4")};
    // Read back, a large file is what its link says: the bytes stay with the service.
    return {OutgoingAttachment{filename, ref.contentType, {}}, ref, nullptr};
}

} // namespace

class OutgoingDraftTest : public QObject {
    Q_OBJECT

private slots:
    void everyFieldSurvivesTheRoundTrip_data()
    {
        QTest::addColumn<OutgoingDraft>("draft");
        QTest::addColumn<bool>("savable"); // a saved draft holds its files whole, so it has no large work

        QTest::newRow("a new message") << note() << true;

        OutgoingDraft copies = note();
        copies.cc = {{QStringLiteral("Doe, John"), QStringLiteral("john@x.test")}};
        copies.bcc = {{QStringLiteral("Zoë"), QStringLiteral("zoe@x.test")},
                      {QString(), QStringLiteral("hid@x.test")}};
        QTest::newRow("copies and blind copies") << copies << true;

        OutgoingDraft onlyHidden = note();
        onlyHidden.to.clear();
        onlyHidden.bcc = {{QString(), QStringLiteral("hid@x.test")}};
        QTest::newRow("only blind copies") << onlyHidden << true;

        OutgoingDraft reply = note();
        reply.subject = QStringLiteral("Re: Plans");
        reply.inReplyTo = QStringLiteral("m2@x.test");
        reply.references = {QStringLiteral("m0@x.test"), QStringLiteral("m1@x.test")};
        QTest::newRow("a reply deep in a thread") << reply << true;

        OutgoingDraft firstReply = note();
        firstReply.inReplyTo = QStringLiteral("m0@x.test");
        QTest::newRow("a reply to a message without References") << firstReply << true;

        OutgoingDraft files = note();
        files.attachments = {
            {QStringLiteral("photo ä.png"), QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10)},
            {QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QByteArray("line one\r\nline two")}};
        QTest::newRow("files inside") << files << true;

        OutgoingDraft words = note();
        words.subject = QStringLiteral("Résumé ✓");
        words.body = QStringLiteral("Ünïcödé\n\n  indented\nand a last line\n");
        QTest::newRow("text beyond ASCII") << words << true;

        OutgoingDraft large = note();
        large.attachments = {{QStringLiteral("small.txt"), QStringLiteral("text/plain"), QByteArray("small")}};
        large.largeWork = {uploaded(QStringLiteral("clip.mp4"), 40'000'000, QStringLiteral("t1")),
                           uploaded(QStringLiteral("talk.mp4"), 90'000'000, QStringLiteral("t2"))};
        large.inReplyTo = QStringLiteral("m0@x.test");
        QTest::newRow("large files as links") << large << false;
    }

    void everyFieldSurvivesTheRoundTrip()
    {
        QFETCH(OutgoingDraft, draft);
        QFETCH(bool, savable);
        QList<LargeAttachmentRef> refs;
        for (const OutgoingLargeWork &work : draft.largeWork) {
            refs.append(*work.ref);
        }
        const OutgoingMessage message = outgoingMessage(draft, refs);
        // Whoever receives it finds each large file announced in the text, in the order of the work.
        QCOMPARE(extractLargeAttachmentMarkers({}, message.body), refs);
        QCOMPARE(message.largeAttachments, refs);
        QCOMPARE(outgoingDraft(message), draft);
        if (savable) {
            // As a saved draft is stored and opened again.
            const ParsedMessage opened = parseMessage(buildMessage(message, BccHeader::written));
            QCOMPARE(outgoingDraft(outgoingFromParsed(opened)), draft);
        }
    }
};

QTEST_GUILESS_MAIN(OutgoingDraftTest)
#include "test_outgoing_draft.moc"

/*
 * Pins down how wire JSON becomes the mail value types and how these are written back. Decoding is
 * lenient about absent values, which take defaults, but a missing id or a value of the wrong shape
 * in certain places raises FormatError. Types with both toJson and toJsonText are held to the same
 * content in the two forms. Most fixtures go through parse, and checks for rejection go through
 * formatErrorOf. The remaining tests cover values computed from decoded data, such as the sender
 * to display, the quota fraction and the recipient list.
 */
#include "quorvel/client/models/mail_models.h"
#include "quorvel_crypto/src/errors.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace quorvel;
using namespace Qt::StringLiterals;

namespace {

// Fixtures write JSON with single quotes to stay readable.
QJsonObject parse(const char *json)
{
    // Every single quote is replaced, so a fixture cannot contain an apostrophe inside a string.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"'), &error);
    // A mistyped fixture has to stop the run. It would otherwise yield an empty object, which
    // several decoders accept by filling in defaults, and the test could pass for the wrong
    // reason.
    if (error.error != QJsonParseError::NoError) {
        qFatal("bad fixture JSON: %s", json);
    }
    return document.object();
}

// Returns the message of the FormatError that `decode` throws, or a null string if it throws
// nothing. Callers check for a non-empty result, so an error with an empty message would count as
// no error. Exceptions of other types pass through and fail the test.
template <typename Decode>
QString formatErrorOf(Decode decode)
{
    try {
        decode();
    } catch (const FormatError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class MailModelsTest : public QObject {
    Q_OBJECT

private slots:
    // Matching is exact: case and padding count, and whatever does not match falls back to the
    // inbox instead of raising an error. "SENT" therefore gives inbox, not sent.
    void folderFromWire_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<int>("expected");
        QTest::newRow("inbox") << u"inbox"_s << int(MailFolder::inbox);
        QTest::newRow("trash") << u"trash"_s << int(MailFolder::trash);
        QTest::newRow("archive") << u"archive"_s << int(MailFolder::archive);
        QTest::newRow("capitalised is unknown") << u"Inbox"_s << int(MailFolder::inbox);
        QTest::newRow("upper case is unknown") << u"SENT"_s << int(MailFolder::inbox);
        QTest::newRow("padded is unknown") << u" spam"_s << int(MailFolder::inbox);
        QTest::newRow("empty") << QString() << int(MailFolder::inbox);
    }
    void folderFromWire()
    {
        QFETCH(QString, wire);
        QFETCH(int, expected);
        QCOMPARE(int(MailFolder::fromWire(wire)), expected);
    }

    // Each folder must survive wire() and fromWire(). The list comparison also fixes the order of
    // all(), so moving a folder there breaks this test.
    void foldersRoundTripInDisplayOrder()
    {
        QStringList labels;
        for (const MailFolder folder : MailFolder::all()) {
            QCOMPARE(MailFolder::fromWire(folder.wire()), folder);
            labels.append(folder.label());
        }
        QCOMPARE(labels, (QStringList{u"Inbox"_s, u"Sent"_s, u"Drafts"_s, u"Archive"_s, u"Spam"_s, u"Trash"_s}));
    }

    void envelopeDefaults()
    {
        // Without receivedAt the envelope takes the time of decoding. That moment is not known
        // exactly, so it is bracketed by one clock reading before the decoding and one after it.
        const QDateTime before = QDateTime::currentDateTime();
        // A null for flags counts as absent and gives the default flags, whereas an array or a
        // string there is a format error.
        const MailEnvelope envelope = MailEnvelope::fromJson(parse("{'id': 'm1', 'flags': null}"));
        QCOMPARE(envelope.id, u"m1"_s);
        QCOMPARE(envelope.folder, MailFolder::inbox);
        QCOMPARE(envelope.flags, MessageFlags{});
        QCOMPARE(envelope.authResults.spf, u"none"_s);
        QCOMPARE(envelope.authResults.dkim, u"none"_s);
        QCOMPARE(envelope.authResults.dmarc, u"none"_s);
        QCOMPARE(envelope.authResults.spamScore, 0.0);
        QCOMPARE(envelope.authResults.tls, false);
        QCOMPARE(envelope.authResults.receivedFromIp, QString());
        QCOMPARE(envelope.sizeBytes, 0);
        QCOMPARE(envelope.attachmentCount, 0);
        QVERIFY(envelope.receivedAt >= before && envelope.receivedAt <= QDateTime::currentDateTime());
    }

    void envelopeReceivedAt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: the time of decoding
        const QDateTime instant(QDate(2025, 3, 4), QTime(9, 41), Qt::UTC);
        QTest::newRow("UTC instant") << u"2025-03-04T09:41:00Z"_s << instant;
        QTest::newRow("with milliseconds") << u"2025-03-04T09:41:00.250Z"_s << instant.addMSecs(250);
        // 11:41 at +02:00 is 09:41 UTC, the same instant as in the first row.
        QTest::newRow("with offset") << u"2025-03-04T11:41:00+02:00"_s << instant;
        QTest::newRow("not a date") << u"yesterday"_s << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }
    void envelopeReceivedAt()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QDateTime before = QDateTime::currentDateTime();
        const MailEnvelope envelope = MailEnvelope::fromJson(QJsonObject{{"id", "m"}, {"receivedAt", text}});
        // QDateTime equality compares instants, whatever the time zone, so the comparison below
        // would also accept a UTC value. This line is what requires local time.
        QCOMPARE(envelope.receivedAt.timeSpec(), Qt::LocalTime);
        if (expected.isValid()) {
            QCOMPARE(envelope.receivedAt, expected);
        } else {
            QVERIFY(envelope.receivedAt >= before && envelope.receivedAt <= QDateTime::currentDateTime());
        }
    }

    // The id is the one required field and must be a string: 7 is not converted. Flags and
    // authResults must be objects when they are given.
    void envelopeFormatErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no id") << QByteArray("{'folder': 'sent'}");
        QTest::newRow("numeric id") << QByteArray("{'id': 7}");
        QTest::newRow("null id") << QByteArray("{'id': null}");
        QTest::newRow("flags as array") << QByteArray("{'id': 'm', 'flags': []}");
        QTest::newRow("flags as text") << QByteArray("{'id': 'm', 'flags': 'seen'}");
        QTest::newRow("authResults as array") << QByteArray("{'id': 'm', 'authResults': [1]}");
    }
    void envelopeFormatErrors()
    {
        QFETCH(QByteArray, json);
        const QJsonObject object = parse(json.constData());
        QVERIFY(!formatErrorOf([&] { MailEnvelope::fromJson(object); }).isEmpty());
    }

    // Booleans are not coerced: the string 'true' and the number 1 both read as false, without a
    // format error. A flag that arrives in the wrong type is thus treated as not set.
    void booleansAreTrueOnlyForLiteralTrue()
    {
        const MessageFlags flags =
            MessageFlags::fromJson(parse("{'seen': 'true', 'flagged': 1, 'answered': true, 'draft': null}"));
        QCOMPARE(flags, (MessageFlags{.seen = false, .flagged = false, .answered = true, .draft = false}));
        const AuthResults auth = AuthResults::fromJson(parse("{'tls': 'true'}"));
        QCOMPARE(auth.tls, false);
    }

    void numbersTruncateTowardZero_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << u"1234"_s << qint64(1234);
        QTest::newRow("fraction") << u"12.9"_s << qint64(12);
        QTest::newRow("negative fraction") << u"-3.7"_s << qint64(-3);
        QTest::newRow("exponent") << u"2e3"_s << qint64(2000);
        // 1e30 is far above the 64-bit maximum of about 9.2e18, so the result is held at that
        // maximum instead of being converted out of range.
        QTest::newRow("beyond 64 bits saturates") << u"1e30"_s << std::numeric_limits<qint64>::max();
        // The quotes make this a JSON string once parse has replaced them, and strings are not
        // read as numbers, even when they hold digits.
        QTest::newRow("text is not a number") << u"'12'"_s << qint64(0);
        QTest::newRow("null") << u"null"_s << qint64(0);
    }
    void numbersTruncateTowardZero()
    {
        QFETCH(QString, size);
        QFETCH(qint64, expected);
        // The size text is pasted in unquoted, so a row can supply any JSON token, such as a
        // number, a string or null. Both fields get the same token and must follow the same rules.
        const QByteArray json = "{'id': 'm', 'sizeBytes': " + size.toUtf8() + ", 'attachmentCount': " +
                                size.toUtf8() + "}";
        const MailEnvelope envelope = MailEnvelope::fromJson(parse(json.constData()));
        QCOMPARE(envelope.sizeBytes, expected);
        QCOMPARE(envelope.attachmentCount, expected);
    }

    void authResults()
    {
        const AuthResults pass = AuthResults::fromJson(
            parse("{'spf': 'pass', 'dkim': 'pass', 'dmarc': 'pass', 'spamScore': 2.5, 'receivedFromIp': '10.0.0.1'}"));
        QVERIFY(pass.fullyAuthenticated());
        QCOMPARE(pass.spamScore, 2.5);
        QCOMPARE(AuthResults::fromJson(pass.toJson()), pass);
        // The text form must parse back to exactly what toJson gives, so a field added to one has
        // to be added to the other.
        QCOMPARE(QJsonDocument::fromJson(pass.toJsonText()).object(), pass.toJson());
        AuthResults whole = pass;
        // A whole negative number and a string with a quote, a backslash and a control character
        // cover the number formatting and the escaping in the text form.
        whole.spamScore = -3;
        whole.receivedFromIp = u"\"quoted\" \\ \u0001"_s;
        QCOMPARE(QJsonDocument::fromJson(whole.toJsonText()).object(), whole.toJson());
        // All six fields are written, including tls, which the input left out.
        QCOMPARE(pass.toJson().keys().size(), 6);

        // The verdicts are compared case-sensitively: a single "PASS" is enough to lose full
        // authentication.
        const AuthResults shouting = AuthResults::fromJson(parse("{'spf': 'PASS', 'dkim': 'pass', 'dmarc': 'pass'}"));
        QVERIFY(!shouting.fullyAuthenticated());
    }

    void flagsCopyWithKeepsAnsweredAndDraft()
    {
        const MessageFlags flags{.seen = false, .flagged = true, .answered = true, .draft = true};
        // The first argument replaces seen and the second flagged. An argument that is left out or
        // nullopt keeps the current value, so here flagged stays true, and in the next line seen
        // stays false.
        QCOMPARE(flags.copyWith(true), (MessageFlags{true, true, true, true}));
        QCOMPARE(flags.copyWith(std::nullopt, false), (MessageFlags{false, false, true, true}));
        QCOMPARE(MessageFlags::fromJson(flags.toJson()), flags);
        QCOMPARE(QJsonDocument::fromJson(flags.toJsonText()).object(), flags.toJson());
    }

    void headerWritesOnlyWhatItHas()
    {
        MessageHeader header;
        header.from = u"ann@example.org"_s;
        header.to = {u"bob@example.org"_s};
        header.subject = u"Hi"_s;
        header.date = 1741081260000;
        // QJsonObject returns its keys sorted. The empty preview is written, while cc,
        // attachments, the message ids and the unset sender name are left out.
        QCOMPARE(header.toJson().keys(),
                 (QStringList{u"date"_s, u"from"_s, u"preview"_s, u"subject"_s, u"to"_s}));

        header.fromName = QString(); // an empty name is still written
        QVERIFY(header.toJson().contains(u"fromName"_s));
        // This compares bytes, so it also fixes the field order of the text form: from, fromName,
        // to, subject, date, preview. Parsing the text back would not notice a change of order.
        QCOMPARE(header.toJsonText(),
                 QByteArray("{'from':'ann@example.org','fromName':'','to':['bob@example.org'],'subject':'Hi',"
                            "'date':1741081260000,'preview':''}")
                     .replace('\'', '"'));
    }

    // Decodes a header with all its optional parts, then sends it through both written forms. The
    // unknown key is ignored, and the fraction in the date is cut off, so ...000.7 becomes ...000.
    void headerRoundTrip()
    {
        const QJsonObject json = parse("{\n"
            "'from': 'ann@example.org', 'fromName': 'Ann', 'to': ['bob@example.org'], 'cc': ['c@example.org'],\n"
            "'subject': 'Re: plans', 'date': 1741081260000.7, 'preview': 'line\\nbreak',\n"
            "'attachments': [{'name': 'a.pdf', 'sizeBytes': 10}, {}],\n"
            "'messageId': 'id1@example.org', 'inReplyTo': 'id0@example.org', 'references': ['id0@example.org'],\n"
            "'unknown': 1}");
        MessageHeader header = MessageHeader::fromJson(json);
        QCOMPARE(header.fromName, u"Ann"_s);
        header.fromName = u"Ann \"A\" \u00d3\\"_s; // needs escaping in JSON text
        // Adds a bare control character, those with short JSON escapes, and a slash, which needs
        // no escape. They must come back unchanged from the text form.
        header.preview += QChar(1) + u"\t\r\b\f/"_s;
        QCOMPARE(header.date, 1741081260000);
        QCOMPARE(header.attachments.size(), 2);
        // The empty object in the list still counts as an attachment, with no name, size 0 and the
        // generic content type.
        QCOMPARE(header.attachments[1], (AttachmentInfo{QString(), 0, u"application/octet-stream"_s}));
        QCOMPARE(MessageHeader::fromJson(header.toJson()), header);
        QCOMPARE(MessageHeader::fromJson(QJsonDocument::fromJson(header.toJsonText()).object()), header);
        QCOMPARE(QJsonDocument::fromJson(header.toJsonText()).object(), header.toJson());
    }

    // Lists are not built from single values, and one element of the wrong type rejects the whole
    // header. This is stricter than the alias lists below, where such elements are dropped.
    void headerFormatErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("to as text") << QByteArray("{'to': 'bob@example.org'}");
        QTest::newRow("to with a number") << QByteArray("{'to': [1]}");
        QTest::newRow("cc as object") << QByteArray("{'cc': {}}");
        QTest::newRow("references as number") << QByteArray("{'references': 5}");
        QTest::newRow("attachment not an object") << QByteArray("{'attachments': ['a.pdf']}");
    }
    void headerFormatErrors()
    {
        QFETCH(QByteArray, json);
        const QJsonObject object = parse(json.constData());
        QVERIFY(!formatErrorOf([&] { MessageHeader::fromJson(object); }).isEmpty());
    }

    void entryDateAndSender_data()
    {
        QTest::addColumn<qint64>("headerDate");
        // A QVariant is used because the field has three cases: absent, present but empty, and
        // present with text.
        QTest::addColumn<QVariant>("fromName"); // invalid: absent
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("usesReceivedAt");
        QTest::addColumn<QString>("displayFrom");
        // The header date is used when it is positive; even 1 ms after the epoch will do. With 0
        // or -5 the entry falls back to receivedAt. The sender shown is the name, then the
        // address, then a fixed text, and an empty string counts as missing at each step.
        QTest::newRow("name wins") << qint64(1000) << QVariant(u"Ann"_s) << u"ann@x.org"_s << false << u"Ann"_s;
        QTest::newRow("empty name falls back to address")
            << qint64(1) << QVariant(QString()) << u"ann@x.org"_s << false << u"ann@x.org"_s;
        QTest::newRow("no name") << qint64(0) << QVariant() << u"ann@x.org"_s << true << u"ann@x.org"_s;
        QTest::newRow("nothing at all") << qint64(-5) << QVariant(QString()) << QString() << true
                                        << u"Unknown sender"_s;
    }
    void entryDateAndSender()
    {
        QFETCH(qint64, headerDate);
        QFETCH(QVariant, fromName);
        QFETCH(QString, from);
        QFETCH(bool, usesReceivedAt);
        QFETCH(QString, displayFrom);
        MailEntry entry;
        entry.envelope.receivedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC).toLocalTime();
        entry.header.date = headerDate;
        entry.header.from = from;
        if (fromName.isValid()) {
            entry.header.fromName = fromName.toString();
        }
        QCOMPARE(entry.date(), usesReceivedAt ? entry.envelope.receivedAt : QDateTime::fromMSecsSinceEpoch(headerDate));
        QCOMPARE(entry.displayFrom(), displayFrom);
    }

    // The fraction stays between 0 and 1: 300 of 100 gives 1.0 and -3 of 100 gives 0.0. A quota of
    // zero or less gives 0.0, so there is no division by it.
    void quotaFraction_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<double>("fraction");
        QTest::newRow("no quota") << qint64(5) << qint64(0) << 0.0;
        QTest::newRow("negative quota") << qint64(5) << qint64(-1) << 0.0;
        QTest::newRow("a quarter") << qint64(25) << qint64(100) << 0.25;
        QTest::newRow("over quota") << qint64(300) << qint64(100) << 1.0;
        QTest::newRow("negative use") << qint64(-3) << qint64(100) << 0.0;
    }
    void quotaFraction()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, quota);
        QFETCH(double, fraction);
        QCOMPARE(QuotaUsage::fromJson(QJsonObject{{"usedBytes", used}, {"quotaBytes", quota}}).fraction(), fraction);
    }

    void folderCount()
    {
        QCOMPARE(FolderCount::fromJson(parse("{'name': 'spam', 'total': 4.9, 'unread': 2}")),
                 (FolderCount{MailFolder::spam, 4, 2}));
        QCOMPARE(FolderCount::fromJson(QJsonObject{}), (FolderCount{MailFolder::inbox, 0, 0}));
    }

    void aliasBook()
    {
        // The elements 5 and null are skipped, leaving one alias. A primary that is a string
        // instead of an object is treated as absent, and the limit defaults to 25. When aliases
        // itself is not a list, the book is rejected, as the last check shows.
        const AliasBook book = AliasBook::fromJson(parse("{\n"
            "'primary': 'ann@x.org',\n"
            "'aliases': [{'id': 'a1', 'address': 'a@x.org', 'localPart': 'a', 'domain': 'x.org'}, 5, null],\n"
            "'teamAliases': [{'address': 'team@x.org'}], 'remaining': 3}"));
        QVERIFY(!book.primary);
        QCOMPARE(book.aliases, (QList<MailAlias>{{u"a1"_s, u"a@x.org"_s, u"a"_s, u"x.org"_s}}));
        QCOMPARE(book.teamAliases.size(), 1);
        QCOMPARE(book.limit, 25);
        QCOMPARE(book.remaining, 3);
        QCOMPARE(AliasBook::fromJson(parse("{'primary': {'address': 'p@x.org'}, 'limit': 10}")).primary->address,
                 u"p@x.org"_s);
        QVERIFY(!formatErrorOf([] { AliasBook::fromJson(parse("{'aliases': {'id': 'a1'}}")); }).isEmpty());
    }

    void sendingIdentities()
    {
        // parse returns objects only, so the list is wrapped in one and taken out again.
        const auto identities = SendingIdentity::listFromJson(
            parse("{'l': [{'address': 'a@x.org', 'isPrimary': true}, {'address': 't@x.org', 'isTeam': 'true'}]}")
                .value("l")
                .toArray());
        QCOMPARE(identities, (QList<SendingIdentity>{{u"a@x.org"_s, true, false}, {u"t@x.org"_s, false, false}}));
        // A bare string in this list is an error; it is neither skipped nor taken as an address.
        QVERIFY(!formatErrorOf([] { SendingIdentity::listFromJson(QJsonArray{u"a@x.org"_s}); }).isEmpty());
    }

    void largeAttachmentDefaultsFromTheUpload()
    {
        const OutgoingAttachment uploaded{u"film.mp4"_s, u"video/mp4"_s, QByteArray(1234, 'x')};
        // This reply names no file, size or type, so they come from the upload, with 1234 being
        // the length of its content. In the second reply below, the values given take precedence
        // over those of the upload.
        const LargeAttachmentRef ref = largeAttachmentRefFromUpload(
            parse("{'token': 't1', 'downloadUrl': 'https://x.org/d/t1'}"), uploaded);
        QCOMPARE(ref, (LargeAttachmentRef{u"t1"_s, u"film.mp4"_s, 1234, u"https://x.org/d/t1"_s, u"video/mp4"_s}));
        const LargeAttachmentRef named = largeAttachmentRefFromUpload(
            parse("{'filename': 'clip.mp4', 'sizeBytes': 99, 'contentType': 'video/webm'}"), uploaded);
        QCOMPARE(named.filename, u"clip.mp4"_s);
        QCOMPARE(named.sizeBytes, 99);
        QCOMPARE(named.contentType, u"video/webm"_s);
    }

    void sealedForSelfNeverWritesRaw()
    {
        // The fifth value must not reach the JSON. The whole object is compared, so an extra key
        // under any name would fail.
        const SealedForSelf sealed{u"0123456789abcdef01234567"_s, u"k"_s, u"h"_s, u"b"_s, u"cmF3"_s};
        QCOMPARE(sealed.toJson(), (QJsonObject{{"id", sealed.id}, {"sealedKey", "k"}, {"headerBlob", "h"},
                                               {"bodyBlob", "b"}}));
    }

    // The order is to, cc, bcc, and within each list as entered. Only addresses are returned, so
    // hidden recipients are part of the result but display names are not.
    void recipientsInOrder()
    {
        OutgoingMessage message;
        message.to = {{u"Ann"_s, u"ann@x.org"_s}};
        message.cc = {{QString(), u"cc@x.org"_s}};
        message.bcc = {{u"Hidden"_s, u"bcc@x.org"_s}, {QString(), u"b2@x.org"_s}};
        QCOMPARE(message.recipients(), (QStringList{u"ann@x.org"_s, u"cc@x.org"_s, u"bcc@x.org"_s, u"b2@x.org"_s}));
    }
};

QTEST_GUILESS_MAIN(MailModelsTest)
#include "mail_models_test.moc"

// The payloads a code carries, and rendering and reading codes on a worker.

#include "quorvel/client/services/visual_code_worker.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/visual_code.h"
#include "tests/support/run_task.h"

#include <QDateTime>
#include <QImage>
#include <QTest>

using namespace quorvel;
using namespace quorvel::crypto;

namespace {

// Builds a payload whose first byte is the header and whose other bytes are filler. The header's
// high four bits hold the type number and the low four the version: 0x21 is type 2, version 1. The
// default size is the one length the readers accept; other sizes serve the length checks.
QByteArray payloadWithHeader(unsigned char header, qsizetype size = 77)
{
    QByteArray payload(size, '\x5a');
    // An empty payload has no byte 0 to write to.
    if (size > 0) payload[0] = static_cast<char>(header);
    return payload;
}

// Lays out a sign-in code: header, a 16-byte channel in bytes 1 to 16, and the expiry in bytes 49
// to 52. Everything else stays 0x5a filler, which decodeSignIn must accept.
QByteArray signInPayload(quint32 expiry)
{
    QByteArray payload = payloadWithHeader(0x21);
    // Gives A0, A1 up to AF, the run that signInCode compares with, so a channel read one byte off
    // would show.
    for (int i = 0; i < 16; ++i) payload[1 + i] = static_cast<char>(0xA0 + i);
    // Big-endian, highest byte first: 0x01020304 is stored as 01 02 03 04.
    payload[49] = static_cast<char>(expiry >> 24);
    payload[50] = static_cast<char>(expiry >> 16);
    payload[51] = static_cast<char>(expiry >> 8);
    payload[52] = static_cast<char>(expiry);
    return payload;
}

// Turns the expected exception into a string, so that one comparison checks both that the call
// failed and why. A call that succeeds gives a placeholder matching no expected message. Only
// FormatError is caught here; an unrelated exception type passes on to the caller.
template <typename F>
QString formatErrorOf(F &&call)
{
    try {
        call();
    } catch (const FormatError &error) {
        return error.message();
    }
    return QStringLiteral("(no format error)");
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot with a matching
// _data function once for each row that function adds.
class VisualCodePayloadTest : public QObject {
    Q_OBJECT
    // One key-transfer code for the tests that only read it: each PIN derivation is 200000 PBKDF2 rounds.
    SecretBytes _seed = randomSecret(32);
    // Filled once by initTestCase and then shared, so a test that wants to alter it must work on a
    // copy, as keyTransferWrongPin does.
    QByteArray _payload;

private slots:
    // Runs before every other slot. The PIN starts with a zero, so handling it as a number would
    // lose a digit.
    void initTestCase() { _payload = test::runTask(crypto::encodeKeyTransfer(_seed, QStringLiteral("042137"))); }
    void peekCodeType_data();
    void peekCodeType();
    void payloadChecks_data();
    void payloadChecks();
    void keyTransferRoundTrip();
    void keyTransferWrongPin();
    void keyTransferRejectsBadArguments();
    void signInCode();
    void signInChallengeConcatenates();
    void matchCodeChoices();
    void matchCodeRejectsMalformed_data();
    void matchCodeRejectsMalformed();
    void workerRendersAndReads();
    void workerRefusesWrongLengthAndNonPictures();
};

void VisualCodePayloadTest::peekCodeType_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("expected"); // -1: nothing
    QTest::newRow("key transfer") << payloadWithHeader(0x11) << int(CodeType::keyTransfer);
    QTest::newRow("sign-in") << payloadWithHeader(0x21) << int(CodeType::signIn);
    QTest::newRow("recovery share") << payloadWithHeader(0x31) << int(CodeType::recoveryShare);
    QTest::newRow("version 2") << payloadWithHeader(0x12) << -1;
    QTest::newRow("type number 4") << payloadWithHeader(0x41) << -1;
    QTest::newRow("type number 0") << payloadWithHeader(0x01) << -1;
    // The header is valid, so only the length can be the reason for refusing.
    QTest::newRow("76 bytes") << payloadWithHeader(0x11, 76) << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void VisualCodePayloadTest::peekCodeType()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, expected);
    const auto type = crypto::peekCodeType(payload);
    QCOMPARE(type ? int(*type) : -1, expected);
}

void VisualCodePayloadTest::payloadChecks_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("message");
    QTest::newRow("76 bytes") << payloadWithHeader(0x11, 76) << "visual code payload must be 77 bytes, got 76";
    QTest::newRow("version 2") << payloadWithHeader(0x12) << "not a Quorvel visual code, or an unsupported version";
    QTest::newRow("type number 4") << payloadWithHeader(0x41) << "not a Quorvel visual code, or an unsupported version";
    // A well-formed code of another kind: the message must name both the kind wanted and the kind
    // found.
    QTest::newRow("recovery share") << payloadWithHeader(0x31)
                                    << "wrong code type: expected key transfer, got recovery share";
    QTest::newRow("sign-in") << payloadWithHeader(0x21) << "wrong code type: expected key transfer, got sign-in";
}

void VisualCodePayloadTest::payloadChecks()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, message);
    // The kind is checked before any key is derived, so a wrong code fails at once, whatever the PIN.
    QCOMPARE(formatErrorOf([&] { crypto::blocking::decodeKeyTransfer(payload, QStringLiteral("123456")); }), message);
}

// Encodes and decodes through the task-returning functions, then encodes again through the
// blocking one, which must accept the same arguments.
void VisualCodePayloadTest::keyTransferRoundTrip()
{
    QCOMPARE(_payload.size(), 77);
    QCOMPARE(static_cast<unsigned char>(_payload[0]), 0x11);
    QCOMPARE(*crypto::peekCodeType(_payload), CodeType::keyTransfer);
    const SecretBytes back = test::runTask(crypto::decodeKeyTransfer(_payload, QStringLiteral("042137")));
    QVERIFY(back == _seed);
    // Fresh salt and nonce every time.
    const QByteArray second = crypto::blocking::encodeKeyTransfer(_seed, QStringLiteral("042137"));
    // Salt and nonce are compared separately, so reusing either one fails the test.
    QVERIFY(_payload.mid(1, 16) != second.mid(1, 16));
    QVERIFY(_payload.mid(17, 12) != second.mid(17, 12));
}

// A wrong PIN and a changed payload must give the same message.
void VisualCodePayloadTest::keyTransferWrongPin()
{
    QCOMPARE(formatErrorOf([&] { crypto::blocking::decodeKeyTransfer(_payload, QStringLiteral("042138")); }),
             QString::fromLatin1(kDecryptionFailed));
    QByteArray damaged = _payload;
    // Flipping one bit is sure to change the byte. Byte 40 lies beyond the header, salt and nonce,
    // so the header checks still pass and the failure comes from decryption.
    damaged[40] = static_cast<char>(damaged[40] ^ 1);
    QCOMPARE(formatErrorOf([&] { crypto::blocking::decodeKeyTransfer(damaged, QStringLiteral("042137")); }),
             QString::fromLatin1(kDecryptionFailed));
}

void VisualCodePayloadTest::keyTransferRejectsBadArguments()
{
    QVERIFY_THROWS_EXCEPTION(InvalidArgument,
                             crypto::blocking::encodeKeyTransfer(QByteArray(31, 'x'), QStringLiteral("123456")));
    try {
        crypto::blocking::encodeKeyTransfer(_seed, QStringLiteral("12345"));
        // Reached only if the call above did not throw; QFAIL records the failure and leaves the
        // test.
        QFAIL("no error");
    } catch (const InvalidArgument &error) {
        QCOMPARE(error.message(), QStringLiteral("PIN must be exactly 6 digits"));
    }
    // Six characters long, so the length is right and only the letter can be refused.
    QVERIFY_THROWS_EXCEPTION(InvalidArgument, crypto::blocking::decodeKeyTransfer(_payload, QStringLiteral("12a456")));
}

void VisualCodePayloadTest::signInCode()
{
    // Read once, so the checks against now and now + 1 do not depend on how long the test takes.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const SignInCode code = decodeSignIn(signInPayload(static_cast<quint32>(now)));
    QCOMPARE(code.channel, QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
    QCOMPARE(code.expiry, now);
    QVERIFY(!code.isExpired(now));       // the current second is not yet past
    QVERIFY(code.isExpired(now + 1));    // one second later it is
    // Read as a signed 32-bit number, these bytes would be -1, a time long past.
    QVERIFY(!decodeSignIn(signInPayload(0xFFFFFFFFu)).isExpired()); // unsigned: far future, not negative
    QCOMPARE(decodeSignIn(signInPayload(0xFFFFFFFFu)).expiry, qint64(0xFFFFFFFFu));
    QCOMPARE(formatErrorOf([] { decodeSignIn(payloadWithHeader(0x11)); }),
             QStringLiteral("wrong code type: expected sign-in, got key transfer"));
}

// The parts are joined with no separator or length, in the order of the arguments. The text goes
// in as UTF-8, so é takes two bytes and the whole is 16 + 32 + 23 = 71 bytes.
void VisualCodePayloadTest::signInChallengeConcatenates()
{
    const QByteArray challenge = signInChallenge(QByteArray(16, '\x01'), QByteArray(32, '\x02'),
                                                 QStringLiteral("https://mail.example/é"));
    QCOMPARE(challenge, QByteArray(16, '\x01') + QByteArray(32, '\x02') + QByteArray("https://mail.example/\xC3\xA9"));
}

void VisualCodePayloadTest::matchCodeChoices()
{
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QStringList choices = test::runTask(crypto::buildMatchCodeChoices(QStringLiteral("07"), key));
    QCOMPARE(choices.size(), 4);
    QVERIFY(choices.contains(QStringLiteral("07")));
    // A set drops duplicates, so a size of 4 proves that the choices all differ.
    QCOMPARE(QSet<QString>(choices.begin(), choices.end()).size(), 4);
    for (const QString &choice : choices) {
        QVERIFY(choice.size() == 2 && choice[0].isDigit() && choice[1].isDigit());
    }
    // The same code and key must give the same choices in the same order, since list comparison
    // takes order into account.
    QCOMPARE(crypto::blocking::buildMatchCodeChoices(QStringLiteral("07"), key), choices);
    // Derived from the key: another key gives another set or order (for these keys, checked once by hand).
    QVERIFY(crypto::blocking::buildMatchCodeChoices(QStringLiteral("07"), QByteArray(32, '\x55')) != choices);
}

void VisualCodePayloadTest::matchCodeRejectsMalformed_data()
{
    QTest::addColumn<QString>("matchCode");
    QTest::newRow("one digit") << "7";
    QTest::newRow("three digits") << "123";
    // In many regular expression dialects, $ also matches before a final newline, so such a
    // pattern would let this through.
    QTest::newRow("trailing newline") << "12\n";
    QTest::newRow("letters") << "ab";
    // Two characters that QChar::isDigit accepts, so a check of length and isDigit alone would
    // pass them.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xD9\xA1\xD9\xA2");
    QTest::newRow("empty") << "";
}

// The key has a valid length, leaving the match code as the only thing to refuse.
void VisualCodePayloadTest::matchCodeRejectsMalformed()
{
    QFETCH(QString, matchCode);
    QCOMPARE(formatErrorOf([&] { crypto::blocking::buildMatchCodeChoices(matchCode, QByteArray(32, '\x01')); }),
             QStringLiteral("Invalid match-code choices"));
}

void VisualCodePayloadTest::workerRendersAndReads()
{
    const QByteArray payload = _payload;
    const QByteArray png = test::runTask(renderVisualCode(payload));
    QImage picture;
    QVERIFY(picture.loadFromData(png, "PNG"));
    QCOMPARE(picture.size(), QSize(720, 720));
    QVERIFY(!picture.hasAlphaChannel());

    const VisualCodeReading reading = test::runTask(decodeVisualCodeDetailed(png));
    // value_or turns a missing payload into an empty array, so a failed reading shows up as an
    // ordinary mismatch.
    QCOMPARE(reading.payload.value_or(QByteArray()), payload);
    QVERIFY2(reading.summary.startsWith(QStringLiteral("Shot #0 · ")), qPrintable(reading.summary));
    QVERIFY2(reading.summary.contains(QStringLiteral(" · full rot0 · 720×720 · Stage: ok · ")), qPrintable(reading.summary));
    QCOMPARE(test::runTask(decodeVisualCode(png)).value_or(QByteArray()), payload);
}

// The two directions fail differently: rendering throws on a wrong length, while reading bytes
// that are no picture returns an empty result.
void VisualCodePayloadTest::workerRefusesWrongLengthAndNonPictures()
{
    try {
        test::runTask(renderVisualCode(QByteArray(76, 'x')));
        QFAIL("no error");
    } catch (const InvalidArgument &error) {
        QCOMPARE(error.message(), QStringLiteral("Blob must be 77 bytes, got 76"));
    }
    QVERIFY(!test::runTask(decodeVisualCode(QByteArray())).has_value());
    const VisualCodeReading reading = test::runTask(decodeVisualCodeDetailed(QByteArray("not a picture")));
    QVERIFY(!reading.payload);
    // Even without a picture the summary is filled in, with the stage reached and all counts at
    // zero.
    QVERIFY(reading.summary.contains(QStringLiteral("Stage: no_image · Otsu=0 · blobs=0 · triples=0 · RS tries=0")));
}

// Supplies main, which creates the application object and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(VisualCodePayloadTest)
#include "visual_code_payload_test.moc"

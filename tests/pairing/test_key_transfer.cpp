// Moving the key between two installations, each with its own data folder, through the picture of a code and
// a PIN; what the user reads when it does not work; and the PIN's digits.

#include "quorvel/client/services/code_reading_hint.h"
#include "quorvel/client/services/key_transfer.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/message.h"
#include "quorvel_crypto/src/visual_code.h"
#include "tests/pairing/pairing_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/test_device.h"

#include <QPainter>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Checks the key transfer below the screens: `createOffer` on one vault makes a picture and a PIN,
// and `receive` on another turns them back into the seed. The caller of `receive` then unlocks the
// vault with that seed, since receiving alone leaves it locked. Failures are compared by the exact
// text the user reads, and by whether a hint goes with it. The hints are tested apart, once from
// drawn pictures through the decoder and once from diagnostics filled in by hand.
const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kNoCode = QStringLiteral("No code found. Fill the circle in the frame and hold steady.");
const QString kWrongPin =
    QStringLiteral("That PIN did not open the code. Check the six digits on the other device and try again.");

// Runs a transfer that must fail and returns its failure for inspection. An exception of another
// type passes through to the test, and success throws.
KeyTransferFailure receiveFailure(KeyTransfer &transfer, const QByteArray &picture, const QString &pin)
{
    try {
        runTask(transfer.receive(picture, pin));
    } catch (const KeyTransferFailure &failure) {
        return failure;
    }
    throw std::runtime_error("receive succeeded where it should have failed");
}

// Raises the first digit by one and wraps at ten, so the result is six digits again and differs
// from `pin` in one place: 402917 becomes 502917, and 902917 becomes 002917. `pin` must not be
// empty.
QString otherPin(const QString &pin)
{
    QString changed = pin;
    changed[0] = QChar(u'0' + (pin[0].digitValue() + 1) % 10);
    return changed;
}

// Gives a null image when the bytes do not decode as PNG.
QImage pictureOf(const QByteArray &png)
{
    return QImage::fromData(png, "PNG");
}

} // namespace

class KeyTransferTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folders;

private slots:
    void initTestCase() { isolateHome(); }

    void pinDigitsAreSixAndUniform()
    {
        // 120 000 digits: a modulo of a random byte makes 0-5 about 4 % likelier than 6-9, which puts the
        // chi-square statistic near 44, far above the 0.1 % critical value of 27.9 for nine degrees of freedom.
        std::array<int, 10> counts{};
        const int pins = 20'000;
        for (int i = 0; i < pins; ++i) {
            const QString pin = drawPin();
            QCOMPARE(pin.size(), 6);
            for (const QChar c : pin) {
                // Has to come before the count: `digitValue` is -1 for a character that is no
                // digit, and as an index that would land far outside the array.
                QVERIFY(c >= u'0' && c <= u'9');
                ++counts[size_t(c.digitValue())];
            }
        }
        // 20 000 pins of six digits spread over ten values make 12 000 of each.
        const double expected = pins * 6 / 10.0;
        double chiSquare = 0;
        for (const int count : counts) {
            // Each digit adds its squared distance from 12 000, divided by 12 000; a digit seen 12
            // 120 times adds 14 400 / 12 000 = 1.2. A fair draw still passes the limit about once
            // in a thousand runs.
            chiSquare += (count - expected) * (count - expected) / expected;
        }
        QVERIFY2(chiSquare < 27.9, qPrintable(QStringLiteral("chi-square %1").arg(chiSquare)));
    }

    void keyMovesToASecondInstallation()
    {
        DevServerFixture server;
        const auto account = server.addAccount(kAlice);
        const auto keyring = std::make_shared<MemoryStoreState>();
        // The two devices share the server but neither folder nor store, so the seed can reach B
        // through the picture and the PIN alone.
        Device a(server.apiBaseUrl(), _folders.filePath(QStringLiteral("a")), std::make_shared<MemoryStoreState>());
        Device b(server.apiBaseUrl(), _folders.filePath(QStringLiteral("b")), keyring);
        runTask(a.session.signIn(kAlice, DevServerFixture::kPassphrase));
        QCOMPARE(a.session.state().status, SessionStatus::signedIn);

        KeyTransfer shower(a.vault);
        const KeyTransferOffer offer = runTask(shower.createOffer());
        QCOMPARE(offer.pin.size(), 6);
        // The offer lives sixty seconds. The lower bound leaves two seconds for the time that
        // passes between making it and this check.
        QVERIFY(offer.remaining() > std::chrono::seconds(58) && offer.remaining() <= std::chrono::seconds(60));
        QVERIFY(!offer.isExpired());
        QVERIFY(offer.isExpired(offer.expiresAt.addMSecs(1)));
        // Five seconds past the end the remaining time is zero and not minus five, so a countdown
        // need not deal with negative values.
        QCOMPARE(offer.remaining(offer.expiresAt.addSecs(5)), std::chrono::milliseconds(0));
        QCOMPARE(pictureOf(offer.picture).size(), QSize(720, 720));
        const KeyTransferOffer next = runTask(shower.createOffer());
        QVERIFY(next.picture != offer.picture); // fresh salt and nonce each time

        // B is given the picture and types the PIN.
        KeyTransfer receiver(b.vault);
        crypto::SecretBytes seed = runTask(receiver.receive(offer.picture, offer.pin));
        QVERIFY(seed == account.seed);
        runTask(b.vault.unlock(seed));
        // Wiped before the vault is compared, so the next check also shows that the vault holds
        // bytes of its own and does not lean on this buffer.
        seed.wipe();
        QVERIFY(b.vault.seed() == account.seed);
        QVERIFY(b.stored("quorvel_identity_seed_v1").has_value());

        // Then signs in with the passphrase and opens the mail the service keeps for the account.
        runTask(b.session.signIn(kAlice, DevServerFixture::kPassphrase));
        QCOMPARE(b.session.state().status, SessionStatus::signedIn);
        const auto record = server.server().store().accounts().byAddress(kAlice);
        QVERIFY(record.has_value());
        // The message is sealed on the server for the account's record; B can read it if the seed
        // it received yields the same mail keys.
        const QString id = server.server().storeSealed(*record, QStringLiteral("inbox"), QByteArray("Hello from A"),
                                                       QJsonObject{{QStringLiteral("subject"), QStringLiteral("Hi")}},
                                                       {}, {});
        const auto message = server.server().store().mail().message(record->id, id);
        QVERIFY(message.has_value());
        // Opening goes in two steps: B's mail keys open the content key, and the content key opens
        // the body. The message id is passed to both, so it has to be the id the message was
        // stored under.
        const crypto::SecretBytes contentKey =
            crypto::blocking::openContentKey(message->sealedKey, b.vault.identity().mailKeys, id);
        const auto body = server.server().store().mail().body(record->id, id);
        QVERIFY(body.has_value());
        QCOMPARE(crypto::blocking::decryptBody(*body, contentKey, id), QByteArray("Hello from A"));
    }

    void receiveRefusesWithItsText_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("typed"); // the right PIN, one digit off, or five digits
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hinted");

        QTest::newRow("sign-in code") << blocking::renderVisualCode(signInPayload(QByteArray(16, 'c'), 2'000'000'000))
                                      << QStringLiteral("right") << QStringLiteral("That is a sign-in code, not a key transfer code.")
                                      << false;
        QTest::newRow("recovery share code") << blocking::renderVisualCode(payloadWithHeader(0x31)) << QStringLiteral("right")
                                             << QStringLiteral("That is a recovery share code, not a key transfer code.")
                                             << false;
        QTest::newRow("version 2") << blocking::renderVisualCode(payloadWithHeader(0x12)) << QStringLiteral("right")
                                   << QStringLiteral("That is not a Quorvel code.") << false;
        QTest::newRow("unassigned type") << blocking::renderVisualCode(payloadWithHeader(0x41)) << QStringLiteral("right")
                                         << QStringLiteral("That is not a Quorvel code.") << false;
        QTest::newRow("picture without a code") << blankPicture() << QStringLiteral("right") << kNoCode << true;
        QTest::newRow("not a picture") << QByteArray("GIF89a but not really") << QStringLiteral("right") << kNoCode << true;
        // An empty picture tells the test to draw a real transfer code, since this row and the
        // next need a code that fits the seed and PIN made there.
        QTest::newRow("wrong PIN") << QByteArray() << QStringLiteral("one off") << kWrongPin << false;
        QTest::newRow("PIN of five digits") << QByteArray() << QStringLiteral("five") << kWrongPin << false;
    }

    void receiveRefusesWithItsText()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(bool, hinted);

        // Kept by the test as well as by the device, so its entries can be looked at after the
        // refusal.
        const auto keyring = std::make_shared<MemoryStoreState>();
        // No server is started here, so the refusal has to come from the picture and the PIN by
        // themselves.
        Device b(QUrl(QStringLiteral("http://127.0.0.1:9/api")), _folders.filePath(QStringLiteral("refused")), keyring);
        const crypto::SecretBytes seed = crypto::randomSecret(32);
        const QString pin = drawPin();
        if (picture.isEmpty()) {
            picture = blocking::renderVisualCode(crypto::blocking::encodeKeyTransfer(seed, pin));
        }
        // "right" keeps the PIN, "five" drops its last digit, and any other word changes the first
        // digit.
        const QString entered = typed == QLatin1String("right") ? pin
                                : typed == QLatin1String("five") ? pin.left(5)
                                                                 : otherPin(pin);

        KeyTransfer receiver(b.vault);
        const KeyTransferFailure failure = receiveFailure(receiver, picture, entered);
        QCOMPARE(failure.message(), message);
        // Compares whether a hint is present, not its wording. In the rows above a hint goes with
        // pictures in which no code was found, and not with a code of the wrong kind or a wrong
        // PIN.
        QCOMPARE(!failure.hint().isEmpty(), hinted);
        // Nothing of a seed reached the receiving installation.
        QVERIFY(!b.vault.isUnlocked());
        QVERIFY(keyring->entries.isEmpty());
    }

    // A locked vault is reported as a `StateError`, not as a `KeyTransferFailure`; another type of
    // exception would escape the handler and fail the test.
    void lockedVaultOffersNothing()
    {
        Device a(QUrl(QStringLiteral("http://127.0.0.1:9/api")), _folders.filePath(QStringLiteral("locked")),
                 std::make_shared<MemoryStoreState>());
        KeyTransfer shower(a.vault);
        try {
            runTask(shower.createOffer());
            QFAIL("an offer came from a locked vault");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("The vault is locked."));
        }
    }

    void hintSaysWhatToChange_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("hintStart");

        // The PIN is arbitrary, because the hint tests stop at reading the picture and do not open
        // the code.
        const QImage code = pictureOf(blocking::renderVisualCode(crypto::blocking::encodeKeyTransfer(
            crypto::randomSecret(32), QStringLiteral("123456"))));
        // A screenshot of a whole desktop with the circle small in one corner.
        QImage desktop(3000, 2000, QImage::Format_RGB32);
        desktop.fill(Qt::white);
        {
            QPainter painter(&desktop);
            // Shrinks the 720-pixel code to 60 pixels, a twelfth of its size.
            painter.drawImage(QRect(40, 40, 60, 60), code);
        }
        QTest::newRow("circle too small") << pngOf(desktop) << QStringLiteral("If the circle is in the picture, it may be too small");
        QTest::newRow("not a picture") << QByteArray("plain text") << QStringLiteral("That file is not a picture");

        // Half of the circle cut off by the edge of a screenshot.
        QImage half(900, 900, QImage::Format_RGB32);
        half.fill(Qt::white);
        {
            // The inner block ends the painter before the image is encoded.
            QPainter painter(&half);
            // Copies the right half of the code, 360 of its 720 columns, and sets it against the
            // left edge, so the cut runs through the middle of the circle. Vertically it fills 90
            // to 810 of 900, so nothing is lost there.
            painter.drawImage(QPoint(0, 90), code.copy(360, 0, 360, 720));
        }
        QTest::newRow("half the circle") << pngOf(half) << QStringLiteral("Only part of the circle");
    }

    void hintSaysWhatToChange()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QString, hintStart);
        const VisualCodeReading reading = runTask(decodeVisualCodeDetailed(picture));
        QVERIFY(!reading.payload);
        // Compares the start of the hint only, so the advice after it may be reworded; the
        // decoder's own summary is printed on a mismatch.
        QVERIFY2(codeReadingHint(reading.diagnostics).startsWith(hintStart), qPrintable(reading.summary));
    }

    void hintFollowsTheDecodersStage_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("marks");
        QTest::addColumn<int>("triples");
        QTest::addColumn<QString>("hintStart");
        QTest::newRow("no picture") << QStringLiteral("no_image") << 0 << 0 << QStringLiteral("That file is not a picture");
        QTest::newRow("marks not found") << QStringLiteral("blobs") << 0 << 0 << QStringLiteral("If the circle is in the picture, it may be too small");
        QTest::newRow("two marks of four") << QStringLiteral("blobs") << 2 << 0 << QStringLiteral("Only part of the circle");
        // This row and the next share a stage, and the triples set them apart: with none, even
        // five marks count as a partial circle, while with three the circle counts as found and
        // its dots are to blame.
        QTest::newRow("no triangle of marks") << QStringLiteral("rs_fail") << 5 << 0 << QStringLiteral("Only part of the circle");
        QTest::newRow("dots unreadable") << QStringLiteral("rs_fail") << 4 << 3 << QStringLiteral("The circle was found but its dots did not read");
        QTest::newRow("read") << QStringLiteral("ok") << 4 << 1 << QStringLiteral("");
    }

    void hintFollowsTheDecodersStage()
    {
        QFETCH(QString, stage);
        QFETCH(int, marks);
        QFETCH(int, triples);
        QFETCH(QString, hintStart);
        vorn::code::VisualCodeDecodeDiagnostics diagnostics;
        diagnostics.stage = stage.toStdString();
        diagnostics.blobCount = marks;
        diagnostics.tripleCount = triples;
        const QString hint = codeReadingHint(diagnostics);
        // Every string starts with the empty one, so the "read" row would pass with any hint; an
        // empty expectation therefore demands an empty hint.
        QVERIFY(hintStart.isEmpty() ? hint.isEmpty() : hint.startsWith(hintStart));
    }
};

QTEST_MAIN(KeyTransferTest)
#include "test_key_transfer.moc"

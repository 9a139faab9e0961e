// Byte helpers, AES-GCM blobs, HKDF, SHA-256, and the passphrase and PIN derivations against published vectors.

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/digest.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/kdf.h"
#include "tests/crypto/crypto_test_support.h"
#include "tests/support/run_task.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::crypto;
using quorvel::test::errorOf;
using quorvel::test::hex;
using quorvel::test::runTask;

namespace {

// Checks the crypto helpers two ways: known answers fix their exact output, and damaged or wrongly
// sized input fixes the exception type and often its text. Calls that return a task go through
// `runTask`, while the `blocking::` forms are called directly. `errorOf` turns an expected
// exception into its message, or into "<no error>" when nothing was thrown, so one comparison
// covers both outcomes. The slots share no state, and a slot ending in `_data` supplies the rows
// for the slot of the same name.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // The file closes when this object goes out of scope, so all bytes are written before the
    // caller hashes the path. A failed check here returns from the helper only; the calling test
    // is marked failed but carries on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared.
// With no members to set up, a new test can go anywhere in the list.
class CryptoPrimitivesTest : public QObject {
    Q_OBJECT

private slots:
    void bytesHelpers()
    {
        QCOMPARE(toHex(hex("0AFF")), QStringLiteral("0aff"));
        // An odd length is a caller's mistake (InvalidArgument), while an even length with a bad
        // digit is bad data (FormatError). The second check compares against "<no error>", so it
        // requires the throw but leaves the wording free.
        QCOMPARE(errorOf<InvalidArgument>([] { fromHex(u"abc"); }), QStringLiteral("hex string has odd length"));
        QVERIFY(errorOf<FormatError>([] { fromHex(u"zz"); }) != QStringLiteral("<no error>"));
        // The byte 0xFF cannot occur in valid UTF-8. Decoding puts U+FFFD in its place instead of
        // throwing.
        QCOMPARE(fromUtf8(QByteArray("\xff", 1)), QString(QChar(0xFFFD)));
        // Offset 1 skips the leading 00 and reads the last four of five bytes, so the read ends
        // exactly at the end of the buffer. All bits set also shows that the result stays
        // unsigned.
        QCOMPARE(readUint32BE(hex("00ffffffff"), 1), quint32(0xFFFFFFFFu));
        QCOMPARE(readUint32BE(hex("01020304")), quint32(0x01020304u));
        QCOMPARE(concatBytes({"ab", "", "c"}), QByteArray("abc"));
        QCOMPARE(fromBase64(u"aGk="), QByteArray("hi"));
        QVERIFY(errorOf<FormatError>([] { fromBase64(u"a$b="); }) != QStringLiteral("<no error>"));
        QCOMPARE(randomBytes(24).size(), 24);
        // Two honest 32-byte draws match with a chance of 1 in 2^256, so this comparison does not
        // fail at random.
        QVERIFY(randomBytes(32) != randomBytes(32));
    }

    void wipeZeroesInPlaceWithoutTouchingOtherCopies()
    {
        QByteArray original("secret");
        // QByteArray shares its buffer on copy, so both names point at the same six bytes until
        // one is written to. `wipe` has to detach first, or `original` would be zeroed too. The
        // length stays 6: the bytes become zero, but the array is not emptied.
        QByteArray copy = original;
        wipe(copy);
        QCOMPARE(copy, QByteArray(6, '\0'));
        QCOMPARE(original, QByteArray("secret"));

        // Text is wiped by its last holder: a holder that shares it only lets go, and never clobbers the others.
        QString text = QString::fromLatin1("secret text");
        QString shared = text;
        wipe(shared);
        QVERIFY(shared.isEmpty());
        QCOMPARE(text, QStringLiteral("secret text"));
        std::optional<QString> held = text;
        // The optional itself is reset, not left holding an empty string.
        wipe(held);
        QVERIFY(!held);
        // `shared` and `held` have let go by now, which leaves `text` as the last holder.
        wipe(text);
        QVERIFY(text.isEmpty());

        SecretBytes secret = SecretBytes::copyOf("key");
        SecretBytes moved = std::move(secret);
        QCOMPARE(moved.toByteArray(), QByteArray("key"));
        // As with QByteArray, wiping keeps the length: three zero bytes remain.
        moved.wipe();
        QCOMPARE(moved.toByteArray(), QByteArray(3, '\0'));
    }

    // McGrew and Viega's GCM test cases 13 and 14 (AES-256, zero key and nonce).
    void gcmKnownAnswers()
    {
        const QByteArray key(32, '\0');
        const QByteArray nonce(12, '\0');
        // With no plaintext the blob is only nonce and tag: 24 hex zeros for the 12-byte nonce,
        // then 32 hex digits for the 16-byte tag.
        QCOMPARE(toHex(runTask(aeadEncryptWithNonce({}, key, nonce))),
                 QStringLiteral("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b"));
        const QByteArray blob = runTask(aeadEncryptWithNonce(QByteArray(16, '\0'), key, nonce));
        // Dropping the 12-byte nonce leaves 32 bytes, 16 of ciphertext followed by the 16-byte
        // tag. This fixes the order of the parts within a blob.
        QCOMPARE(toHex(blob.sliced(12)), QStringLiteral("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
        QCOMPARE(runTask(aeadDecrypt(blob, key)), QByteArray(16, '\0'));
    }

    void aeadRoundTripsAndBoundaries()
    {
        const SecretBytes key = generateKey();
        const QByteArray empty = runTask(aeadEncrypt({}, key));
        // An empty message still costs 12 bytes of nonce and 16 of tag, so 28 is the smallest
        // valid blob. The 27-byte one below is refused for its length, with a different message
        // from a failed authentication.
        QCOMPARE(empty.size(), 28);
        QCOMPARE(runTask(aeadDecrypt(empty, key)), QByteArray());
        QCOMPARE(errorOf<FormatError>([&] { runTask(aeadDecrypt(empty.first(27), key)); }),
                 QStringLiteral("ciphertext is too short to be valid"));

        // Absent associated data is the same as empty associated data.
        const QByteArray blob = runTask(aeadEncrypt("hello", key));
        QCOMPARE(runTask(aeadDecrypt(blob, key, QByteArrayView(""))), QByteArray("hello"));
        QVERIFY(runTask(aeadEncrypt("hello", key)) != blob); // fresh nonce every time

        const QByteArray nonce = blob.first(12);
        // The 28 taken off is nonce plus tag. For "hello" the blob has 33 bytes, so 5 remain,
        // starting at offset 12.
        const QByteArray ciphertext = blob.sliced(12, blob.size() - 28);
        const QByteArray tag = blob.last(16);
        QCOMPARE(runTask(aeadDecryptDetached(ciphertext, tag, key, nonce)).toByteArray(), QByteArray("hello"));
    }

    void aeadRejectsEveryAlteration()
    {
        const SecretBytes key = generateKey();
        const QByteArray blob = runTask(aeadEncrypt("attack at dawn", key, "ad"));
        const QString failed = QString::fromLatin1(kDecryptionFailed);
        // The blob is 12 + 14 + 16 = 42 bytes, so the loop flips one bit in each byte of nonce,
        // ciphertext and tag in turn. Each must give the same message, so the error does not tell
        // which part was changed.
        for (qsizetype i = 0; i < blob.size(); ++i) {
            // Starting from a new copy keeps the change to a single bit. Writing through
            // `altered[i]` detaches it, so `blob` stays intact for the next round.
            QByteArray altered = blob;
            altered[i] = char(altered[i] ^ 0x01);
            QCOMPARE(errorOf<FormatError>([&] { runTask(aeadDecrypt(altered, key, "ad")); }), failed);
        }
        // The associated data is not stored in the blob but is covered by the tag, so the reader
        // must supply the same "ad". Different data, none at all, or another key fail just as a
        // flipped bit does.
        QCOMPARE(errorOf<FormatError>([&] { runTask(aeadDecrypt(blob, key, "other")); }), failed);
        QCOMPARE(errorOf<FormatError>([&] { runTask(aeadDecrypt(blob, key)); }), failed);
        QCOMPARE(errorOf<FormatError>([&] { runTask(aeadDecrypt(blob, generateKey(), "ad")); }), failed);
        const QByteArray tag = blob.last(16);
        QCOMPARE(errorOf<FormatError>([&] {
                     runTask(aeadDecryptDetached(blob.sliced(12, blob.size() - 28), tag, key, blob.first(12)));
                 }),
                 failed); // detached decryption has no associated data
    }

    void aeadSizeChecksComeFirst()
    {
        // Both arguments are wrong here: 3 bytes are too few for a blob and 31 too few for a key.
        // Getting the key's InvalidArgument instead of the blob's FormatError proves which check
        // runs first.
        QCOMPARE(errorOf<InvalidArgument>([] { runTask(aeadDecrypt(QByteArray(3, 'x'), QByteArray(31, 'k'))); }),
                 QStringLiteral("AES key must be 32 bytes, got 31"));
        QCOMPARE(errorOf<InvalidArgument>([] { runTask(aeadEncrypt("x", QByteArray(31, 'k'))); }),
                 QStringLiteral("AES key must be 32 bytes, got 31"));
        QCOMPARE(errorOf<InvalidArgument>([] { runTask(aeadEncryptWithNonce("x", QByteArray(32, 'k'), "short")); }),
                 QStringLiteral("nonce must be 12 bytes, got 5"));
    }

    // RFC 5869 test cases 1 and 3 (the first 32 bytes of their output), and the program's two HKDF forms.
    void hkdfVectors()
    {
        // The arguments of `blocking::hkdfSha256` are key material, salt and info, in that order.
        const QByteArray ikm(22, '\x0b');
        QCOMPARE(toHex(blocking::hkdfSha256(ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"))),
                 QStringLiteral("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"));
        // Test case 3 has empty salt and empty info. Matching it shows that `hkdfExpand` runs the
        // whole of HKDF with an empty salt, not just the RFC's expand step.
        QCOMPARE(toHex(runTask(hkdfExpand(ikm, ""))),
                 QStringLiteral("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
        // An empty salt equals a salt of 32 zero bytes.
        QCOMPARE(runTask(hkdfExpand(ikm, kLabelAuth)), blocking::hkdfSha256(ikm, QByteArray(32, '\0'), kLabelAuth));
        // This form takes a salt but no label; its result equals the full function with
        // `kLabelSeal` as the info.
        QCOMPARE(runTask(hkdfWithSalt(ikm, "salt")), blocking::hkdfSha256(ikm, "salt", kLabelSeal));
        // The label alone separates keys drawn from the same material, so changing a label changes
        // every key derived with it.
        QVERIFY(!(runTask(hkdfExpand(ikm, kLabelAuth)) == runTask(hkdfExpand(ikm, kLabelWrap))));
    }

    // FIPS 180-2's one-block message and the empty input, from a buffer and from a file.
    void sha256Vectors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    void sha256Vectors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        // QBuffer reads straight from `input`, so `input` must stay alive and unchanged while the
        // buffer is in use.
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // A failed read gives an empty optional. Falling back to "none" turns that into an
        // ordinary mismatch (hex 6e6f6e65) in place of reading a missing value.
        QCOMPARE(toHex(sha256(buffer).value_or("none")), digest);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("input")), input);
        QCOMPARE(toHex(sha256OfFile(dir.filePath(QStringLiteral("input"))).value_or("none")), digest);
    }

    // Files read in several blocks, and one that ends exactly on a block's end, against Qt's own SHA-256.
    void sha256OfFileReadInBlocks_data()
    {
        QTest::addColumn<qsizetype>("size");
        // The three sizes cover one read that does not fill the block, a full block followed
        // directly by the end of the file, and two full blocks with a 17-byte rest.
        QTest::newRow("one byte short of a block") << kHashBlockBytes - 1;
        QTest::newRow("exactly one block") << kHashBlockBytes;
        QTest::newRow("two blocks and a part") << 2 * kHashBlockBytes + 17;
    }
    void sha256OfFileReadInBlocks()
    {
        QFETCH(qsizetype, size);
        QByteArray content(size, Qt::Uninitialized);
        // Seeding with the size gives the same bytes on each run, so a failure can be repeated.
        // The loop fills the whole array, which starts uninitialized.
        QRandomGenerator random{quint32(size)};
        for (char &byte : content) {
            byte = char(random.bounded(256));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("archive"));
        writeFile(path, content);
        const std::optional<QByteArray> digest = sha256OfFile(path);
        QVERIFY(digest);
        QCOMPARE(*digest, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    // Failure to read must not look like an empty file, which has a valid digest of its own.
    void sha256OfWhatCannotBeReadIsNone()
    {
        QTemporaryDir dir;
        QVERIFY(!sha256OfFile(dir.filePath(QStringLiteral("missing"))));

        writeFile(dir.filePath(QStringLiteral("closed")), "abc");
        QFile closed(dir.filePath(QStringLiteral("closed"))); // never opened: every read fails
        // This has to come before the read that triggers the warning. Qt Test also fails the test
        // if the announced message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("device not open")));
        QVERIFY(!sha256(closed));
    }

    // Expected Argon2id output computed with the reference implementation's command line:
    // echo -n "correct horse" | argon2 0123456789abcdef -id -t 3 -k 65536 -p 1 -l 32 -r
    void passphraseKeysFollowArgon2idVector()
    {
        // This is the Argon2id output itself, which the function under test does not return.
        // Running it through HKDF with each label gives the two expected keys, so both the
        // stretching and the split are checked.
        const SecretBytes stretched = SecretBytes::copyOf(
            hex("92599c67f23f1d9dce9b6f0cfb5a9b18ce110336de00799947472465edd9e49a"));
        const PassphraseKeys keys = runTask(deriveFromPassphrase(QStringLiteral("correct horse"), "0123456789abcdef"));
        QCOMPARE(keys.authKey, blocking::hkdfExpand(stretched, kLabelAuth));
        QCOMPARE(keys.wrapKey, blocking::hkdfExpand(stretched, kLabelWrap));
    }

    void passphraseRules()
    {
        const QByteArray salt(16, 's');
        QCOMPARE(errorOf<InvalidArgument>([&] { runTask(deriveFromPassphrase(QString(), salt)); }),
                 QStringLiteral("passphrase must not be empty"));
        QCOMPARE(errorOf<InvalidArgument>([&] { runTask(deriveFromPassphrase(QStringLiteral("pw"), salt.first(15))); }),
                 QStringLiteral("salt must be 16 bytes, got 15"));
        // Typed exactly: surrounding spaces are part of the passphrase.
        const auto plain = runTask(deriveFromPassphrase(QStringLiteral("pass"), salt));
        const auto spaced = runTask(deriveFromPassphrase(QStringLiteral(" pass "), salt));
        QVERIFY(!(plain.authKey == spaced.authKey));
        // Three spaces count as a passphrase, so the check for emptiness must not trim first.
        QCOMPARE(runTask(deriveFromPassphrase(QStringLiteral("   "), salt)).authKey.size(), 32);
    }

    void pinFormat_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        // A PIN is text, not a number: leading zeros count towards the six digits.
        QTest::newRow("six zeros") << QStringLiteral("000000") << true;
        QTest::newRow("five digits") << QStringLiteral("12345") << false;
        QTest::newRow("seven digits") << QStringLiteral("1234567") << false;
        QTest::newRow("five digits and a letter") << QStringLiteral("12345a") << false;
        // A regular expression ending in `$` would let this through, because `$` also matches just
        // before a final line break.
        QTest::newRow("trailing line break") << QStringLiteral("123456\n") << false;
        // These are decimal digits to Unicode and to `QChar::isDigit`, so the rule has to test for
        // ASCII 0 to 9.
        QTest::newRow("arabic-indic digits") << QStringLiteral("١٢٣٤٥٦") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void pinFormat()
    {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        // The blocking form is enough because only the error matters; the derived key is dropped.
        const QString error = errorOf<InvalidArgument>([&] { blocking::deriveFromPin(pin, QByteArray(16, 's')); });
        QCOMPARE(error, accepted ? QStringLiteral("<no error>") : QStringLiteral("PIN must be exactly 6 digits"));
    }

    // Expected value from Python's hashlib.pbkdf2_hmac('sha256', b'123456', bytes(range(16)), 200000, 32).
    void pinKeyVector()
    {
        QByteArray salt;
        // Builds the bytes 00 to 0f, the same salt as Python's `bytes(range(16))`.
        for (char i = 0; i < 16; ++i) {
            salt.append(i);
        }
        QCOMPARE(toHex(runTask(deriveFromPin(QStringLiteral("123456"), salt))),
                 QStringLiteral("56e0f12982d8214698f473a77b69d38525948dfc7fefe58a8594e0447a4f8eea"));
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(CryptoPrimitivesTest)
#include "test_primitives.moc"

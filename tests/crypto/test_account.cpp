// What sign-in sends, seed unwrapping and passphrase change, end to end through Argon2id.

#include "quorvel_crypto/src/account.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/kdf.h"
#include "tests/support/run_task.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::crypto;
using quorvel::test::runTask;

// Follows one account seed through wrapping under a passphrase, sign-in, unwrapping and a change
// of passphrase, then feeds the same calls bad input. The first test builds the stored values by
// hand from the lower-level derivation and encryption, so the account functions are checked
// against something other than themselves. The values from before the change then serve to check
// what the change returns.
class CryptoAccountTest : public QObject {
    Q_OBJECT

private slots:
    void activationSignInAndPassphraseChange()
    {
        // What an activation stores on the server: the salt, the auth key and the wrapped seed.
        const SecretBytes seed = randomSecret(kSeedBytes);
        const QByteArray salt = generateSalt();
        const QString saltText = toBase64(salt);
        const PassphraseKeys keys = runTask(deriveFromPassphrase(QStringLiteral("old phrase"), salt));
        const QString wrapped = toBase64(blocking::aeadEncrypt(seed, keys.wrapKey));

        // Sign-in has only the phrase and the base64 salt, and must arrive at the same auth key as
        // the direct derivation.
        QCOMPARE(runTask(deriveAuthKey(QStringLiteral("old phrase"), saltText)), toBase64(keys.authKey));
        QCOMPARE(runTask(unwrapSeed(wrapped, QStringLiteral("old phrase"), saltText)), seed);
        try {
            runTask(unwrapSeed(wrapped, QStringLiteral("wrong phrase"), saltText));
            QFAIL("a wrong passphrase opened the seed");
        } catch (const FormatError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromLatin1(kDecryptionFailed));
        }

        const PassphraseChange change = runTask(
            changePassphrase(seed, QStringLiteral("old phrase"), saltText, QStringLiteral("new phrase")));
        // The change carries proof of the old phrase along with the new values.
        QCOMPARE(change.currentAuthKey, toBase64(keys.authKey));
        QCOMPARE(fromBase64(change.passphraseSalt).size(), kSaltBytes);
        QVERIFY(change.passphraseSalt != saltText);
        // The 32-byte seed grows by a 12-byte nonce and a 16-byte tag: 60.
        QCOMPARE(fromBase64(change.wrappedSeed).size(), 60);
        QCOMPARE(runTask(deriveAuthKey(QStringLiteral("new phrase"), change.passphraseSalt)), change.authKey);
        QCOMPARE(runTask(unwrapSeed(change.wrappedSeed, QStringLiteral("new phrase"), change.passphraseSalt)), seed);

        const QJsonObject json = change.toJson();
        // QJsonObject returns its keys sorted, so the list is in alphabetical order.
        QCOMPARE(json.keys(), (QStringList{"authKey", "currentAuthKey", "passphraseSalt", "wrappedSeed"}));
        QCOMPARE(json.value(QStringLiteral("wrappedSeed")).toString(), change.wrappedSeed);
    }

    void badInputsFailClearly()
    {
        QVERIFY_THROWS_EXCEPTION(InvalidArgument,
                                 runTask(changePassphrase(SecretBytes(31), QStringLiteral("a"), toBase64(generateSalt()),
                                                          QStringLiteral("b"))));
        // Text that is not base64 is a FormatError; the next line decodes well but gives a salt of
        // 5 bytes, which is an InvalidArgument.
        QVERIFY_THROWS_EXCEPTION(FormatError, runTask(deriveAuthKey(QStringLiteral("a"), QStringLiteral("%%%"))));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, runTask(deriveAuthKey(QStringLiteral("a"), toBase64("short"))));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, runTask(deriveAuthKey(QString(), toBase64(generateSalt()))));
    }
};

QTEST_GUILESS_MAIN(CryptoAccountTest)
#include "test_account.moc"

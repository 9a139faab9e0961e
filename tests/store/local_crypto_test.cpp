/*
 * Tests LocalCrypto over an in-memory platform store: how the key is made, kept and replaced, and
 * how text, bytes and JSON are sealed and opened again. init() gives each test a fresh folder,
 * store state and AppSecureStorage, so no key carries over. A restart is modelled by a second
 * LocalCrypto over the same storage, which must find the stored key. ensureReady() has to run
 * before sealing, which otherwise throws StateError, whereas a value that cannot be opened comes
 * back as std::nullopt.
 */
#include "quorvel/client/store/local_crypto.h"
#include "quorvel_crypto/src/errors.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

class LocalCryptoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the MemoryStore inside _storage, so a test can read or plant entries without
    // going through AppSecureStorage.
    std::shared_ptr<MemoryStoreState> _platform;
    std::unique_ptr<AppSecureStorage> _storage;

    const QString kKey = QString::fromLatin1(kVaultKeyKey);

    // A missing entry decodes to an empty array, so the size checks against 32 also fail when no
    // key was stored.
    QByteArray storedKey() const { return QByteArray::fromBase64(_platform->entries.value(kKey).toLatin1()); }

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _platform = std::make_shared<MemoryStoreState>();
        _storage = std::make_unique<AppSecureStorage>(std::make_unique<MemoryStore>(_platform), _dir->path());
    }

    void keyIsCreatedOnceAndSharedByRestarts()
    {
        LocalCrypto first(*_storage);
        runTask(first.ensureReady());
        QCOMPARE(storedKey().size(), 32);
        const QString stored = _platform->entries.value(kKey);
        runTask(first.ensureReady());
        QCOMPARE(_platform->entries.value(kKey), stored);

        // The envelope sign lies outside Latin-1, so a conversion through Latin-1 on either side
        // would break the round trip.
        const QString sealed = runTask(first.sealText(u"héllo ✉"_s));
        QVERIFY(sealed.startsWith(u"qvenc1:"_s));
        LocalCrypto afterRestart(*_storage);
        runTask(afterRestart.ensureReady());
        QCOMPARE(runTask(afterRestart.openText(sealed)), std::optional<QString>(u"héllo ✉"_s));
        QCOMPARE(_platform->entries.value(kKey), stored);
    }

    void unusableStoredKeyIsReplaced_data()
    {
        QTest::addColumn<QString>("stored");
        // Valid Base64 of the wrong length: it decodes to 16 bytes where a key has 32.
        QTest::newRow("16 bytes") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
        QTest::newRow("not Base64") << u"***"_s;
        QTest::newRow("empty") << QString();
    }
    void unusableStoredKeyIsReplaced()
    {
        QFETCH(QString, stored);
        _platform->entries.insert(kKey, stored);
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        QCOMPARE(storedKey().size(), 32);
        // Opening with a second instance shows that the replacement key reached the store and is
        // not just held in memory.
        const QByteArray sealed = runTask(crypto.sealBytes("x"));
        LocalCrypto afterRestart(*_storage);
        runTask(afterRestart.ensureReady());
        QCOMPARE(runTask(afterRestart.openBytes(sealed)), std::optional<QByteArray>("x"));
    }

    // Two callers making encryption ready at once must end with one key, the one in the store.
    void concurrentEnsureReadyAgreesOnOneKey()
    {
        _platform->yields = true;
        LocalCrypto crypto(*_storage);
        // The coroutine reaches crypto through the lambda's captures, so the lambda is a named
        // local that outlives the run.
        auto both = [&]() -> QCoro::Task<void> {
            // QCoro tasks start when called, so the second call begins before the first has been
            // awaited.
            auto first = crypto.ensureReady();
            auto second = crypto.ensureReady();
            co_await std::move(first);
            co_await std::move(second);
        };
        runTask(both());
        const QByteArray sealed = runTask(crypto.sealBytes("mail"));
        LocalCrypto afterRestart(*_storage);
        runTask(afterRestart.ensureReady());
        QCOMPARE(runTask(afterRestart.openBytes(sealed)), std::optional<QByteArray>("mail"));
    }

    void notReady()
    {
        LocalCrypto crypto(*_storage);
        try {
            runTask(crypto.sealText(u"x"_s));
            QFAIL("sealed without a key");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), u"Local encryption is not ready. Call ensureReady()."_s);
        }
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(crypto.sealBytes("x")));
        // 40 bytes is more than the 28 of the smallest blob, so length is not what makes this
        // fail; there is no key. Text without the prefix needs none and is returned unchanged.
        QCOMPARE(runTask(crypto.openBytes(QByteArray(40, 'x'))), std::nullopt);
        QCOMPARE(runTask(crypto.openText(u"plain"_s)), std::optional<QString>(u"plain"_s));
    }

    void emptyTextSealsToTheSmallestBlob()
    {
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        const QString sealed = runTask(crypto.sealText(QString()));
        QVERIFY(sealed.startsWith(u"qvenc1:"_s));
        // The prefix is 7 characters, so mid(7) is the Base64 part. With no text inside, the 28
        // bytes are what sealing itself adds.
        QCOMPARE(QByteArray::fromBase64(sealed.mid(7).toLatin1()).size(), 28);
        QCOMPARE(runTask(crypto.openText(sealed)), std::optional<QString>(QString()));
    }

    void openText_data()
    {
        QTest::addColumn<QVariant>("value"); // invalid: absent
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("absent") << QVariant() << QVariant();
        QTest::newRow("plain text passes through") << QVariant(u"hello"_s) << QVariant(u"hello"_s);
        QTest::newRow("prefix in the middle is plain") << QVariant(u"x qvenc1:"_s) << QVariant(u"x qvenc1:"_s);
        QTest::newRow("invalid Base64") << QVariant(u"qvenc1:@@@@"_s) << QVariant();
        // "AAAA" decodes to 3 bytes, below the 28-byte minimum.
        QTest::newRow("too short") << QVariant(u"qvenc1:AAAA"_s) << QVariant();
        QTest::newRow("prefix only") << QVariant(u"qvenc1:"_s) << QVariant();
        // 40 bytes passes the minimum length, so this value has to be turned down by the
        // decryption itself.
        QTest::newRow("random blob")
            << QVariant(u"qvenc1:"_s + QString::fromLatin1(QByteArray(40, 'r').toBase64())) << QVariant();
    }
    void openText()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        const auto input = value.isValid() ? std::optional(value.toString()) : std::nullopt;
        const auto output = expected.isValid() ? std::optional(expected.toString()) : std::nullopt;
        QCOMPARE(runTask(crypto.openText(input)), output);
    }

    void tamperedValuesOpenAsNothing()
    {
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        QByteArray blob = runTask(crypto.sealBytes("secret body"));
        QCOMPARE(runTask(crypto.openBytes(blob)), std::optional<QByteArray>("secret body"));
        // Changing a single bit must make the whole value unreadable, not return slightly
        // different bytes.
        blob[14] = char(blob[14] ^ 1);
        QCOMPARE(runTask(crypto.openBytes(blob)), std::nullopt);
        // 27 bytes is one less than the smallest blob, so this covers the short-input edge.
        QCOMPARE(runTask(crypto.openBytes(blob.left(27))), std::nullopt);
    }

    void openJson()
    {
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        const QJsonObject object{{"subject", "Hi"}};
        const auto sealedJson = [&](const QByteArray &json) { return runTask(crypto.sealText(QString::fromUtf8(json))); };
        // Sealed and plain JSON both open, but only when the top level is an object: an array, a
        // bare string and broken JSON give nothing.
        QCOMPARE(runTask(crypto.openJson(sealedJson(QJsonDocument(object).toJson()))), std::optional(object));
        QCOMPARE(runTask(crypto.openJson(QString::fromUtf8(QJsonDocument(object).toJson()))), std::optional(object));
        QCOMPARE(runTask(crypto.openJson(sealedJson("[1, 2]"))), std::nullopt);
        QCOMPARE(runTask(crypto.openJson(sealedJson("{not json"))), std::nullopt);
        QCOMPARE(runTask(crypto.openJson(sealedJson("\"text\""))), std::nullopt);
        QCOMPARE(runTask(crypto.openJson(std::nullopt)), std::nullopt);
    }

    void resetMakesOldValuesUnreadable()
    {
        LocalCrypto crypto(*_storage);
        runTask(crypto.ensureReady());
        const QString oldKey = _platform->entries.value(kKey);
        const QString sealed = runTask(crypto.sealText(u"before"_s));
        runTask(crypto.reset());
        QVERIFY(!crypto.isReady());
        QVERIFY(!_platform->entries.contains(kKey));
        // Checked twice: here there is no key at all, and below there is a new key that does not
        // fit the old value.
        QCOMPARE(runTask(crypto.openText(sealed)), std::nullopt);
        runTask(crypto.ensureReady());
        QVERIFY(_platform->entries.value(kKey) != oldKey);
        QCOMPARE(runTask(crypto.openText(sealed)), std::nullopt);
    }
};

int main(int argc, char **argv)
{
    // Runs before the application object and the tests, so whatever they look up afterwards sees
    // the isolated home.
    isolateHome();
    QCoreApplication app(argc, argv);
    LocalCryptoTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "local_crypto_test.moc"

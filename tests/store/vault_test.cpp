/*
 * Checks how a vault is unlocked, refilled from storage and locked again, using a real
 * AppSecureStorage on top of an in-memory platform store. The test and that store share one state
 * object: a test plants or inspects raw entries in _platform->entries, while the vault reaches the
 * same entries through _storage. State and storage are rebuilt before each test function and each
 * data row, so no stored seed carries over. Vault operations that touch storage go through
 * runTask, which hands back their result or lets their exception through.
 */
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/errors.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using quorvel::test::stateErrorOf;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// The vault accepts seeds of exactly 32 bytes; a different fill gives a different seed and so a
// different key pair.
QByteArray seedOf(char fill)
{
    return QByteArray(32, fill);
}

} // namespace

class VaultTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<MemoryStoreState> _platform;
    std::unique_ptr<AppSecureStorage> _storage;

    const QString kSeedKey = QString::fromLatin1(kIdentitySeedKey);

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _platform = std::make_shared<MemoryStoreState>();
        _storage = std::make_unique<AppSecureStorage>(std::make_unique<MemoryStore>(_platform), _dir->path());
    }

    void unlockDerivesAndPersists()
    {
        Vault vault(*_storage);
        QVERIFY(!vault.isUnlocked());
        const QByteArray seed = seedOf('\x07');
        runTask(vault.unlock(seed));
        QVERIFY(vault.isUnlocked());
        QCOMPARE(vault.seed().toByteArray(), seed);
        QCOMPARE(vault.identity().mailKeys.publicKey, crypto::blocking::deriveIdentity(seed).mailKeys.publicKey);
        QCOMPARE(_platform->entries.value(kSeedKey), QString::fromLatin1(seed.toBase64()));

        Vault quiet(*_storage);
        // The unlock above stored its seed under the same key, so the entries are emptied first;
        // otherwise the check for a missing key would fail whatever the second unlock did.
        _platform->entries.clear();
        runTask(quiet.unlock(seedOf('\x08'), false));
        QVERIFY(quiet.isUnlocked());
        QVERIFY(!_platform->entries.contains(kSeedKey));
    }

    void secondUnlockReplacesTheFirst()
    {
        Vault vault(*_storage);
        runTask(vault.unlock(seedOf('\x01')));
        const QByteArray firstKey = vault.identity().mailKeys.publicKey;
        runTask(vault.unlock(seedOf('\x02')));
        QCOMPARE(vault.seed().toByteArray(), seedOf('\x02'));
        QVERIFY(vault.identity().mailKeys.publicKey != firstKey);
        QCOMPARE(vault.identity().mailKeys.publicKey,
                 crypto::blocking::deriveIdentity(seedOf('\x02')).mailKeys.publicKey);
    }

    // Tries a bad size in both states: 31 bytes on a locked vault, which stays locked, and no
    // bytes on an unlocked one, which keeps the seed it had.
    void wrongSeedSizeLeavesTheVaultAsItWas()
    {
        Vault vault(*_storage);
        try {
            runTask(vault.unlock(QByteArray(31, 'x')));
            QFAIL("a 31-byte seed was accepted");
        } catch (const InvalidArgument &error) {
            QCOMPARE(error.message(), u"identity seed must be 32 bytes, got 31"_s);
        }
        QVERIFY(!vault.isUnlocked());
        runTask(vault.unlock(seedOf('\x03')));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, runTask(vault.unlock(QByteArray())));
        QCOMPARE(vault.seed().toByteArray(), seedOf('\x03'));
    }

    // An unusable value is expected to be deleted, whether it fails to decode or decodes to 31 or
    // 33 bytes. The empty value is the exception: the unlock fails, yet the key stays.
    void unlockFromStorage_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("keyRemains");
        QTest::newRow("nothing stored") << QVariant() << false << false;
        QTest::newRow("empty value") << QVariant(QString()) << false << true;
        QTest::newRow("not Base64") << QVariant(u"%%%not base64%%%"_s) << false << false;
        QTest::newRow("31 bytes") << QVariant(QString::fromLatin1(QByteArray(31, 'x').toBase64())) << false << false;
        QTest::newRow("33 bytes") << QVariant(QString::fromLatin1(QByteArray(33, 'x').toBase64())) << false << false;
        QTest::newRow("a usable seed") << QVariant(QString::fromLatin1(seedOf('\x09').toBase64())) << true << true;
    }
    void unlockFromStorage()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, unlocked);
        QFETCH(bool, keyRemains);
        // An invalid QVariant plants nothing, while QVariant(QString()) is valid and plants an
        // entry with an empty value, which keeps the first two rows apart.
        if (stored.isValid()) {
            _platform->entries.insert(kSeedKey, stored.toString());
        }
        Vault vault(*_storage);
        QCOMPARE(runTask(vault.unlockFromStorage()), unlocked);
        QCOMPARE(vault.isUnlocked(), unlocked);
        QCOMPARE(_platform->entries.contains(kSeedKey), keyRemains);
        if (unlocked) {
            QCOMPARE(vault.seed().toByteArray(), seedOf('\x09'));
            QCOMPARE(_platform->entries.value(kSeedKey), stored.toString()); // not written again
        }
    }

    void forgetLocksAndDeletes()
    {
        Vault vault(*_storage);
        runTask(vault.unlock(seedOf('\x04')));
        runTask(vault.forget());
        QVERIFY(!vault.isUnlocked());
        QVERIFY(!_platform->entries.contains(kSeedKey));
        QCOMPARE(stateErrorOf([&] { vault.identity(); }), u"The vault is locked. Unlock it before reading mail."_s);
        QCOMPARE(stateErrorOf([&] { vault.seed(); }), u"The vault is locked."_s);
        // _platform shows only the platform store; this last call asks through the storage as well
        // and finds no seed there either.
        QVERIFY(!runTask(vault.unlockFromStorage()));
    }
};

int main(int argc, char **argv)
{
    isolateHome();
    QCoreApplication app(argc, argv);
    VaultTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "vault_test.moc"

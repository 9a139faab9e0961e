// The client's OpenSSL is loaded when first used, not at start: linked the way the client is, this program does
// not have libcrypto among its start-up libraries, the first crypto call brings it in and reads correctly, and
// the client program itself does not name it. (The crypto vectors also run through it: *_on_demand tests.)

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/kdf.h"
#include "tests/crypto/crypto_test_support.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::crypto;
using quorvel::test::hex;

namespace {

bool libcryptoMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcrypto.so");
}

} // namespace

class OpenSslOnDemandTest : public QObject {
    Q_OBJECT

private slots:
    void loadedAtFirstUse()
    {
        // Random bytes, wiping and comparing do not need it.
        SecretBytes key = generateKey();
        QByteArray scratch = randomBytes(32);
        wipe(scratch);
        QVERIFY(key == SecretBytes::copyOf(key.view()));
        QVERIFY(!libcryptoMapped());

        // RFC 5869, test case 1.
        QCOMPARE(toHex(blocking::hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                                            hex("f0f1f2f3f4f5f6f7f8f9"))),
                 QStringLiteral("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"));
        QVERIFY(libcryptoMapped());

        const QByteArray sealed = blocking::aeadEncrypt("on demand", key.view());
        QCOMPARE(blocking::aeadDecrypt(sealed, key.view()), QByteArray("on demand"));
    }

    void clientDoesNotStartWithIt()
    {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(QUORVEL_CLIENT)});
        if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0) {
            QSKIP("readelf is not available to list the client's libraries");
        }
        const QByteArray libraries = readelf.readAllStandardOutput();
        QVERIFY(libraries.contains("libQt6Core.so"));
        QVERIFY(!libraries.contains("libcrypto.so"));
    }
};

QTEST_GUILESS_MAIN(OpenSslOnDemandTest)
#include "test_openssl_on_demand.moc"

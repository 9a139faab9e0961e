// The client's OpenSSL is loaded when first used, not at start: linked the way the client is, this program does
// not have libcrypto among its start-up libraries, the first crypto call brings it in and reads correctly, the
// client program itself does not name it, and a library that is missing is an error the caller can report.
// (The crypto vectors also run through it: *_on_demand tests.)

#include "quorvel_base/process_tuning.h"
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
        const QByteArray libraries = run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(QUORVEL_CLIENT)});
        QVERIFY2(libraries.contains("libQt6Core.so"), "readelf did not list the client's libraries");
        // An OpenSSL function called without a forwarder in openssl_on_demand.cpp is left for the loader to find
        // at start, which brings libcrypto back among the start-up libraries.
        const QByteArray undefined =
            run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--undefined-only"), QStringLiteral(QUORVEL_CLIENT)});
        QStringList bypassing; // what the loader would bind to libcrypto's versioned names
        for (const QByteArray &line : undefined.split('\n')) {
            const QByteArray symbol = line.trimmed().split(' ').last();
            if (symbol.contains("@OPENSSL_")) bypassing << QString::fromLatin1(symbol.left(symbol.indexOf('@')));
        }
        QVERIFY2(bypassing.isEmpty(), qPrintable(QStringLiteral("called without going through the on-demand list: ") +
                                                 bypassing.join(QStringLiteral(", "))));
        QVERIFY(!libraries.contains("libcrypto.so"));
    }

    // Run again in a child that is told to load a library that is not there: the first call that needs OpenSSL
    // throws the error the sign-in shows, the process goes on, and random bytes (libsodium) still work.
    void missingLibraryIsAnError()
    {
        if (qEnvironmentVariableIsSet("QUORVEL_LIBCRYPTO")) {
            try {
                (void)blocking::hkdfSha256(QByteArray(22, '\x0b'), "salt", "info");
                QFAIL("the call went through without a library");
            } catch (const tuning::MissingLibrary &error) {
                QVERIFY2(error.message().startsWith(QStringLiteral("Quorvel needs OpenSSL 3 (/nowhere/libcrypto.so.3)")),
                         qPrintable(error.message()));
            }
            QCOMPARE(randomBytes(16).size(), 16);
            return;
        }
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEL_LIBCRYPTO"), QStringLiteral("/nowhere/libcrypto.so.3"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("missingLibraryIsAnError")});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardOutput() + child.readAllStandardError());
    }

private:
    // binutils' readers, which come with the compiler.
    static QByteArray run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(30000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("%s could not read the client: %s", qPrintable(program), process.readAllStandardError().constData());
        }
        return process.readAllStandardOutput();
    }
};

QTEST_GUILESS_MAIN(OpenSslOnDemandTest)
#include "test_openssl_on_demand.moc"

// The secure storage against a real Secret Service: a private D-Bus session with gnome-keyring, started and stopped
// by this test, so that nothing touches the developer's own keyring.

#include "quorvel/client/store/app_secure_storage.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

// Both test functions use the same bus, keyring and support folder. Qt Test runs the private slots
// in declaration order, and that order matters: the clear test leaves a file at the fallback path,
// while valuesLiveInTheKeyring requires that no file is there.
class SecretServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QProcess _bus;
    QProcess _keyring;

    QString supportDir() const { return _dir.filePath(u"support"_s); }
    // Each call builds a new object over the same service name and folder, so what a second
    // storage reads was persisted, not kept in the first one's memory.
    std::unique_ptr<AppSecureStorage> makeStorage() const
    {
        return std::make_unique<AppSecureStorage>(std::make_unique<KeychainSecureStore>(u"quorvel-test"_s),
                                                  supportDir());
    }

private slots:
    void initTestCase()
    {
        const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        const QString keyringDaemon = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
        if (busDaemon.isEmpty() || keyringDaemon.isEmpty()) {
            QSKIP("dbus-daemon and gnome-keyring-daemon are needed for a private secret service; "
                  "scripts/bootstrap installs them");
        }
        QVERIFY(_dir.isValid());
        const QString runtime = _dir.filePath(u"runtime"_s);
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        // --nofork keeps the daemon a direct child, so cleanupTestCase can stop it through _bus;
        // --print-address=1 sends the address to standard output, where it is read below.
        _bus.start(busDaemon, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        // The wait also ends when the daemon exits, so a failed start is noticed before the 10
        // seconds are up. The second canReadLine check then tells an address from an early exit.
        if (!waitUntil([&] { return _bus.canReadLine() || _bus.state() == QProcess::NotRunning; }, 10s) ||
            !_bus.canReadLine()) {
            QSKIP("could not start a private D-Bus session");
        }
        const QByteArray address = _bus.readLine().trimmed();
        // Has to be set before the keyring starts, which inherits this environment, and before the
        // first sessionBus call, since Qt opens that connection once and then reuses it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        // --unlock reads the password of a new login keyring from standard input, so nothing ever prompts.
        _keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _keyring.start(keyringDaemon, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        QVERIFY(_keyring.waitForStarted(5000));
        _keyring.write("quorvel-test-password");
        _keyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "the private session bus does not answer");
        // A started process has not necessarily claimed its bus name yet, so poll until the name
        // is registered.
        const bool serving = waitUntil(
            [&] { return bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value(); }, 10s);
        if (!serving) {
            QSKIP("gnome-keyring did not start a secret service here");
        }
    }

    // Qt Test calls this even when initTestCase skipped or failed, hence the state check for a
    // process that never started. The keyring goes before the bus it is connected to.
    void cleanupTestCase()
    {
        for (QProcess *process : {&_keyring, &_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        }
    }

    void valuesLiveInTheKeyring()
    {
        auto store = makeStorage();
        runTask(store->write(QString::fromLatin1(kSessionTokenKey), u"bearer-1"_s));
        QCOMPARE(runTask(store->read(QString::fromLatin1(kSessionTokenKey))), std::optional<QString>(u"bearer-1"_s));
        // Without these two checks the read above could also pass on a value from the fallback
        // file.
        QVERIFY(!store->usingFallback());
        QVERIFY(!QFile::exists(store->fallbackPath()));

        // What the next start of the program sees.
        auto next = makeStorage();
        QCOMPARE(runTask(next->read(QString::fromLatin1(kSessionTokenKey))), std::optional<QString>(u"bearer-1"_s));
        QCOMPARE(runTask(next->read(u"never_written"_s)), std::nullopt);

        runTask(next->remove(QString::fromLatin1(kSessionTokenKey)));
        runTask(next->remove(u"never_written"_s)); // removing what is not there is no failure
        QCOMPARE(runTask(makeStorage()->read(QString::fromLatin1(kSessionTokenKey))), std::nullopt);
        QVERIFY(!next->usingFallback());
    }

    void clearRemovesEveryKeyAndLeavesAnEmptyFile()
    {
        auto store = makeStorage();
        runTask(store->write(QString::fromLatin1(kIdentitySeedKey), u"c2VlZA=="_s));
        runTask(store->write(u"extra_key"_s, u"x"_s));
        // clear gets no list of keys, so extra_key checks that a name without a constant is
        // removed as well.
        runTask(store->clear());
        QVERIFY(!store->usingFallback());

        auto next = makeStorage();
        QCOMPARE(runTask(next->read(QString::fromLatin1(kIdentitySeedKey))), std::nullopt);
        QCOMPARE(runTask(next->read(u"extra_key"_s)), std::nullopt);
        QFile file(store->fallbackPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{}"));
    }
};

int main(int argc, char **argv)
{
    isolateHome();
    QCoreApplication app(argc, argv);
    SecretServiceTest test;
    // The exit code is the number of failed tests; skips do not count, so a machine without the
    // daemons still exits with 0.
    return QTest::qExec(&test, argc, argv);
}

#include "secret_service_test.moc"

// One program per user: a second start hands its command line to the running one and exits, end to end with
// real processes; the socket is the user's alone; a socket left by a crashed program does not block the next start.

#include "quorvel/client/platform/single_instance.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

QString peerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/single_instance_peer");
}

/// Runs the peer until it exits; returns what it printed. The event loop keeps running meanwhile: the running
/// program the peer talks to may be this test process.
QString runPeer(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess peer;
    peer.start(peerPath(), arguments);
    if (!waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 20s)) {
        peer.kill();
        peer.waitForFinished();
        return QStringLiteral("(still running)");
    }
    if (exitCode != nullptr) {
        *exitCode = peer.exitCode();
    }
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir _runtime;
    int _serial = 0;
    QString freshName() { return QStringLiteral("quorvel-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++_serial); }

private slots:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
        QVERIFY2(QFileInfo::exists(peerPath()), qPrintable(peerPath()));
    }

    void secondStartHandsOverAndExits()
    {
        const QString name = freshName();
        QProcess first;
        first.start(peerPath(), {name});
        QVERIFY(waitUntil([&] { return first.canReadLine() || first.state() == QProcess::NotRunning; }, 20s));
        QCOMPARE(first.readLine().trimmed(), QByteArray("listening"));

        int exitCode = -1;
        QCOMPARE(runPeer({name, "mailto:a@b.example?subject=Hi%20there", "--x"}, &exitCode),
                 QStringLiteral("handed over"));
        QCOMPARE(exitCode, 0);
        QVERIFY(waitUntil([&] { return first.canReadLine(); }, 20s));
        QCOMPARE(first.readLine().trimmed(), QByteArray("received mailto:a@b.example?subject=Hi%20there|--x"));

        // A plain second start hands over an empty command line: the running window only comes to the front.
        QCOMPARE(runPeer({name}), QStringLiteral("handed over"));
        QVERIFY(waitUntil([&] { return first.canReadLine(); }, 20s));
        QCOMPARE(first.readLine().trimmed(), QByteArray("received"));

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void socketIsTheUsersAlone()
    {
        SingleInstance instance(freshName());
        QVERIFY(!instance.handOverOrListen({}));
        QVERIFY(instance.isListening());
        QCOMPARE(QFileInfo(instance.socketPath()).absolutePath(), _runtime.path());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(instance.socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0077, 0u); // neither group nor others may connect
    }

    void crashedProgramsSocketIsReplaced()
    {
        const QString name = freshName();
        SingleInstance probe(name);
        const QString path = probe.socketPath();
        {
            // A socket file nobody listens on any more, as a killed program leaves it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray encoded = QFile::encodeName(path);
            QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        QVERIFY(QFileInfo::exists(path));

        SingleInstance next(name);
        QVERIFY(!next.handOverOrListen({"mailto:x@y.example"}, 500));
        QVERIFY(next.isListening());
        QCOMPARE(runPeer({name, "again"}), QStringLiteral("handed over"));
    }

    void garbageOnTheSocketIsRefused()
    {
        SingleInstance instance(freshName());
        QVERIFY(!instance.handOverOrListen({}));
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);

        // A frame announcing far more than a command line, then one that is not a list of strings.
        QLocalSocket oversized;
        oversized.connectToServer(instance.socketPath());
        QVERIFY(oversized.waitForConnected(5000));
        oversized.write(QByteArray::fromHex("7fffffff") + QByteArray(64, 'x'));
        QVERIFY(waitUntil([&] { return oversized.state() == QLocalSocket::UnconnectedState; }, 10s));

        QLocalSocket garbage;
        garbage.connectToServer(instance.socketPath());
        QVERIFY(garbage.waitForConnected(5000));
        garbage.write(QByteArray::fromHex("00000007") + QByteArray("[1,\"a\"]"));
        QVERIFY(waitUntil([&] { return garbage.state() == QLocalSocket::UnconnectedState; }, 10s));
        QCOMPARE(received.size(), 0);

        // The program still takes a proper hand-over afterwards.
        QCOMPARE(runPeer({QFileInfo(instance.socketPath()).completeBaseName(), "after"}),
                 QStringLiteral("handed over"));
        QVERIFY(waitUntil([&] { return received.size() == 1; }, 10s));
        QCOMPARE(received.first().first().toStringList(), QStringList{"after"});
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"

// The program keeps its memory private from the start: not dumpable (so no core file holds its keys and no other
// process of the user may attach to it or read its memory) and a core size limit of 0, unless QUORVEL_DUMPABLE=1
// asks for a debuggable process. Each case runs in a child process, which keeps the state it was given.

#include "quorvel_base/process_tuning.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr const char *kChildVariable = "QUORVEL_TEST_PRIVACY_CHILD";

// In the child: applies the setting and prints what the kernel then says, as "dumpable core-limit applied".
int reportAsChild()
{
    const bool applied = quorvel::tuning::keepMemoryPrivate();
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    std::printf("%d %lld %d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), static_cast<long long>(core.rlim_cur),
                applied ? 1 : 0);
    return 0;
}

} // namespace

class ProcessPrivacyTest : public QObject {
    Q_OBJECT

private slots:
    void dumpableOnlyWhenAskedFor_data()
    {
        QTest::addColumn<QString>("dumpableSwitch"); // empty: the variable is not set
        QTest::addColumn<int>("dumpable");
        QTest::addColumn<bool>("noCoreFile");
        QTest::addColumn<bool>("applied");
        QTest::newRow("by default") << QString() << 0 << true << true;
        QTest::newRow("QUORVEL_DUMPABLE=0 keeps it private") << QStringLiteral("0") << 0 << true << true;
        QTest::newRow("QUORVEL_DUMPABLE=1 for debugging") << QStringLiteral("1") << 1 << false << false;
    }

    void dumpableOnlyWhenAskedFor()
    {
        QFETCH(QString, dumpableSwitch);
        QFETCH(int, dumpable);
        QFETCH(bool, noCoreFile);
        QFETCH(bool, applied);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        environment.remove(QStringLiteral("QUORVEL_DUMPABLE"));
        if (!dumpableSwitch.isNull()) {
            environment.insert(QStringLiteral("QUORVEL_DUMPABLE"), dumpableSwitch);
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child inherits this process's limit: give it one above 0, so that only the call can make it 0.
        rlimit core{};
        QVERIFY(getrlimit(RLIMIT_CORE, &core) == 0);
        if (core.rlim_cur == 0 && core.rlim_max != 0) {
            core.rlim_cur = std::min<rlim_t>(core.rlim_max, 1 << 20);
            QVERIFY(setrlimit(RLIMIT_CORE, &core) == 0);
        }
        [[maybe_unused]] const bool inheritsACoreLimit = core.rlim_cur != 0;
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0].toInt(), dumpable);
        if (noCoreFile) {
            QCOMPARE(fields[1].toLongLong(), 0);
        }
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer sets the core limit to 0 itself
        else if (inheritsACoreLimit) {
            QVERIFY(fields[1].toLongLong() != 0);
        }
#endif
        QCOMPARE(fields[2] == "1", applied);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariable(kChildVariable) == QLatin1String("1")) {
        return reportAsChild();
    }
    QCoreApplication app(argc, argv);
    ProcessPrivacyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_privacy.moc"

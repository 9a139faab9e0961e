// Inputs that once crashed, hung or tripped a sanitizer in a fuzz target (tests/data/fuzz/<target>/<fault>),
// replayed under the normal sanitizer build: each must now run through, and quickly.
#include "fuzz/fuzz_targets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using quorvel::fuzz::FuzzTarget;

class FuzzRegressionsTest : public QObject {
    Q_OBJECT

private slots:
    void everyTargetHasItsFolder();
    void replay_data();
    void replay();

private:
    static QDir fixtures() { return QDir(qEnvironmentVariable("QUORVEL_TEST_DATA") + QStringLiteral("/fuzz")); }
};

void FuzzRegressionsTest::everyTargetHasItsFolder()
{
    // A folder named after no target would hold fixtures nothing replays.
    QStringList names;
    for (const FuzzTarget *target : quorvel::fuzz::allTargets()) {
        names << QString::fromLatin1(target->name);
    }
    for (const QString &folder : fixtures().entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QVERIFY2(names.contains(folder), qPrintable(folder));
    }
}

void FuzzRegressionsTest::replay_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    const auto targets = quorvel::fuzz::allTargets();
    bool any = false;
    for (int i = 0; i < int(targets.size()); ++i) {
        const QDir folder(fixtures().filePath(QString::fromLatin1(targets[i]->name)));
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QString::fromLatin1(targets[i]->name), name)))
                << i << folder.filePath(name);
            any = true;
        }
    }
    if (!any) {
        QTest::newRow("no findings kept") << -1 << QString();
    }
}

void FuzzRegressionsTest::replay()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    if (target < 0) {
        QSKIP("no fuzz finding is kept yet");
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();

    QElapsedTimer timer;
    timer.start();
    quorvel::fuzz::allTargets()[target]->run(input);
    // The fuzz runs stop an input at 10 s; under this debug build a fixed input stays well below that.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
}

QTEST_GUILESS_MAIN(FuzzRegressionsTest)
#include "test_fuzz_regressions.moc"

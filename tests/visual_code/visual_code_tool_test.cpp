// quorvel-tool's code commands: what scripts see (output and exit status).

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run gave back. status is -1 when the tool did not start or did not finish within 120
// seconds, which no test expects, so such a run fails its comparison. out holds standard output
// only, not the messages on standard error.
struct Run {
    int status;
    QString out;
};

Run tool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(QUORVEL_TOOL), args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        return {-1, {}};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace

class VisualCodeToolTest : public QObject {
    Q_OBJECT
private slots:
    void renderThenDecode()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("code.png"));
        // One byte 11 and 76 bytes c3, 77 bytes in all. The digits are lower case because decode
        // prints through toHex, which writes lower case, and the line is compared exactly.
        const QString payload = QStringLiteral("11") + QString(QStringLiteral("c3")).repeated(76);
        QCOMPARE(tool({"code", "render", payload, png}).status, 0);
        const Run decoded = tool({"code", "decode", png});
        QCOMPARE(decoded.status, 0);
        const QStringList lines = decoded.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], payload);
        QVERIFY2(lines[1].contains(QStringLiteral("Stage: ok")), qPrintable(lines[1]));
    }

    void exitStatuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("firstLine");
        // 1122 is well-formed hexadecimal, so its refusal has to come from the renderer; zz
        // already fails the digit check.
        QTest::newRow("payload too short") << QStringList{"code", "render", "1122", "/tmp/unused.png"} << 2 << "";
        QTest::newRow("payload not hex") << QStringList{"code", "render", "zz", "/tmp/unused.png"} << 2 << "";
        QTest::newRow("missing picture") << QStringList{"code", "decode", "/nonexistent/picture.png"} << 2 << "";
        QTest::newRow("no code in picture")
            << QStringList{"code", "decode", QStringLiteral(VISUAL_CODE_DATA "/two_dark_spots.png")} << 1 << "nothing found";
        // This file can be opened, so the decoder runs and prints, unlike the missing picture,
        // which leaves standard output empty. The first line matches the row above; the status
        // tells the two apart.
        QTest::newRow("not a picture")
            << QStringList{"code", "decode", QStringLiteral(VISUAL_CODE_DATA "/not_a_picture.png")} << 2 << "nothing found";
    }

    void exitStatuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, firstLine);
        const Run run = tool(args);
        QCOMPARE(run.status, status);
        QCOMPARE(run.out.section('\n', 0, 0), firstLine);
    }
};

QTEST_GUILESS_MAIN(VisualCodeToolTest)
#include "visual_code_tool_test.moc"

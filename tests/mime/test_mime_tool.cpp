// quorvel-tool mime parse and html text (plain and --json), as a user runs them.

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both streams are kept apart, so a test can demand that one is empty while it inspects the other.
struct Run {
    int status;
    QByteArray out;
    QByteArray err;
};

// Runs the tool to its end, for at most 60 seconds, and returns its exit code with both streams
// read whole. A test that names a file leaves `input` empty, so the child sees an immediate end of
// input.
Run runTool(const QStringList &args, const QByteArray &input = {})
{
    // The tool starts a GUI application object, which warns on standard error without a runtime folder.
    static QTemporaryDir runtime;
    // Qt expects the runtime folder to be open to its owner alone and warns otherwise. Such a
    // warning would spoil the check for exactly one line on standard error.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starting from the inherited environment keeps whatever the tool needs to load and run; one
    // variable is replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVEL_TOOL_PATH), args);
    process.write(input);
    // QProcess sends the buffered input first and then closes the pipe. Without this, a run that
    // reads "-" would wait for more input until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QString data(const QString &name)
{
    return qEnvironmentVariable("QUORVEL_TEST_DATA") + QStringLiteral("/mime/") + name;
}

} // namespace

class TestMimeTool : public QObject {
    Q_OBJECT

private slots:
    void parsesAFile()
    {
        const Run run = runTool({QStringLiteral("mime"), QStringLiteral("parse"), data(QStringLiteral("inline-image-and-named-files.eml"))});
        QCOMPARE(run.status, 0);
        const QJsonObject json = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(json.value(QStringLiteral("text")).toString(), QStringLiteral("see picture"));
        QCOMPARE(json.value(QStringLiteral("from")).toArray().at(0).toObject().value(QStringLiteral("address")).toString(),
                 QStringLiteral("a@x"));
        // The key has to be present and hold null: a missing key gives an undefined value, for
        // which isNull() is false.
        QVERIFY(json.value(QStringLiteral("date")).isNull());
        const QJsonObject image = json.value(QStringLiteral("attachments")).toArray().at(0).toObject();
        QCOMPARE(image.value(QStringLiteral("contentId")).toString(), QStringLiteral("logo@x"));
        QCOMPARE(image.value(QStringLiteral("contentType")).toString(), QStringLiteral("image/png"));
        // The decoded attachment is the three letters PNG, so the size is 3 and the hash below is
        // taken over those same bytes.
        QCOMPARE(image.value(QStringLiteral("size")).toInt(), 3);
        QCOMPARE(image.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash("PNG", QCryptographicHash::Sha256).toHex()));
    }

    void readsStandardInput()
    {
        const Run run = runTool({QStringLiteral("mime"), QStringLiteral("parse"), QStringLiteral("-")},
                                "Date: Tue, 4 Mar 2025 09:41:00 +0100\r\nSubject: =?utf-8?Q?caf=C3=A9?=\r\n\r\nhi");
        QCOMPARE(run.status, 0);
        const QJsonObject json = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(json.value(QStringLiteral("subject")).toString(), QStringLiteral("café"));
        // Dates are reported in UTC: 09:41 at +01:00 is 08:41Z.
        QCOMPARE(json.value(QStringLiteral("date")).toString(), QStringLiteral("2025-03-04T08:41:00Z"));
        // The headers object is keyed by lower-case name, though the input says "Subject", and
        // holds a list of values for a name. Those values stay encoded, unlike the top-level
        // subject, where the bytes C3 A9 have become é.
        QCOMPARE(json.value(QStringLiteral("headers")).toObject().value(QStringLiteral("subject")).toArray().at(0).toString(),
                 QStringLiteral("=?utf-8?Q?caf=C3=A9?="));
    }

    void htmlText()
    {
        const Run run = runTool({QStringLiteral("html"), QStringLiteral("text"), QStringLiteral("-")},
                                "<p>One &amp; <a href=\"https://x.test/\">two</a></p>");
        QCOMPARE(run.status, 0);
        // The entity is decoded, the link target follows its text in angle brackets, and plain
        // output ends with a newline.
        QCOMPARE(run.out, QByteArray("One & two <https://x.test/>\n"));
    }

    void htmlTextAsJson()
    {
        const Run run = runTool({QStringLiteral("html"), QStringLiteral("text"), QStringLiteral("--json"), QStringLiteral("-")},
                                "<a href=\"http://x/\">a&#xD800;</a><p>one</p><p>two<br>three</p>"
                                "<img src=\"https://img.test/p.png\">");
        QCOMPARE(run.status, 0);
        const QJsonObject json = QJsonDocument::fromJson(run.out).object();
        // The reference to D800, a lone surrogate, becomes U+FFFD. Paragraphs and the br are split
        // by a single newline, and the JSON text has no newline at its end, unlike the plain
        // output.
        QCOMPARE(json.value(QStringLiteral("text")).toString(), QStringLiteral("a\uFFFD <http://x/>one\ntwo\nthree"));
        // Array comparison is sensitive to order: the link comes first, then the image source, as
        // in the input.
        QCOMPARE(json.value(QStringLiteral("displayUrls")).toArray(),
                 (QJsonArray{QStringLiteral("http://x/"), QStringLiteral("https://img.test/p.png")}));
        QCOMPARE(json.value(QStringLiteral("remoteImages")).toBool(), true);
    }

    // Covers both commands and the JSON form, which must fail in the same way, without an error
    // object on standard output.
    void unreadableFileExitsTwo_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("mime") << QStringList{QStringLiteral("mime"), QStringLiteral("parse"), QStringLiteral("/nonexistent/x.eml")};
        QTest::newRow("html") << QStringList{QStringLiteral("html"), QStringLiteral("text"), QStringLiteral("/nonexistent/x.html")};
        QTest::newRow("html json")
            << QStringList{QStringLiteral("html"), QStringLiteral("text"), QStringLiteral("--json"), QStringLiteral("/nonexistent/x.html")};
    }

    void unreadableFileExitsTwo()
    {
        QFETCH(QStringList, args);
        const Run run = runTool(args);
        QCOMPARE(run.status, 2);
        QVERIFY(run.out.isEmpty());
        // One newline means one line of message, and the next check makes sure that it names the
        // path.
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY(run.err.contains("/nonexistent/"));
    }
};

QTEST_GUILESS_MAIN(TestMimeTool)
#include "test_mime_tool.moc"

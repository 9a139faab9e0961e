// The development server's sign-in page in a real browser: headless Chromium, driven over its DevTools protocol,
// opens the page; the test takes the page's circle as a screenshot, the device's approval reads it and answers,
// and the page, with its own WebCrypto keys, opens the sealed seed, checks the signature and says who signed in.

#include "quorvel/client/services/sign_in_approval.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/test_device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWebSocket>
#include <QtTest>

#include <memory>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Runs a whole browser sign-in end to end, once for each answer to the match code, and once more
// with a circle that has lapsed. `Browser` starts Chromium, learns its debugging port from stderr
// and then sends one command at a time over a WebSocket; `Rig` holds the server, the account and
// the unlocked device. A test connects first, then opens the page, then takes the circle, because
// the picture is clipped from the live layout. That picture is the one argument `inspect` gets,
// and the request it returns feeds `approve`. Without Chromium the tests skip.
const QString kAlice = QStringLiteral("alice@quorvel.test");

/// One headless Chromium with a fresh profile, and a DevTools connection to its page.
class Browser {
public:
    // Starts the process without waiting for it; `connectToPage` does the waiting. When no binary
    // is found the program name stays empty, which is what `available` reports, so a test asks
    // that before it connects.
    Browser()
    {
        const QString binary = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (binary.isEmpty()) {
            return;
        }
        _process.setProgram(binary);
        // Port 0 lets Chromium take any free port, so runs side by side do not collide; the number
        // it took is read back from stderr. The profile path keeps the run apart from a user's own
        // browser data.
        _process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                               QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                               QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                               QStringLiteral("--user-data-dir=") + _profile.path(),
                               QStringLiteral("--remote-debugging-address=127.0.0.1"),
                               QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--window-size=900,900"),
                               QStringLiteral("about:blank")});
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
    }

    // Asks for a normal exit and kills after five seconds. The waits matter: `_profile` is removed
    // once this body has returned, and a Chromium still writing there could leave files behind.
    ~Browser()
    {
        _socket.close();
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
        }
    }

    bool available() const { return !_process.program().isEmpty(); }

    /// Waits for the DevTools endpoint and connects to the page; the reason when that fails.
    QString connectToPage()
    {
        QString port;
        static const QRegularExpression listening(QStringLiteral("DevTools listening on ws://127\\.0\\.0\\.1:(\\d+)/"));
        // Ends on a match or on a dead process, so a crash at the start does not cost the full
        // thirty seconds. After a crash `found` is true while `port` is empty, which is why both
        // are checked below.
        const bool found = waitUntil([&] {
            // Appended to what came before, since one read may end in the middle of the line and a
            // match on that chunk alone would miss it.
            _stderr += QString::fromUtf8(_process.readAllStandardError());
            const auto match = listening.match(_stderr);
            port = match.captured(1);
            return match.hasMatch() || _process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30));
        if (!found || port.isEmpty()) {
            return QStringLiteral("Chromium did not open its DevTools port: ") + _stderr.right(2000);
        }
        QNetworkAccessManager network;
        // Declared after `network`, so the reply is deleted while its manager still exists.
        std::unique_ptr<QNetworkReply> reply(
            network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)))));
        if (!waitUntil([&] { return reply->isFinished(); })) {
            return QStringLiteral("no answer from the DevTools target list");
        }
        QString pageUrl;
        // The list can hold targets of other types. Should it name several pages, the last one
        // wins.
        for (const QJsonValue &target : QJsonDocument::fromJson(reply->readAll()).array()) {
            if (target[QStringLiteral("type")].toString() == QLatin1String("page")) {
                pageUrl = target[QStringLiteral("webSocketDebuggerUrl")].toString();
            }
        }
        if (pageUrl.isEmpty()) {
            return QStringLiteral("Chromium shows no page");
        }
        // Connected before the socket opens, so no message can slip by. An answer carries the `id`
        // of its command and is kept under it; events carry none and are dropped.
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.contains(QStringLiteral("id"))) {
                _answers.insert(message[QStringLiteral("id")].toInt(), message);
            }
        });
        _socket.open(QUrl(pageUrl));
        if (!waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; })) {
            return QStringLiteral("cannot connect to the page: ") + _socket.errorString();
        }
        return {};
    }

    /// Sends one DevTools command and waits for its answer's "result".
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        // Ids count up from 1 and are not reused, so a late answer to a command that timed out
        // cannot be taken for the answer to a later one.
        const int id = ++_lastId;
        _socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                      {QStringLiteral("params"), params}})
                .toJson(QJsonDocument::Compact)));
        if (!waitUntil([&] { return _answers.contains(id); }, std::chrono::seconds(20))) {
            throw std::runtime_error("no DevTools answer to " + method.toStdString());
        }
        const QJsonObject answer = _answers.take(id);
        // Thrown, so a refused command is not mistaken for one whose result is empty.
        if (answer.contains(QStringLiteral("error"))) {
            throw std::runtime_error(QJsonDocument(answer).toJson().toStdString());
        }
        return answer[QStringLiteral("result")].toObject();
    }

    /// The value of a JavaScript expression in the page.
    QJsonValue evaluate(const QString &expression)
    {
        // The answer is nested twice: `call` takes off the outer "result", and the inner one
        // describes the JavaScript value. `returnByValue` asks for the value itself instead of a
        // handle to an object in the page.
        return call(QStringLiteral("Runtime.evaluate"),
                    {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}})
            [QStringLiteral("result")].toObject()[QStringLiteral("value")];
    }

    // Gives an empty string when the expression yields no string. `id` is pasted into the script
    // as it stands, so it has to be a plain element id.
    QString text(const QString &id)
    {
        return evaluate(QStringLiteral("document.getElementById('%1').textContent").arg(id)).toString();
    }

    /// Opens `url` and waits until the page shows its circle.
    bool openSignInPage(const QUrl &url)
    {
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url.toString()}});
        // The navigate command can be answered before the page has drawn its circle, so this
        // polls. `complete` is also true for an image that failed to load, and `naturalWidth > 0`
        // rules that out. While no such element exists `c` is null and the answer is false.
        return waitUntil([&] {
            return evaluate(QStringLiteral("(() => { const c = document.getElementById('code'); "
                                           "return !!c && !c.hidden && c.complete && c.naturalWidth > 0; })()"))
                .toBool();
        }, std::chrono::seconds(20));
    }

    /// A screenshot of the page's circle, as a person would take one.
    QByteArray circlePicture()
    {
        const QJsonObject box = QJsonDocument::fromJson(
            evaluate(QStringLiteral("JSON.stringify(document.getElementById('code').getBoundingClientRect())"))
                .toString()
                .toUtf8()).object();
        // Leaves a margin of 16 pixels on every side, hence 32 more in width and height: a circle
        // at x = 100 and 300 wide is clipped from 84 to 416. Scale 1 keeps the size the layout
        // gave it.
        const QJsonObject clip{{QStringLiteral("x"), box[QStringLiteral("x")].toDouble() - 16},
                               {QStringLiteral("y"), box[QStringLiteral("y")].toDouble() - 16},
                               {QStringLiteral("width"), box[QStringLiteral("width")].toDouble() + 32},
                               {QStringLiteral("height"), box[QStringLiteral("height")].toDouble() + 32},
                               {QStringLiteral("scale"), 1}};
        const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"),
                                      {{QStringLiteral("format"), QStringLiteral("png")}, {QStringLiteral("clip"), clip}});
        return QByteArray::fromBase64(shot[QStringLiteral("data")].toString().toLatin1());
    }

    /// The whole page, for a person to look at.
    QByteArray pageScreenshot()
    {
        const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
        return QByteArray::fromBase64(shot[QStringLiteral("data")].toString().toLatin1());
    }

private:
    QTemporaryDir _profile;
    QProcess _process;
    QString _stderr;
    QWebSocket _socket;
    QHash<int, QJsonObject> _answers;
    int _lastId = 0;
};

// Turns the expected failure into a value whose text can be compared. An exception of another type
// passes through, and a task that succeeds becomes an error of its own, so a missing refusal
// cannot go unnoticed.
template <typename T>
SignInApprovalFailure approvalFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const SignInApprovalFailure &failure) {
        return failure;
    }
    throw std::runtime_error("the call succeeded where it should have failed");
}

// Does nothing unless the environment variable names a folder. The folder must exist already,
// since opening the file does not create it; a file that cannot be opened is skipped and does not
// fail the test.
void keepScreenshot(const QByteArray &png, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_BROWSER_SHOTS");
    if (!dir.isEmpty()) {
        QFile file(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(png);
        }
    }
}

} // namespace

class BrowserSignInTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folders;

    struct Rig {
        explicit Rig(const QString &folder)
            : account(server.addAccount(kAlice)),
              device(server.apiBaseUrl(), folder, std::make_shared<MemoryStoreState>()),
              approval(device.client, device.vault)
        {
            device.client.setToken(server.sessionToken(account));
            runTask(device.vault.unlock(account.seed, false));
        }
        // The order of these members is the order of construction: the account needs the server,
        // the device needs the server's address, and the approval works on the device's client and
        // vault. Destruction runs the other way round.
        DevServerFixture server;
        devserver::CreatedAccount account;
        Device device;
        SignInApproval approval;
    };

private slots:
    void initTestCase() { isolateHome(); }

    void browserSignsInWithTheApproval_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("pageSays");
        // `answer` picks the branch in the test and also names the data folder and the last
        // screenshot, so each row needs a value of its own.
        QTest::newRow("right match code") << QStringLiteral("right") << QStringLiteral("Signed in as alice@quorvel.test");
        QTest::newRow("wrong match code") << QStringLiteral("wrong")
                                          << QStringLiteral("Refused: the sign-in was declined on your device.");
    }

    void browserSignsInWithTheApproval()
    {
        QFETCH(QString, answer);
        QFETCH(QString, pageSays);
        Browser browser;
        if (!browser.available()) {
            QSKIP("chromium is not installed (scripts/bootstrap installs it)");
        }
        const QString problem = browser.connectToPage();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        Rig rig(_folders.filePath(answer));
        QVERIFY(browser.openSignInPage(rig.server.server().baseUrl()));
        keepScreenshot(browser.pageScreenshot(), QStringLiteral("browser-sign-in-waiting"));

        const QString shownMatch = browser.text(QStringLiteral("match"));
        // The device learns the request from the picture. The checks below compare it with what
        // the page itself shows and with the address the browser opened.
        const SignInRequest request = runTask(rig.approval.inspect(browser.circlePicture()));
        QCOMPARE(request.origin, rig.server.server().baseUrl().toString());
        QVERIFY(request.userAgent.contains(QLatin1String("Chrome")));
        QCOMPARE(request.matchCode, shownMatch);
        QVERIFY(request.matchChoices.contains(shownMatch));

        if (answer == QLatin1String("right")) {
            runTask(rig.approval.approve(request, shownMatch));
        } else {
            // Takes the choice after the right one and wraps round at four: index 1 gives 2, index
            // 3 gives 0. This relies on there being four choices.
            const QString wrong = request.matchChoices.at((request.matchChoices.indexOf(shownMatch) + 1) % 4);
            QCOMPARE(approvalFailure(rig.approval.approve(request, wrong)).message(),
                     QStringLiteral("That match code is not the one the website shows."));
        }
        // The page hears of the decision on its own time, so its status is polled until it reads
        // as the row expects; the text it last showed becomes the failure message.
        QVERIFY2(waitUntil([&] { return browser.text(QStringLiteral("status")) == pageSays; }, std::chrono::seconds(20)),
                 qPrintable(browser.text(QStringLiteral("status"))));
        keepScreenshot(browser.pageScreenshot(), QStringLiteral("browser-sign-in-") + answer);
    }

    void expiredCircleIsRefusedByTheDevice()
    {
        Browser browser;
        if (!browser.available()) {
            QSKIP("chromium is not installed (scripts/bootstrap installs it)");
        }
        const QString problem = browser.connectToPage();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        Rig rig(_folders.filePath(QStringLiteral("expired")));
        // The server's clock runs ten minutes late: the circle it draws has lapsed by the device's clock.
        const qint64 late = QDateTime::currentMSecsSinceEpoch() - 600'000;
        // The clock stands still at that moment, since the lambda returns a stored value. It is
        // set after the rig is built, so the session token was issued under the real time, and
        // before the page opens, so the circle is drawn under the late one.
        rig.server.server().setClock([late] { return late; });
        QVERIFY(browser.openSignInPage(rig.server.server().baseUrl()));
        // The refusal comes from `inspect`, so no request exists that could be approved.
        QCOMPARE(approvalFailure(rig.approval.inspect(browser.circlePicture())).message(),
                 QStringLiteral("That sign-in code has expired. Refresh the page and scan again."));
    }
};

// The test class is declared in this .cpp, so its moc output has to be included below, after the
// class is known.
QTEST_MAIN(BrowserSignInTest)
#include "test_browser_sign_in.moc"

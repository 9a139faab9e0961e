// The update service against the development server's downloads site over loopback: manifests, the resumable
// download in 4 MiB pieces, verification, answers it must refuse, clean-up and the Linux installation run for real.

#include "quorvel/client/services/app_update_service.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/scripted_http_server.h"
#include "tests/update/update_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// Drives AppUpdateService from outside and checks what it returns, what it asks for over HTTP and
// what it leaves on disk. A fresh home folder and site are set up around every test row; tests
// then either publish real archives to that site or point the service at a scripted server that
// gives one fixed reply. Coroutine results are read through runTask when success is expected and
// through failureOf when an error is. Install tests swap the process launcher for a recorder, so
// the command can be inspected, and in the last test run by hand.
constexpr qint64 kPiece = AppUpdateService::kPieceBytes;
// An archive as large as a real build; the site cuts the first download part-way through a piece.
constexpr qint64 kArchiveBytes = 200'000'000;
// 23 whole pieces and 123,457 bytes of the 24th: 96,468,992 + 123,457 = 96,592,449. Ending off a
// piece boundary matters, because a client that resumed only from whole pieces would ask for a
// different first byte and fail the resume test.
constexpr qint64 kCutAfter = 23 * kPiece + 123'457;

// Compared word for word with what the service shows the user, so a change of wording there has to
// be made here too.
const QString kMismatch = u"The download did not match the published checksum, so it was deleted without being "
                          u"opened. Try again on a different network."_s;
const QString kUnreachable = u"Could not reach the update server. Check your connection and try again."_s;

// Both ends are inclusive, as HTTP byte ranges are, so a piece of n bytes from `first` ends at
// first + n - 1: rangeFor(0, 99) asks for 100 bytes.
QByteArray rangeFor(qint64 first, qint64 last)
{
    return "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last);
}

// Needs QUORVEL_TEST_DATA in the environment. Without it the path starts at "/update/", and
// readAll then gives empty bytes instead of an error, so the script comparison is where the
// missing setting shows up.
QString dataFile(const QString &name)
{
    return qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/update/"_s + name;
}

// A file that cannot be opened reads as empty, the same as an empty file. The polling loops in the
// Linux install test rely on this, since they read the marker before it exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this helper only: a failed open marks the test as failed, but the calling
// test runs on. The folder must already exist, because opening a file does not create its parents.
// The bytes are flushed when `file` goes out of scope.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A release served by a scripted server: `body` under the name quorvel-linux-v1.2.0-x64.tar.gz.
RemoteRelease scriptedRelease(const QByteArray &body, qint64 sizeBytes)
{
    RemoteRelease release;
    release.platform = UpdatePlatform::linux;
    // Two digits each for minor and patch, in line with the builds checked below: 1.2.0 is 10200
    // and 1.1.2 is 10102.
    release.buildNumber = 10200;
    release.label = u"v1.2.0"_s;
    release.file = u"quorvel-linux-v1.2.0-x64.tar.gz"_s;
    // Passed apart from `body` so that a test can publish 0, which the service takes as "size
    // unknown", while the checksum still belongs to the real bytes.
    release.sizeBytes = sizeBytes;
    release.sha256 = sha256Hex(body);
    return release;
}

// Collects the (received, total) pairs of one download in order. The callback holds a pointer to
// this object, so it must stay in place and outlive the download it is handed to.
struct Progress {
    QList<std::pair<qint64, qint64>> reports;
    UpdateProgress callback()
    {
        return [this](qint64 received, qint64 total) { reports.append({received, total}); };
    }
};

} // namespace

// Qt Test calls the private slots in turn, and runs init and cleanup around each row of a
// data-driven test as well. No row therefore sees files, faults or recorded ranges left by
// another. The slots ending in _data only fill the table for the test of the same name.
class UpdateServiceTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that a test can take the site down early, as
    // siteNotListeningIsUnreachable does. siteUrl() and site() must not be called after that.
    std::unique_ptr<DevServerFixture> _site;
    // Root of everything a test writes by path: downloads, the install folder and staged archives.
    // It is deleted with its contents in cleanup.
    std::unique_ptr<QTemporaryDir> _home;

    // Without a record, startDetached keeps its default, so a test that calls install must pass
    // one; otherwise a real script would be launched. The timeouts are set here so that a stalled
    // server ends in a failure within seconds.
    AppUpdateServiceOptions options(const QUrl &base, LaunchRecord *record = nullptr)
    {
        AppUpdateServiceOptions options;
        options.downloadsBaseUrl = base;
        // Only names the folder; it is not created here. Tests that plant files before the first
        // download have to make it themselves.
        options.downloadDir = _home->filePath(u"support/updates"_s);
        options.platform = UpdatePlatform::linux;
        options.installDir = _home->filePath(u"install"_s);
        options.connectTimeout = std::chrono::seconds(5);
        options.receiveTimeout = std::chrono::seconds(20);
        if (record) {
            options.startDetached = record->launcher();
        }
        return options;
    }
    QUrl siteUrl() const { return _site->server().downloadsBaseUrl(); }
    devserver::DownloadsSite &site() { return _site->server().downloads(); }

    // Publishes `size` generated bytes and removes the source file at once, so what the tests
    // download later comes from the site and not from this path. The file name must fit the
    // version and platform passed beside it, since the service's clean-up goes by names.
    devserver::PublishedRelease publishRandom(const QString &name, qint64 size, const QString &version,
                                              const QString &platform = u"quorvelLinux"_s)
    {
        const QString path = _home->filePath(name);
        writeRandomFile(path, size, quint32(size));
        const auto release = site().publish(path, version, {u"[feature] Faster"_s}, platform);
        QFile::remove(path);
        return release;
    }

private slots:
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _site = std::make_unique<DevServerFixture>();
    }
    // Takes the site down before the folder, the reverse of init.
    void cleanup()
    {
        _site.reset();
        _home.reset();
    }

    void latestIsTheHighestBuildForThisPlatform()
    {
        AppUpdateService service(options(siteUrl()));
        QVERIFY(runTask(service.fetchReleases()).isEmpty()); // nothing published is a fact, not a failure

        publishRandom(u"quorvel-linux-v1.2.0-x64.tar.gz"_s, 1000, u"1.2.0"_s);
        publishRandom(u"quorvel-linux-v1.1.2-x64.tar.gz"_s, 1000, u"1.1.2"_s);
        // Version 9.0.0 is the highest number published, so it would come first and be the latest
        // if builds of other platforms were not filtered out. It must leave the list at two
        // entries.
        publishRandom(u"quorvel-windows-v9.0.0-x64.zip"_s, 1000, u"9.0.0"_s, u"quorvelWindows"_s);
        const QList<RemoteRelease> releases = runTask(service.fetchReleases());
        QCOMPARE(releases.size(), 2);
        // Newest first: 1.2.0 gives 10200 and 1.1.2 gives 10102.
        QCOMPARE(releases[0].buildNumber, 10200);
        QCOMPARE(releases[1].buildNumber, 10102);
        const std::optional<RemoteRelease> latest = runTask(service.fetchLatest());
        QVERIFY(latest);
        QCOMPARE(latest->label, u"v1.2.0"_s);
        QCOMPARE(latest->sizeBytes, qint64(1000));
        QCOMPARE(latest->changelog, QStringList{u"[feature] Faster"_s});
        QVERIFY(latest->publishedAt.has_value());
    }

    // The same reply for both manifests, as a broken or hostile site could give.
    void manifestAnswers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome"); // "none", "refused", "unreachable" or a release label
        const auto ok = [](const QByteArray &body) {
            return ScriptedHttpServer::reply(200, "application/json", body);
        };
        // A page that is not JSON, an empty body and a 404 all count as "nothing published", so
        // the user sees no update and no error. A manifest that does parse but has wrong types is
        // treated differently, see the next row but two.
        QTest::newRow("not JSON") << ok("<html>maintenance</html>") << u"none"_s;
        QTest::newRow("empty body") << ok("") << u"none"_s;
        QTest::newRow("not found") << ScriptedHttpServer::reply(404, "text/plain", "no") << u"none"_s;
        // buildNumber is the string "10200" where a number is needed. The whole manifest is
        // refused with ManifestFormatError; the entry is not skipped and the text is not
        // converted.
        QTest::newRow("array with a mistyped member")
            << ok(R"([{"platform":"quorvelLinux","file":"a.tar.gz","version":"1.2.0","buildNumber":"10200","sha256":"aa"}])")
            << u"refused"_s;
        // An object keyed by platform is the form of version.json, not the list of releases.json.
        // The first request brings no usable list, so the service asks for the second manifest,
        // gets the same bytes and reads 1.4.0 from them.
        QTest::newRow("version form falls back")
            << ok(R"({"quorvelLinux":{"file":"a.tar.gz","version":"1.4.0","buildNumber":10400,"sha256":"aa"}})")
            << u"v1.4.0"_s;
        QTest::newRow("server error") << ScriptedHttpServer::reply(503, "text/html", "<h1>down</h1>")
                                      << u"unreachable"_s;
    }
    // All three ways out compare with `outcome`, so no row can pass by taking the wrong one: a row
    // that expects "refused" but gets an answer compares "none" or a label with "refused" and
    // fails.
    void manifestAnswers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        ScriptedHttpServer server;
        server.setReply(reply);
        AppUpdateService service(options(server.url()));
        try {
            const std::optional<RemoteRelease> latest = runTask(service.fetchLatest());
            QCOMPARE(latest ? latest->label : u"none"_s, outcome);
        } catch (const ManifestFormatError &) {
            QCOMPARE(u"refused"_s, outcome);
        } catch (const UpdateFailure &failure) {
            QCOMPARE(failure.message(), kUnreachable);
            QCOMPARE(u"unreachable"_s, outcome);
        }
    }

    void siteNotListeningIsUnreachable()
    {
        // The address has to be copied while the site still exists. After the reset nothing
        // listens on that port, so the connection itself fails and must give the same message as a
        // 503 does.
        const QUrl closed = siteUrl();
        _site.reset();
        AppUpdateService service(options(closed));
        QCOMPARE(updateFailureMessage(failureOf(service.fetchLatest())), kUnreachable);
    }

    // The manifests and the archive are asked for under the base URL's path, whether or not it ends in slashes.
    void requestsStayUnderTheBasePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("no slash") << u"/downloads"_s;
        QTest::newRow("a slash") << u"/downloads/"_s;
        QTest::newRow("two slashes") << u"/downloads//"_s;
    }
    // The same three targets are expected for every base path, which means trailing slashes are
    // cut before a name is added: "/downloads//" must not lead to "/downloads///releases.json".
    void requestsStayUnderTheBasePath()
    {
        QFETCH(QString, path);
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(404, "text/plain", "no"));
        AppUpdateService service(options(QUrl(server.url().toString() + path)));
        // One 404 reply serves all requests but is read in two ways: for both manifests it means
        // no release, while for the archive it is a failure with its own message.
        QVERIFY(!runTask(service.fetchLatest()));
        QCOMPARE(updateFailureMessage(failureOf(service.download(scriptedRelease("x", 1)))),
                 u"The server answered 404 for this download."_s);
        QList<QByteArray> targets;
        for (const ReceivedRequest &request : server.requests()) {
            targets << request.target;
        }
        // Also fixes the order: the release list is asked for first, and the version form only
        // after it gave nothing.
        QCOMPARE(targets, (QList<QByteArray>{"/downloads/releases.json", "/downloads/version.json",
                                             "/downloads/quorvel-linux-v1.2.0-x64.tar.gz"}));
    }

    // The site cuts the first download part-way; the second resumes from the partial file, piece by piece.
    void downloadResumesAfterACut()
    {
        const RemoteRelease release =
            clientRelease(publishRandom(u"quorvel-linux-v1.2.0-x64.tar.gz"_s, kArchiveBytes, u"1.2.0"_s));
        AppUpdateService service(options(siteUrl()));
        QCOMPARE(service.downloadUrl(release).toString(), siteUrl().toString() + u"/quorvel-linux-v1.2.0-x64.tar.gz"_s);

        // The fault is not cleared before the second download, which still has to finish, so the
        // test relies on the cut not happening again.
        site().setFaults({.cutAfterBytes = kCutAfter});
        Progress first;
        const std::exception_ptr cut = failureOf(service.download(release, first.callback()));
        // A connection lost in mid-body counts as unreachable, the same kind as never having
        // connected, and the bytes received so far stay on disk.
        QCOMPARE(networkErrorKind(cut), UpdateNetworkError::Kind::unreachable);
        QCOMPARE(service.partialBytes(release), kCutAfter);
        QCOMPARE(first.reports.last(), (std::pair<qint64, qint64>{kCutAfter, kArchiveBytes}));

        QList<QByteArray> expected;
        // Starts run from 0 to 23 * kPiece, which is 24 requests. The next start, 24 * kPiece =
        // 100,663,296, lies beyond the cut at 96,592,449, so it was never asked for. The last
        // request is listed in full although only 123,457 of its bytes arrived.
        for (qint64 start = 0; start <= kCutAfter; start += kPiece) {
            expected << rangeFor(start, start + kPiece - 1);
        }
        QCOMPARE(site().rangesRequested(), expected);

        site().clearRangesRequested();
        Progress second;
        const QString path = runTask(service.download(release, second.callback()), std::chrono::minutes(3));
        QCOMPARE(path, _home->filePath(u"support/updates/quorvel-linux-v1.2.0-x64.tar.gz"_s));
        const QList<QByteArray> resumed = site().rangesRequested();
        // Resuming begins at the very next byte, so the later pieces are shifted against those of
        // the first download and are not aligned to multiples of kPiece.
        QCOMPARE(resumed.first(), rangeFor(kCutAfter, kCutAfter + kPiece - 1));
        // 103,407,551 bytes are left, which takes 24 full pieces and one of 2,744,255 bytes: 25
        // requests. The last one ends at byte 199,999,999, because the range is clipped to the
        // published size.
        QCOMPARE(resumed.last(), rangeFor(kCutAfter + (resumed.size() - 1) * kPiece, kArchiveBytes - 1));
        // Progress counts the bytes already on disk, so a resumed download does not start again
        // from zero in the display.
        QVERIFY(second.reports.first().first > kCutAfter);
        QCOMPARE(second.reports.last(), (std::pair<qint64, qint64>{kArchiveBytes, kArchiveBytes}));
        QCOMPARE(AppUpdateService::sha256OfFile(path), release.sha256);
        // The partial file becomes the archive under its final name, so a file without ".part" is
        // one that passed the checksum.
        QVERIFY(!QFileInfo::exists(path + u".part"_s));
        // Group and others must not be able to read the archive, whatever the umask allows.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});

        // Verified already: the next download completes at once, reporting the whole size and fetching nothing.
        site().clearRangesRequested();
        Progress again;
        QCOMPARE(runTask(service.download(release, again.callback())), path);
        QCOMPARE(again.reports, (QList<std::pair<qint64, qint64>>{{kArchiveBytes, kArchiveBytes}}));
        QVERIFY(site().rangesRequested().isEmpty());
        QCOMPARE(runTask(service.verifiedLocalCopy(release)), std::optional<QString>(path));
    }

    void corruptedArchiveIsDeletedUnopened()
    {
        const qint64 size = 9 * 1024 * 1024 + 17;
        const RemoteRelease release =
            clientRelease(publishRandom(u"quorvel-linux-v1.2.0-x64.tar.gz"_s, size, u"1.2.0"_s));
        // The flipped byte lies in the second of three pieces, at offset 5,242,883 of 9,437,201.
        // The size and all the ranges are right, so only the checksum can notice it.
        site().setFaults({.flipByteAt = 5 * 1024 * 1024 + 3});
        AppUpdateService service(options(siteUrl()));
        QCOMPARE(updateFailureMessage(failureOf(service.download(release))), kMismatch);
        // Nothing may be kept, not even a partial file: resuming from bad bytes would give the
        // same mismatch on every later try.
        QCOMPARE(service.partialBytes(release), qint64(0));
        QVERIFY(QDir(service.downloadDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!runTask(service.verifiedLocalCopy(release)));
    }

    void stoppedDownloadContinuesLater()
    {
        const qint64 size = 6 * 1024 * 1024;
        const RemoteRelease release =
            clientRelease(publishRandom(u"quorvel-linux-v1.2.0-x64.tar.gz"_s, size, u"1.2.0"_s));
        // Slows the site down so that cancel arrives during the transfer. It also keeps the amount
        // received small, which the range check further down depends on.
        site().setFaults({.chunkDelayMs = 10});
        AppUpdateService service(options(siteUrl()));
        qint64 received = 0;
        std::exception_ptr failure;
        bool done = false;
        // The lambda outlives the task: its captures live in the lambda object, not in the coroutine's frame.
        const auto body = [&]() -> QCoro::Task<void> {
            // The exception is stored and `done` is set on both paths, so the wait below ends
            // whether the download fails or completes by surprise. In that last case `failure`
            // stays null and the check of its kind fails.
            try {
                UpdateProgress onProgress = [&](qint64 got, qint64) { received = got; };
                co_await service.download(release, std::move(onProgress));
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        };
        QCoro::Task<void> task = body();
        // Cancels only once more than 256 KiB have been reported, so there is something on disk to
        // resume from.
        QVERIFY(waitUntil([&] { return received > 256 * 1024; }));
        service.cancel();
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(networkErrorKind(failure), UpdateNetworkError::Kind::cancelled);
        const qint64 kept = service.partialBytes(release);
        // Bytes may reach the file after the last progress report, so more can be kept than was
        // reported, but never less.
        QVERIFY(kept >= received && kept < size);

        site().setFaults({});
        // Without this, first() would be the opening request of the cancelled download, which
        // starts at 0.
        site().clearRangesRequested();
        const QString path = runTask(service.download(release));
        // A full piece is expected here, which holds only while kept is at most 2 MiB: the file is
        // 6 MiB and a piece 4 MiB, and beyond that the end would be clipped to the last byte of
        // the file.
        QCOMPARE(site().rangesRequested().first(), rangeFor(kept, kept + kPiece - 1));
        QCOMPARE(AppUpdateService::sha256OfFile(path), release.sha256);
    }

    // A 416 means the partial file is all there is: it is verified as it stands.
    void rangeNotSatisfiableVerifiesThePartialFile()
    {
        const auto published = publishRandom(u"quorvel-linux-v1.2.0-x64.tar.gz"_s, 5000, u"1.2.0"_s);
        RemoteRelease release = clientRelease(published);
        release.sizeBytes = 0; // no size published: the client cannot know the file is complete
        AppUpdateService service(options(siteUrl()));
        // Write the complete archive as the partial file by downloading it once and renaming it back.
        const QString whole = runTask(service.download(release));
        // Back under the partial name, the archive is no longer taken as finished, so the service
        // has to ask the site again.
        QVERIFY(QFile::rename(whole, whole + u".part"_s));
        site().clearRangesRequested();
        QCOMPARE(runTask(service.download(release)), whole);
        // The 5000 bytes on disk lead to the request bytes=5000-4199303. It starts exactly at the
        // end of the file, so the site has nothing to send and answers 416. There is no further
        // request: the partial file is verified and gets its final name back.
        QCOMPARE(site().rangesRequested(), QList<QByteArray>{rangeFor(5000, 5000 + kPiece - 1)});
    }

    // Answers a download must not accept, each from a scripted server, with a partial file of 10 bytes on disk.
    void refusedAnswers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("partialKept");
        const QByteArray piece(100, 'x');
        // Builds a 206 whose Content-Length always fits the body, so the message itself is well
        // formed and only the Content-Range can be at odds with the request or the body.
        const auto partial = [&](const QByteArray &contentRange, const QByteArray &body) {
            return "HTTP/1.1 206 Partial\r\nContent-Range: " + contentRange + "\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        };
        // The request is for bytes 10-999, as 10 bytes are on disk. Appending a part that starts
        // at 0 would shift the rest of the file.
        QTest::newRow("206 with the wrong start")
            << partial("bytes 0-99/1000", piece)
            << u"The downloads site sent a different part of this download than was asked for."_s << true;
        // The start is right, but the total of 5,000,000,000 is not the published 1000. Believing
        // it would let the site make the client go on fetching far past the real size.
        QTest::newRow("content-range lies about the total")
            << partial("bytes 10-109/5000000000", piece)
            << u"The downloads site sent a different size than it published for this download."_s << true;
        // The header announces 10 bytes, 10 to 19, and the body has 100. The surplus must not
        // reach the partial file.
        QTest::newRow("more body than the range")
            << partial("bytes 10-19/1000", piece)
            << u"The downloads site sent a different part of this download than was asked for."_s << true;
        QTest::newRow("not found") << ScriptedHttpServer::reply(404, "text/html", "<h1>gone</h1>")
                                   << u"The server answered 404 for this download."_s << true;
        QTest::newRow("forbidden") << ScriptedHttpServer::reply(403, "text/plain", "")
                                   << u"The server answered 403 for this download."_s << true;
        // "network" is no message but a marker: refusedAnswers then checks the error's kind
        // instead of its text.
        QTest::newRow("server error") << ScriptedHttpServer::reply(502, "text/html", "<h1>bad gateway</h1>")
                                      << u"network"_s << true;
    }
    void refusedAnswers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        ScriptedHttpServer server;
        server.setReply(reply);
        AppUpdateService service(options(server.url()));
        const RemoteRelease release = scriptedRelease(QByteArray(1000, 'a'), 1000);
        QDir().mkpath(service.downloadDirectory());
        const QString part = service.downloadDirectory() + u"/"_s + release.file + u".part"_s;
        // 10 bytes planted against a published size of 1000, hence the expected range 10-999.
        // Their content does not matter, since no row gets as far as the checksum.
        writeBytes(part, "0123456789");
        const std::exception_ptr failure = failureOf(service.download(release));
        if (message == u"network"_s) {
            QCOMPARE(networkErrorKind(failure), UpdateNetworkError::Kind::serverError);
        } else {
            QCOMPARE(updateFailureMessage(failure), message);
        }
        // A refused answer leaves the partial file byte for byte as it was, so a later try can
        // still resume from it.
        QCOMPARE(readAll(part), QByteArray("0123456789"));
        // One request only: neither a refusal nor the 502 is tried again within the same download.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("range"), QByteArray("bytes=10-999"));
        QCOMPARE(QDir(service.downloadDirectory()).entryList(QDir::Files), QStringList{release.file + u".part"_s});
    }

    // A site that ignores Range and sends the whole file: the partial file is rewritten, and no second request.
    void wholeFileAnswerStartsOver()
    {
        const QByteArray body = QByteArray(3000, 'q') + "end";
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(200, "application/octet-stream", body));
        AppUpdateService service(options(server.url()));
        const RemoteRelease release = scriptedRelease(body, body.size());
        QDir().mkpath(service.downloadDirectory());
        // These 11 bytes are not the start of the body. Adding the 3003 bytes after them would
        // give 3014 and a checksum mismatch, so the download succeeds only if the file is started
        // over.
        writeBytes(service.downloadDirectory() + u"/"_s + release.file + u".part"_s, "stale bytes");
        const QString path = runTask(service.download(release));
        QCOMPARE(readAll(path), body);
        QCOMPARE(server.requests().size(), 1);
    }

    // With no published size and no content-range, one piece is asked for and the result verified.
    void unknownSizeTakesOnePiece()
    {
        const QByteArray body(700, 'z');
        ScriptedHttpServer server;
        server.setReply(ScriptedHttpServer::reply(206, "application/octet-stream", body));
        AppUpdateService service(options(server.url()));
        // Size 0 means there is no end to clip the range to, so a whole piece is asked for. The
        // 700 bytes that come back are taken as everything, and the checksum decides whether that
        // is true.
        const QString path = runTask(service.download(scriptedRelease(body, 0)));
        QCOMPARE(readAll(path), body);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("range"), rangeFor(0, kPiece - 1));
    }

    void redirectToAnotherHostIsNotFollowed_data()
    {
        QTest::addColumn<QString>("location");
        // %1 becomes the port of the scripted server itself. Following this redirect would arrive
        // at the same server and show up as a second request; it is refused because the host name
        // differs, even though both names mean this machine.
        QTest::newRow("another host") << u"http://localhost:%1/elsewhere.tar.gz"_s;
        // Same host and port, but another scheme. That alone is enough to refuse it.
        QTest::newRow("another scheme") << u"https://127.0.0.1:%1/elsewhere.tar.gz"_s;
    }
    void redirectToAnotherHostIsNotFollowed()
    {
        QFETCH(QString, location);
        ScriptedHttpServer server;
        server.setReply("HTTP/1.1 302 Found\r\nLocation: " + location.arg(server.url().port()).toLatin1() +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        AppUpdateService service(options(server.url()));
        const std::exception_ptr failure = failureOf(service.download(scriptedRelease("x", 1)));
        // Told apart from the unreachable kind, so a TLS failure from following the https address
        // would not pass for a refusal.
        QCOMPARE(networkErrorKind(failure), UpdateNetworkError::Kind::redirected);
        QCOMPARE(server.requests().size(), 1);
    }

    void fileNameCannotLeaveTheDownloadFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("parent") << u"../escape.tar.gz"_s;
        // ".." and the empty name contain no separator, yet joined to the download folder they
        // name its parent or the folder itself, so looking for slashes is not enough.
        QTest::newRow("dot-dot") << u".."_s;
        QTest::newRow("absolute") << u"/tmp/escape.tar.gz"_s;
        QTest::newRow("empty") << QString();
    }
    void fileNameCannotLeaveTheDownloadFolder()
    {
        QFETCH(QString, file);
        ScriptedHttpServer server;
        // The reply would be accepted for a good name: one byte, of the right size and with the
        // right checksum. A failure here can therefore only come from the name.
        server.setReply(ScriptedHttpServer::reply(200, "application/octet-stream", "x"));
        AppUpdateService service(options(server.url()));
        RemoteRelease release = scriptedRelease("x", 1);
        release.file = file;
        QVERIFY(updateFailureMessage(failureOf(service.download(release))).startsWith(u"The published file name"_s));
        // The name is checked before anything is sent, not when the file is opened.
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(QDir(_home->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Asking for the partial size with such a name gives 0 and must not look outside the
        // folder or throw.
        QCOMPARE(service.partialBytes(release), qint64(0));
    }

    void cleanUpRemovesInstalledBuilds()
    {
        AppUpdateService service(options(siteUrl()));
        QDir dir(service.downloadDirectory());
        QVERIFY(dir.mkpath(u"."_s));
        QVERIFY(dir.mkpath(u"old-v1.0.0-folder"_s));
        const QStringList names{u"quorvel-linux-v1.1.2-x64.tar.gz"_s, u"quorvel-linux-v1.2.0-x64.tar.gz.part"_s,
                                u"quorvel-linux-v1.3.0-x64.tar.gz"_s, u"notes.txt"_s, u"quorvel-v1.1.2.tar.gz"_s};
        for (const QString &name : names) {
            writeBytes(dir.filePath(name), "x");
        }
        // The limit is inclusive. 1.1.2 (10102) goes, and so does the partial file of 1.2.0
        // (10200), while 1.3.0 (10300) is newer than the installed build and stays. Names that do
        // not follow the release pattern stay whatever version they contain, as
        // quorvel-v1.1.2.tar.gz does for want of a platform, and folders are not touched.
        service.cleanUp(10200);
        QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{u"notes.txt"_s, u"old-v1.0.0-folder"_s, u"quorvel-linux-v1.3.0-x64.tar.gz"_s,
                              u"quorvel-v1.1.2.tar.gz"_s}));
        AppUpdateService(options(siteUrl(), nullptr)).cleanUp(99999); // a missing folder is no failure
    }

    void scriptTextsAreExact()
    {
        // The scripts are compared byte for byte with the reference files, so an edit to a script
        // has to be made in both places.
        QCOMPARE(AppUpdateService::installScript(UpdatePlatform::linux), readAll(dataFile(u"linux-install.sh"_s)));
        QCOMPARE(AppUpdateService::installScript(UpdatePlatform::ubuntuTouch),
                 readAll(dataFile(u"linux-install.sh"_s)));
        QCOMPARE(AppUpdateService::installScript(UpdatePlatform::macos), readAll(dataFile(u"macos-install.sh"_s)));
        QCOMPARE(AppUpdateService::installScript(UpdatePlatform::windows),
                 readAll(dataFile(u"windows-install.cmd"_s)));
        // The comparison above would still hold if both sides had gained carriage returns, so
        // their absence is checked separately.
        QVERIFY(!AppUpdateService::installScript(UpdatePlatform::windows).contains('\r'));
        // An empty text is how a platform without an install script is reported.
        QVERIFY(AppUpdateService::installScript(UpdatePlatform::android).isEmpty());
    }

    void installCommands_data()
    {
        // Stored as int so that the enum need not be registered with Qt's meta-type system; the
        // test casts it back.
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // S, A and T stand for script, archive and install folder. The script reads its arguments
        // by position: process id, archive, folder, executable name, checksum. Changing the order
        // means changing the scripts too.
        QTest::newRow("linux") << int(UpdatePlatform::linux) << u"/bin/sh"_s
                               << QStringList{u"S"_s, u"4242"_s, u"A"_s, u"T"_s, u"quorvel"_s, u"abc"_s};
        QTest::newRow("ubuntu touch") << int(UpdatePlatform::ubuntuTouch) << u"/bin/sh"_s
                                      << QStringList{u"S"_s, u"4242"_s, u"A"_s, u"T"_s, u"quorvel"_s, u"abc"_s};
        // The macOS script gets neither an executable name nor a checksum.
        QTest::newRow("macos") << int(UpdatePlatform::macos) << u"/bin/sh"_s
                               << QStringList{u"S"_s, u"4242"_s, u"A"_s, u"T"_s};
        // `start` takes its first quoted argument as the window title. The empty pair of quotes
        // fills that place, so a quoted script path is not mistaken for the title.
        QTest::newRow("windows") << int(UpdatePlatform::windows) << u"cmd.exe"_s
                                 << QStringList{u"/c"_s, u"start"_s, u"\"\""_s, u"/min"_s, u"S"_s, u"4242"_s, u"A"_s,
                                                u"T"_s, u"quorvel.exe"_s};
    }
    void installCommands()
    {
        QFETCH(int, platform);
        RemoteRelease release = scriptedRelease("x", 1);
        release.platform = UpdatePlatform(platform);
        release.sha256 = u"abc"_s;
        const LaunchCommand command = AppUpdateService::installCommand(release, u"S"_s, 4242, u"A"_s, u"T"_s);
        QTEST(command.program, "program");
        QTEST(command.arguments, "arguments");
    }

    // The script goes into a fresh owner-only folder of its own, never under a fixed shared name.
    void installWritesTheScriptPrivately()
    {
        LaunchRecord record;
        AppUpdateServiceOptions settings = options(siteUrl(), &record);
        settings.processId = 31337;
        AppUpdateService service(settings);
        RemoteRelease release = scriptedRelease("x", 1);
        // Spaces, quotes, a semicolon and $( ) must arrive as one unchanged argument, which holds
        // because the path is passed as an argument and never pasted into script text. The file
        // itself is not created, so install must not need it to exist.
        const QString archive = _home->filePath(u"a file; with $(odd) 'chars'.tar.gz"_s);
        service.install(release, archive);
        // Called twice with the same input to show that the second launch gets a folder of its
        // own.
        service.install(release, archive);
        QCOMPARE(record.launches.size(), 2);
        const LaunchCommand first = record.launches[0];
        QCOMPARE(first.program, u"/bin/sh"_s);
        const QString script = first.arguments.value(0);
        QCOMPARE(first.arguments.mid(1), (QStringList{u"31337"_s, archive, service.installDirectory(), u"quorvel"_s,
                                                      release.sha256}));
        QCOMPARE(QFileInfo(script).fileName(), u"quorvel-update.sh"_s);
        QCOMPARE(readAll(script), AppUpdateService::installScript(UpdatePlatform::linux));
        const QFileInfo folder(QFileInfo(script).path());
        QVERIFY(folder.fileName().startsWith(u"quorvel-update-"_s));
        // On Unix, Qt reports the current user's rights in the User flags besides the Owner ones,
        // so those are masked off first. What is left must be exactly 0700.
        QCOMPARE(folder.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // 0600 is enough: the script is handed to /bin/sh as a file to read and needs no execute
        // bit.
        QCOMPARE(QFileInfo(script).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(record.launches[1].arguments.value(0) != script);
        // After a successful launch the folder has to stay, since the script is still to be read
        // from it. Nothing was really started here, so the test removes both folders itself.
        for (const LaunchCommand &launch : std::as_const(record.launches)) {
            QDir(QFileInfo(launch.arguments.value(0)).path()).removeRecursively();
        }

        // When the launcher reports failure, no script will ever run from the new folder, so
        // install has to remove it and then throw.
        record.succeed = false;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, service.install(release, archive));
        QVERIFY(!QFileInfo::exists(QFileInfo(record.launches.last().arguments.value(0)).path())); // nothing left
    }

    // The Linux script, run for real: it waits for the stand-in process, copies the archive's folder over the
    // install folder, records the checksum and starts the new executable.
    void linuxScriptInstallsAndRestarts()
    {
        const QString stage = _home->filePath(u"build/quorvel-linux-v1.2.0-x64"_s);
        QVERIFY(QDir().mkpath(stage + u"/share/icons"_s));
        const QString marker = _home->filePath(u"started"_s);
        // The new "program" is a shell script that writes its own path to the marker. The marker
        // thus shows both that the installed file was started and from where.
        writeBytes(stage + u"/quorvel"_s,
                   ("#!/bin/sh\necho \"$0\" > '" + marker + "'\n").toUtf8());
        // Packed without the execute bit, so the isExecutable check at the end shows that the
        // install script sets it.
        QFile::setPermissions(stage + u"/quorvel"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        writeBytes(stage + u"/share/icons/quorvel.png"_s, "new icon");
        writeBytes(stage + u"/quorvel.desktop"_s, "[Desktop Entry]\nName=Quorvel\n");
        const QString archive = _home->filePath(u"quorvel-linux-v1.2.0-x64.tar.gz"_s);
        // -C makes the names in the archive start at the version folder. The install script has to
        // look inside that folder and copy what it finds there.
        QCOMPARE(runProgram(u"tar"_s, {u"-czf"_s, archive, u"-C"_s, _home->filePath(u"build"_s),
                                       u"quorvel-linux-v1.2.0-x64"_s}),
                 0);

        const QString install = _home->filePath(u"install"_s);
        QVERIFY(QDir().mkpath(install + u"/share/icons"_s));
        writeBytes(install + u"/quorvel"_s, "old build");
        writeBytes(install + u"/share/icons/quorvel.png"_s, "old icon");
        // Not part of the archive: it must survive, because the new files are laid over the folder
        // and do not replace it as a whole.
        writeBytes(install + u"/keep.txt"_s, "left alone");

        QProcess standIn;
        // Plays the running program. 60 seconds is far longer than the wait below, so it ends only
        // when the test kills it.
        standIn.start(u"sleep"_s, {u"60"_s});
        QVERIFY(standIn.waitForStarted());

        LaunchRecord record;
        AppUpdateServiceOptions settings = options(siteUrl(), &record);
        settings.processId = standIn.processId();
        AppUpdateService service(settings);
        RemoteRelease release = scriptedRelease("x", 1);
        // scriptedRelease hashed the text "x", so the real archive's checksum is put in. The
        // script gets it as an argument and records it in the install folder.
        release.sha256 = AppUpdateService::sha256OfFile(archive);
        service.install(release, archive);
        QCOMPARE(record.launches.size(), 1);

        QProcess script;
        // Install only recorded the command. Running it as a child of the test makes its state and
        // exit code visible.
        script.start(record.launches[0].program, record.launches[0].arguments);
        QVERIFY(script.waitForStarted());
        // While the program still runs, its files are not touched.
        QVERIFY(!waitUntil([&] { return readAll(install + u"/quorvel"_s) != "old build"; }, std::chrono::milliseconds(1500)));
        QCOMPARE(script.state(), QProcess::Running);

        standIn.kill();
        // Also collects the finished child. On Unix a killed process keeps its id until its parent
        // has done so, and the script is waiting for that id.
        QVERIFY(standIn.waitForFinished());
        // The script has to end by itself after starting the new program, so the marker may be
        // written only after this point.
        QVERIFY(waitUntil([&] { return script.state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
        QCOMPARE(script.exitCode(), 0);
        // The shell creates the marker before echo writes into it: wait for the line, not the file.
        QVERIFY(waitUntil([&] { return readAll(marker).endsWith('\n'); }, std::chrono::seconds(15)));
        QCOMPARE(readAll(marker).trimmed(), (install + u"/quorvel"_s).toUtf8());
        QCOMPARE(readAll(install + u"/share/icons/quorvel.png"_s), QByteArray("new icon"));
        QCOMPARE(readAll(install + u"/keep.txt"_s), QByteArray("left alone"));
        QVERIFY(QFileInfo(install + u"/quorvel"_s).isExecutable());
        QVERIFY(!QFileInfo::exists(install + u"/quorvel-linux-v1.2.0-x64"_s)); // the contents, not the folder
        // One line, the checksum in hex with a newline after it. Only this file says which release
        // the folder holds.
        QCOMPARE(readAll(install + u"/.quorvel-release-sha256"_s), (release.sha256 + u"\n"_s).toLatin1());
        QDir(QFileInfo(record.launches[0].arguments.value(0)).path()).removeRecursively();
    }
};

// Runs without a GUI application object, so no display is needed, while the event loop that the
// coroutines and sockets depend on is still there. The class is declared in a .cpp file, so its
// generated moc code has to be included after it.
QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "test_update_service.moc"

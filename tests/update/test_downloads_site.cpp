// The development server's downloads site as any HTTP client sees it: byte ranges (206, 416, 200), names it
// refuses, and publishing (size, checksum, build number, one entry per build).

#include "devserver/downloads_site.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/update/update_support.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcoronetworkreply.h>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// What the tests compare from a reply. A status of 0 means that no HTTP answer arrived, and
// contentRange is empty when the header is absent.
struct Answer {
    int status = 0;
    QByteArray contentRange;
    QByteArray body;
};

// Sends one request and waits for its end; error statuses such as 404 come back as ordinary
// answers. The URL, range and verb are taken by value so that they live in the coroutine's frame
// while it is suspended, whereas `network` must outlive the task. An empty range sends no Range
// header.
QCoro::Task<Answer> fetch(QNetworkAccessManager &network, QUrl url, QByteArray range, QByteArray verb)
{
    QNetworkRequest request(url);
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb));
    co_await reply.get();
    co_return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply->rawHeader("content-range"), reply->readAll()};
}

} // namespace

// The tests share one running site and run in the order they are declared. initTestCase()
// publishes the Linux archive that ranges() reads and manifests() expects to find listed, so that
// release must stay in place throughout.
class DownloadsSiteTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<DevServerFixture> _site;
    // The published file's bytes, from which ranges() cuts the body it expects.
    QByteArray _archive;
    QNetworkAccessManager _network;

private slots:
    void initTestCase()
    {
        _site = std::make_unique<DevServerFixture>();
        const QString path = _dir.filePath(u"quorvel-linux-v1.2.0-x64.tar.gz"_s);
        writeRandomFile(path, 1000);
        // The content is random, so it is read back to have something to compare the checksum and
        // the served ranges with.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        _archive = file.readAll();
        const devserver::PublishedRelease release = _site->server().downloads().publish(path, u"1.2.0"_s);
        QCOMPARE(release.sizeBytes, qint64(1000));
        // 1.2.0 gives 10200 and 9.0.0 gives 90000 below, which fits two decimal digits each for
        // the minor and patch numbers.
        QCOMPARE(release.buildNumber, 10200);
        QCOMPARE(release.label, u"v1.2.0"_s);
        QCOMPARE(release.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(_archive, QCryptographicHash::Sha256).toHex()));
    }
    void cleanupTestCase() { _site.reset(); }

    void ranges_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        // Rows with -1 skip the body comparison, so their length is not used.
        QTest::addColumn<int>("first"); // where the body starts in the archive; -1 for a body that is not archive
        QTest::addColumn<int>("length");
        const QString file = u"/quorvel-linux-v1.2.0-x64.tar.gz"_s;
        QTest::newRow("no range: whole file") << file << QByteArray() << QByteArray("GET") << 200 << QByteArray() << 0
                                              << 1000;
        // Both ends of a byte range are inclusive, so 0-9 is ten bytes.
        QTest::newRow("first piece") << file << QByteArray("bytes=0-9") << QByteArray("GET") << 206
                                     << QByteArray("bytes 0-9/1000") << 0 << 10;
        // The end is cut to the last byte, 999, which leaves 1000 - 990 = 10 bytes.
        QTest::newRow("end beyond the file") << file << QByteArray("bytes=990-5000") << QByteArray("GET") << 206
                                             << QByteArray("bytes 990-999/1000") << 990 << 10;
        QTest::newRow("open end") << file << QByteArray("bytes=995-") << QByteArray("GET") << 206
                                  << QByteArray("bytes 995-999/1000") << 995 << 5;
        // A range without a start counts from the end: the last 3 of 1000 bytes begin at 997.
        QTest::newRow("suffix") << file << QByteArray("bytes=-3") << QByteArray("GET") << 206
                                << QByteArray("bytes 997-999/1000") << 997 << 3;
        // The last valid offset is 999, so nothing can be sent and Content-Range names only the
        // size.
        QTest::newRow("start at the end") << file << QByteArray("bytes=1000-1099") << QByteArray("GET") << 416
                                          << QByteArray("bytes */1000") << -1 << 0;
        QTest::newRow("backwards") << file << QByteArray("bytes=20-10") << QByteArray("GET") << 416
                                   << QByteArray("bytes */1000") << -1 << 0;
        // A unit other than bytes is ignored rather than refused, unlike the two ranges above.
        QTest::newRow("unreadable range: whole file") << file << QByteArray("pages=1") << QByteArray("GET") << 200
                                                      << QByteArray() << 0 << 1000;
        QTest::newRow("unknown file") << u"/quorvel-linux-v9.9.9-x64.tar.gz"_s << QByteArray() << QByteArray("GET")
                                      << 404 << QByteArray() << -1 << -1;
        QTest::newRow("the index is not served") << u"/releases-index.json"_s << QByteArray() << QByteArray("GET")
                                                 << 404 << QByteArray() << -1 << -1;
        // The escaped dots spell `..`, a name pointing outside the served folder; it must look the
        // same as an unknown file.
        QTest::newRow("parent folder") << u"/%2E%2E/devserver.db"_s << QByteArray() << QByteArray("GET") << 404
                                       << QByteArray() << -1 << -1;
        // Uses the file that exists, so only the verb can be the reason for the refusal.
        QTest::newRow("not a GET") << file << QByteArray() << QByteArray("DELETE") << 405 << QByteArray() << -1 << -1;
    }
    void ranges()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, verb);
        QFETCH(int, first);
        QFETCH(int, length);
        // Joined as text so that the escapes in the path are kept; QUrl::setPath() would by
        // default escape the percent signs again.
        const QUrl url = QUrl(_site->server().downloadsBaseUrl().toString() + path);
        const Answer answer = runTask(fetch(_network, url, range, verb));
        // QTEST compares with the row's column of that name, which is why status and contentRange
        // are not fetched above.
        QTEST(answer.status, "status");
        QTEST(answer.contentRange, "contentRange");
        if (first >= 0) {
            QCOMPARE(answer.body, _archive.mid(first, length));
        }
    }

    void manifests()
    {
        const QString version = u"9.0.0"_s;
        const QString windows = _dir.filePath(u"quorvel-windows-v9.0.0-x64.zip"_s);
        writeRandomFile(windows, 10);
        _site->server().downloads().publish(windows, version, {u"[feature] A"_s}, u"quorvelWindows"_s);
        // Same platform and version as the call before, with only the changelog changed, so the
        // list below shows which of the two survived.
        _site->server().downloads().publish(windows, version, {u"[feature] B"_s}, u"quorvelWindows"_s); // replaces

        const QUrl base = _site->server().downloadsBaseUrl();
        const Answer releases = runTask(fetch(_network, QUrl(base.toString() + u"/releases.json"_s), {}, "GET"));
        const QJsonArray list = QJsonDocument::fromJson(releases.body).array();
        // Three publishes, counting the one in initTestCase(), leave two entries: one for Linux
        // and one for Windows.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].toObject().value(u"buildNumber"_s).toInt(), 90000); // highest first
        QCOMPARE(list[0].toObject().value(u"changelog"_s).toArray().first().toString(), u"[feature] B"_s);

        const Answer version_ = runTask(fetch(_network, QUrl(base.toString() + u"/version.json"_s), {}, "GET"));
        const QJsonObject byPlatform = QJsonDocument::fromJson(version_.body).object();
        // QJsonObject returns its keys sorted, so the order of publishing does not matter here.
        // The Linux release was published without naming a platform and is still expected under
        // its own key.
        QCOMPARE(byPlatform.keys(), (QStringList{u"quorvelLinux"_s, u"quorvelWindows"_s}));
        QCOMPARE(byPlatform.value(u"quorvelLinux"_s).toObject().value(u"file"_s).toString(),
                 u"quorvel-linux-v1.2.0-x64.tar.gz"_s);
        // The platform is already the key, so the entry must not repeat it.
        QVERIFY(!byPlatform.value(u"quorvelLinux"_s).toObject().contains(u"platform"_s));
    }

    void publishRefusesBadInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        // With two digits for the minor number, 100 does not fit: 1.100.0 would come out as 20000,
        // the same as 2.0.0.
        QTest::newRow("version without a build number") << u"a-v1.0.0-.tar.gz"_s << u"1.100.0"_s;
        QTest::newRow("version with a prefix") << u"a-v1.0.0-.tar.gz"_s << u"v1.0.0"_s;
        QTest::newRow("name with a space") << u"quorvel 1.tar.gz"_s << u"1.0.0"_s;
        QTest::newRow("hidden name") << u".quorvel.tar.gz"_s << u"1.0.0"_s;
        QTest::newRow("the index's own name") << u"releases-index.json"_s << u"1.0.0"_s;
    }
    void publishRefusesBadInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        const QString path = _dir.filePath(name);
        // The file is really written, so the refusal must come from the row's name or version and
        // not from a missing file.
        writeRandomFile(path, 10);
        QVERIFY_THROWS_EXCEPTION(devserver::DevServerError, _site->server().downloads().publish(path, version));
        // The opposite case: name and version are acceptable, but no such file was written.
        QVERIFY_THROWS_EXCEPTION(devserver::DevServerError,
                                 _site->server().downloads().publish(_dir.filePath(u"missing.tar.gz"_s), u"1.0.0"_s));
    }
};

// Runs with a QCoreApplication, which gives the network code its event loop without needing a
// display.
QTEST_GUILESS_MAIN(DownloadsSiteTest)
#include "test_downloads_site.moc"

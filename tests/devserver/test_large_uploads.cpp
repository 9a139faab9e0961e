// Large-attachment uploads over real sockets: a body goes to disk as it arrives and comes back from disk, so the
// server's memory stays flat whatever the size; the kept file is owner-only and named by its token; an upload that
// ends half-way leaves no file behind; uploads kept in the database by earlier versions are still served.

#include "tests/devserver/raw_http.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TEST_ASAN 1
#endif
#endif
#ifdef QUORVEL_TEST_ASAN
// From the sanitizer runtime (its header does not come with every compiler's packages).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <memory>

using namespace quorvel;
using namespace std::chrono_literals;
using test::RawHttp;
using test::rawRequest;

namespace {

constexpr qint64 kUploadBytes = 16 * 1024 * 1024;
constexpr qint64 kPieceBytes = 256 * 1024;
// Far below the upload's size: a server that held the body (or the download) whole would pass it.
constexpr qint64 kHeapBound = 4 * 1024 * 1024;

/// Heap bytes in use now (with AddressSanitizer its own count, which leaves out freed blocks it keeps aside).
qint64 liveHeapBytes()
{
#ifdef QUORVEL_TEST_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

/// The most the heap grew over where it stood when the watch began, across the samples taken.
class HeapWatch {
public:
    void sample() { _peak = qMax(_peak, liveHeapBytes() - _base); }
    qint64 growth() const { return _peak; }

private:
    qint64 _base = liveHeapBytes();
    qint64 _peak = 0;
};

/// Piece `index` of a test body: bytes that no accidental shortcut reproduces.
QByteArray bodyPiece(int index, qint64 size)
{
    QByteArray piece(size, Qt::Uninitialized);
    QRandomGenerator generator(quint32(index + 1));
    generator.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / qsizetype(sizeof(quint32)));
    return piece;
}

QByteArray chunk(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

int mode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

/// Files in `dir` this process holds open, named or not (a spooled body may have no name until it is kept).
int openFilesIn(const QString &dir)
{
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        count += fd.symLinkTarget().startsWith(dir + QLatin1Char('/')) ? 1 : 0;
    }
    return count;
}

QByteArray uploadHead(quint16 port, const QString &token, const QByteArray &framing)
{
    return "POST /api/mail/large-attachments HTTP/1.1\r\n" + test::hostLine(port) + "Authorization: Bearer "
           + token.toUtf8() + "\r\nX-Filename: film%20cut.mp4\r\nX-Content-Type: video/mp4\r\n" + framing + "\r\n\r\n";
}

} // namespace

class TestLargeUploads : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _fixture;
    QString _token;

    devserver::DevServer &server() { return _fixture->server(); }
    QString spoolDir() { return server().attachmentFiles().spoolDir(); }
    QString filesDir() { return QDir(server().dataDir()).filePath(QStringLiteral("large-attachments")); }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<test::DevServerFixture>();
        _token = _fixture->sessionToken(_fixture->addAccount());
    }

    void init() { server().setHttpLimits({}); }

    void largeUploadsPassThroughDiskWithFlatMemory_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("declared length") << false;
        // A chunked body starts in memory and moves to a file once it passes the threshold.
        QTest::newRow("chunked") << true;
    }

    void largeUploadsPassThroughDiskWithFlatMemory()
    {
        QFETCH(bool, chunked);
        const int pieces = int(kUploadBytes / kPieceBytes);
        QCryptographicHash sent(QCryptographicHash::Sha256);
        RawHttp client(server().port());
        HeapWatch uploading;
        client.send(uploadHead(server().port(), _token,
                               chunked ? "Transfer-Encoding: chunked"
                                       : "Content-Length: " + QByteArray::number(kUploadBytes)));
        for (int i = 0; i < pieces; ++i) {
            const QByteArray piece = bodyPiece(i, kPieceBytes);
            sent.addData(piece);
            client.send(chunked ? chunk(piece) : piece);
            QVERIFY(client.waitSent());
            uploading.sample();
        }
        if (chunked) {
            client.send("0\r\n\r\n");
        }
        const auto reply = client.next(30s);
        uploading.sample();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        const QJsonObject json = reply->json();
        QCOMPARE(json.value("sizeBytes").toInteger(), kUploadBytes);
        QCOMPARE(json.value("filename").toString(), QStringLiteral("film cut.mp4"));
        qInfo("heap growth while uploading %lld MiB: %lld KiB", kUploadBytes >> 20, uploading.growth() >> 10);
        QVERIFY2(uploading.growth() < kHeapBound, qPrintable(QString::number(uploading.growth())));

        // Kept under its token only, owner-only; nothing waits in the spool.
        const QString token = json.value("token").toString();
        const QString kept = QDir(filesDir()).filePath(token);
        QCOMPARE(QFileInfo(kept).size(), kUploadBytes);
        QCOMPARE(mode(kept), 0600);
        QCOMPARE(mode(filesDir()), 0700);
        QCOMPARE(mode(spoolDir()), 0700);
        QVERIFY(filesIn(spoolDir()).isEmpty());
        QCOMPARE(openFilesIn(spoolDir()), 0);

        // Downloaded back byte for byte from the file, with another request pipelined behind it on the connection.
        RawHttp downloader(server().port());
        downloader.send(rawRequest(server().port(), "GET", "/d/" + token.toLatin1())
                        + rawRequest(server().port(), "GET", "/d/0123456789abcdef0123"));
        QCryptographicHash received(QCryptographicHash::Sha256);
        HeapWatch downloading;
        const auto download = downloader.nextStreamed([&](QByteArrayView bytes) {
            received.addData(bytes);
            downloading.sample();
        });
        QVERIFY(download);
        QCOMPARE(download->status, 200);
        QCOMPARE(download->header("content-length").toLongLong(), kUploadBytes);
        QCOMPARE(download->header("content-type"), QByteArray("video/mp4"));
        QCOMPARE(download->header("x-content-type-options"), QByteArray("nosniff"));
        QVERIFY(download->header("content-disposition").contains("film%20cut.mp4"));
        QCOMPARE(received.result(), sent.result());
        qInfo("heap growth while downloading: %lld KiB", downloading.growth() >> 10);
        QVERIFY2(downloading.growth() < kHeapBound, qPrintable(QString::number(downloading.growth())));
        const auto next = downloader.next();
        QVERIFY(next);
        QCOMPARE(next->status, 404);

        // Removing the upload removes its file.
        server().removeLargeAttachment(token);
        QVERIFY(!QFile::exists(kept));
        RawHttp gone(server().port());
        gone.send(rawRequest(server().port(), "GET", "/d/" + token.toLatin1()));
        QCOMPARE(gone.next()->status, 404);
    }

    void uploadsEndingHalfWayLeaveNoFile_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QByteArray>("ending"); // sent after the first part; empty: the client goes away
        QTest::addColumn<int>("idleTimeoutMs");
        QTest::addColumn<int>("status");
        QTest::newRow("the client goes away") << false << QByteArray() << 0 << 0;
        QTest::newRow("the body stalls") << false << QByteArray("stall") << 300 << 408;
        QTest::newRow("a malformed chunk") << true << QByteArray("zz\r\nabc\r\n") << 0 << 400;
        QTest::newRow("chunks past the limit") << true << QByteArray("40000000\r\n") << 0 << 413;
    }

    void uploadsEndingHalfWayLeaveNoFile()
    {
        QFETCH(bool, chunked);
        QFETCH(QByteArray, ending);
        QFETCH(int, idleTimeoutMs);
        QFETCH(int, status);
        if (idleTimeoutMs > 0) {
            devserver::HttpServerLimits limits;
            limits.idleTimeoutMs = idleTimeoutMs;
            server().setHttpLimits(limits);
        }
        const QStringList keptBefore = filesIn(filesDir());
        RawHttp client(server().port());
        client.send(
            uploadHead(server().port(), _token, chunked ? "Transfer-Encoding: chunked" : "Content-Length: 8000000"));
        for (int i = 0; i < 12; ++i) {
            client.send(chunked ? chunk(bodyPiece(i, kPieceBytes)) : bodyPiece(i, kPieceBytes));
        }
        QVERIFY(client.waitSent());
        // Past the threshold: the body is on its way to disk.
        QVERIFY(test::waitUntil([this] { return openFilesIn(spoolDir()) == 1; }));

        if (ending.isEmpty()) {
            client.abort();
        } else if (ending != "stall") {
            client.send(ending);
        }
        if (status != 0) {
            const auto reply = client.next();
            QVERIFY(reply);
            QCOMPARE(reply->status, status);
            QVERIFY(client.closedByServer());
        }
        QVERIFY(test::waitUntil([this] { return openFilesIn(spoolDir()) == 0; }));
        QVERIFY(filesIn(spoolDir()).isEmpty());
        QCOMPARE(filesIn(filesDir()), keptBefore);
    }

    void uploadsKeptBeforeAreStillServed()
    {
        // A data folder from before uploads were files: the bytes sit in the database row.
        QTemporaryDir dir;
        devserver::DevServerOptions options;
        options.dataDir = dir.path();
        devserver::NewAccount owner;
        owner.address = QStringLiteral("old@quorvel.test");
        owner.passphrase = test::DevServerFixture::kPassphrase;
        const QByteArray legacyBytes = bodyPiece(7, 300 * 1024);
        const QString legacyToken = QStringLiteral("00112233445566778899aabbccddeeff0011223344556677");
        const QString unknownToken = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa9988");
        QString keptToken;
        {
            devserver::DevServer earlier(options);
            const auto account = earlier.addAccount(owner);
            devserver::LargeAttachmentRecord kept{QStringLiteral("aa00bb11cc22dd33ee44ff55aa00bb11cc22dd33ee44ff55"),
                                                  account.id, QStringLiteral("kept.bin"),
                                                  QStringLiteral("application/octet-stream"), 5, 1};
            earlier.keepLargeAttachment(kept, "kept!");
            keptToken = kept.token;
            {
                auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("legacy"));
                db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("devserver.db")));
                QVERIFY(db.open());
                QSqlQuery insert(db);
                QVERIFY(insert.prepare(QStringLiteral("INSERT INTO large_attachments (token, account_id, filename, "
                                                      "content_type, size_bytes, bytes, created_at) VALUES (?, ?, ?, "
                                                      "?, ?, ?, ?)")));
                for (const QVariant &value : {QVariant(legacyToken), QVariant(account.id), QVariant("old.pdf"),
                                              QVariant("application/pdf"), QVariant(qint64(legacyBytes.size())),
                                              QVariant(legacyBytes), QVariant(qint64(1))}) {
                    insert.addBindValue(value);
                }
                QVERIFY(insert.exec());
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("legacy"));
        }
        // What a stop in the middle of things leaves: a half-received body and a file whose record never came.
        QFile stray(QDir(dir.path()).filePath(QStringLiteral("uploads/upload-abc123.part")));
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();
        QFile orphan(QDir(dir.path()).filePath(QStringLiteral("large-attachments/") + unknownToken));
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.close();

        devserver::DevServer later(options);
        later.start();
        QVERIFY(!stray.exists());
        QVERIFY(!orphan.exists());
        const QList<std::pair<QString, QByteArray>> expected{{legacyToken, legacyBytes}, {keptToken, "kept!"}};
        for (const auto &[token, bytes] : expected) {
            RawHttp client(later.port());
            client.send(rawRequest(later.port(), "GET", "/d/" + token.toLatin1()));
            const auto reply = client.next();
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
            QCOMPARE(reply->body, bytes);
            QCOMPARE(reply->header("x-content-type-options"), QByteArray("nosniff"));
        }
    }
};

QTEST_GUILESS_MAIN(TestLargeUploads)
#include "test_large_uploads.moc"

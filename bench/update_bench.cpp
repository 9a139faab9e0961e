// Downloading and verifying a 200 MB release archive over loopback from the in-process downloads site, in 4 MiB
// ranged pieces streamed to disk. Reports throughput, the resident memory the download adds over its start
// (target: at most 16 MB; the archive is never held whole) and the longest stall of the UI thread (target: none
// over 50 ms), measured by a 5 ms timer on that thread. The site runs on the same thread, so its work counts too.

#include "devserver/dev_server.h"
#include "quorvel/client/services/app_update_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

using namespace quorvel;

constexpr qint64 kArchiveBytes = 200'000'000;

// The application keeps using argc and argv after construction, so they are static like the
// pointer to it.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "quorvel-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Resident set size in bytes, from /proc/self/statm.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages, taken here as 4096 bytes each: 50,000 pages give
    // 204,800,000 bytes. A missing field reads as 0.
    return fields.value(1).toLongLong() * 4096;
}

// The folder is declared before the server, so it is destroyed after it and the site's data
// outlives the server using it.
struct Site {
    QTemporaryDir dir;
    std::unique_ptr<devserver::DevServer> server;
    RemoteRelease release;

    // Starts the site, publishes a generated archive on it, and copies what publish() returned
    // into the release the client is asked to download.
    Site()
    {
        ensureApplication();
        devserver::DevServerOptions options;
        options.dataDir = dir.filePath(QStringLiteral("site"));
        server = std::make_unique<devserver::DevServer>(options);
        server->start();
        const QString archive = dir.filePath(QStringLiteral("quorvel-linux-v1.2.0-x64.tar.gz"));
        {
            // The inner scope closes the file, and so flushes it, before publish() is handed its
            // path.
            QFile file(archive);
            file.open(QIODevice::WriteOnly);
            // A fixed seed gives the same archive, and so the same digest, on every run.
            QRandomGenerator random(42);
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            // 200,000,000 bytes take 191 blocks of 1 MiB: 190 full ones and a last one cut to
            // 770,560 bytes. The counter then drops below zero, which ends the loop.
            for (qint64 left = kArchiveBytes; left > 0; left -= block.size()) {
                // fillRange() counts 32-bit words, hence the division by 4.
                random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
                file.write(block.constData(), std::min<qint64>(left, block.size()));
            }
        }
        const devserver::PublishedRelease published = server->downloads().publish(archive, QStringLiteral("1.2.0"));
        QFile::remove(archive);
        release.platform = UpdatePlatform::linux;
        release.buildNumber = published.buildNumber;
        release.label = published.label;
        release.file = published.file;
        release.sizeBytes = published.sizeBytes;
        release.sha256 = published.sha256;
    }
};

void BM_UpdateDownloadAndVerify(benchmark::State &state)
{
    // Static, so the archive is generated and published once, before timing starts.
    static Site site;
    double worstStallMs = 0;
    double worstGrowthMb = 0;
    double stallAt = 0;
    for (auto _ : state) {
        // A new folder and service per iteration, so no download can find pieces left by an
        // earlier one.
        QTemporaryDir downloads;
        AppUpdateServiceOptions options;
        options.downloadsBaseUrl = site.server->downloadsBaseUrl();
        options.downloadDir = downloads.filePath(QStringLiteral("updates"));
        options.platform = UpdatePlatform::linux;
        AppUpdateService service(options);

        const qint64 startRss = residentBytes();
        qint64 peakRss = startRss;
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        qint64 received = 0;
        qint64 receivedAtLongestGap = 0;
        QTimer ticker;
        ticker.setInterval(5);
        // The tick runs on the thread that does the work, so anything blocking that thread delays
        // it and shows up as a longer gap. Memory is sampled on the same ticks, so a peak between
        // two of them goes unseen.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            if (gap > longestGapMs) {
                longestGapMs = gap;
                receivedAtLongestGap = received;
            }
            peakRss = std::max(peakRss, residentBytes());
        });

        bool done = false;
        std::exception_ptr failure;
        // The coroutine reaches the locals through this lambda's captures, so the lambda has to
        // outlive the task. Catching everything means a failure still sets done and ends the wait
        // below.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                UpdateProgress onProgress = [&](qint64 got, qint64) { received = got; };
                co_await service.download(site.release, std::move(onProgress));
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        };
        // The clock has to run before the first tick restarts it, and both start before run(),
        // which executes at once up to its first suspension.
        sinceTick.start();
        ticker.start();
        QCoro::Task<void> task = run();
        const QDeadlineTimer deadline(std::chrono::minutes(5));
        while (!done && !deadline.hasExpired()) {
            // Client and site both advance only while this thread handles events, so this loop
            // drives the whole transfer.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        ticker.stop();
        if (!done || failure) {
            state.SkipWithError(done ? "the download failed" : "the download did not finish");
            break;
        }
        // A tick is due after 5 ms anyway, so only the excess counts: a gap of 37 ms is a stall of
        // 32 ms.
        if (double(longestGapMs) - ticker.interval() > worstStallMs) {
            worstStallMs = double(longestGapMs) - ticker.interval();
            // Where in the download the longest stall fell: 1 means after the last byte, while verifying.
            stallAt = double(receivedAtLongestGap) / double(kArchiveBytes);
        }
        // Keeps the worst iteration, not the average, measured from that iteration's own start.
        worstGrowthMb = std::max(worstGrowthMb, double(peakRss - startRss) / (1024.0 * 1024.0));
    }
    state.SetBytesProcessed(state.iterations() * kArchiveBytes);
    state.counters["rss_growth_MB"] = worstGrowthMb;
    state.counters["longest_ui_stall_ms"] = worstStallMs;
    state.counters["stall_at_fraction"] = stallAt;
}
// Much of the run is spent waiting for events, so the rate is taken from wall time, not CPU time.
BENCHMARK(BM_UpdateDownloadAndVerify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

// Attaching a 200 MB file: the read runs on a worker while the user-interface thread keeps turning. Reports the
// read's wall time, the longest stall of the event loop while it ran, and how much resident memory it added (the
// content is held in memory once read, so about the file's size).

#include "bench/bench_support.h"
#include "quorvel/client/services/compose_attachments.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <string>

using namespace quorvel;
using namespace quorvel::bench;

namespace {

constexpr qint64 kFileBytes = 200ll * 1024 * 1024;

qint64 residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;
        }
    }
    return 0;
}

void ReadAttachment200MB(benchmark::State &state)
{
    ensureApp();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("video.mov"));
    {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        const QByteArray block(1024 * 1024, 'q');
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            out.write(block);
        }
    }
    qint64 longestStallMs = 0;
    qint64 grown = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, sinceTick.restart());
        });
        ticker.start();
        int reports = 0;
        const QByteArray bytes = await(readFileWithProgress(path, 0, [&](qint64, qint64) { ++reports; }));
        ticker.stop();
        grown = residentBytes() - before;
        benchmark::DoNotOptimize(bytes.constData());
        if (bytes.size() != kFileBytes) {
            state.SkipWithError("short read");
        }
    }
    state.counters["longest_stall_ms"] = double(longestStallMs);
    state.counters["rss_growth_MB"] = double(grown) / (1024 * 1024);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(ReadAttachment200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

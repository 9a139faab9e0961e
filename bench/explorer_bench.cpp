// What a user waits on in the file explorer: a folder of 20 000 files, from opening it to its first rows on screen,
// and the listing alone (read the folder, read each file's details, sort, cut at 2000) beside it.

#include "bench/bench_support.h"
#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_explorer_list.h"
#include "quorvel/ui/screens/file_explorer_screen.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using namespace quorvel;

namespace {

constexpr int kFiles = 20000;

/// A home folder holding "Big" with 20 000 files of mixed names and sizes, made once, on a memory file system where
/// there is one; HOME and the preferences point into it.
const QString &bigFolder()
{
    static std::unique_ptr<QTemporaryDir> home;
    static QString folder;
    if (home) {
        return folder;
    }
    home = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quorvel-explorer-bench-XXXXXX"));
    if (!home->isValid()) {
        home = std::make_unique<QTemporaryDir>();
    }
    qputenv("HOME", home->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home->path() + QStringLiteral("/config")).toUtf8());
    folder = home->path() + QStringLiteral("/Big");
    QDir().mkpath(folder);
    const QStringList stems{QStringLiteral("IMG_"), QStringLiteral("report "), QStringLiteral("Scan-"),
                            QStringLiteral("track "), QStringLiteral("notes_")};
    const QStringList extensions{QStringLiteral(".jpg"), QStringLiteral(".pdf"), QStringLiteral(".png"),
                                 QStringLiteral(".mp3"), QStringLiteral(".txt")};
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder + u'/' + stems[i % 5] + QString::number(i * 7919 % 100000) + extensions[i % 5]);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(i % 97, 'x'));
        }
    }
    return folder;
}

void ListFolder20000(benchmark::State &state)
{
    const QVariantMap request{{QStringLiteral("directory"), bigFolder()},
                              {QStringLiteral("maxEntries"), kFileExplorerMaxEntries},
                              {QStringLiteral("sort"), QStringLiteral("name_ascending")}};
    qsizetype listed = 0;
    for (auto _ : state) {
        listed = listFileExplorerDirectorySync(request).size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["entries"] = double(listed);
}
BENCHMARK(ListFolder20000)->Unit(benchmark::kMillisecond);

/// From the explorer opening on the folder (its remembered folder) to the first rows painted in its list.
void FirstRowsShown20000(benchmark::State &state)
{
    bench::ensureApp();
    const QString folder = bigFolder();
    saveLastFileExplorerFolder(folder);
    qsizetype shown = 0;
    double listedMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        FileExplorerScreen screen;
        screen.resize(1280, 800);
        screen.show();
        QDeadlineTimer deadline(30'000);
        while (screen.state().body == FileExplorerScreen::Body::loading && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        listedMs += double(clock.nsecsElapsed()) / 1e6;
        // The list paints its first screenful.
        const auto *list = screen.findChild<FileExplorerListView *>(QStringLiteral("fileExplorerList"));
        const QPixmap rows = list->viewport()->grab();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(rows);
        shown = list->model()->rowCount();
        if (screen.state().body != FileExplorerScreen::Body::list) {
            state.SkipWithError("the folder did not list");
            return;
        }
    }
    state.counters["rows"] = double(shown);
    // Of the time to the first rows, how much passed before the listing reached the screen (ms, per opening).
    state.counters["listed_ms"] = benchmark::Counter(listedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(FirstRowsShown20000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

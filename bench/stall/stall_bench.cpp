// How long the user-interface thread is held up while the mailbox does its heaviest work: the first listing after
// sign-in, the cached listing at start, opening a 25 MB message (fetched, then from the device's copy), and threading
// and searching 5 000 entries. A 1 ms timer on that thread records the longest gap between its ticks while each runs;
// the goal is one frame (16 ms). Prints one line per operation: name, longest stall, wall time.

#include "bench/bench_device.h"
#include "bench/bench_support.h"
#include "bench/side_by_side/mime_corpus.h"
#include "devserver/dev_server.h"
#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/services/mailbox_functions.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace quorvel;
using namespace quorvel::bench;
using namespace quorvel::bench::mime_corpus;

namespace {

constexpr int kListedMessages = 300;
constexpr int kManyEntries = 5000;
constexpr double kFrameMs = 16.0;

/// The longest time the event loop of this thread went without running a 1 ms timer.
class StallMeter {
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        _worst = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    /// Milliseconds beyond the timer's own interval.
    double stop()
    {
        tick();
        _timer.stop();
        return std::max(0.0, double(_worst) / 1e6 - 1.0);
    }

private:
    void tick()
    {
        const qint64 now = _clock.nsecsElapsed();
        _worst = std::max(_worst, now - _last);
        _last = now;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _worst = 0;
};

StallMeter &meter()
{
    static StallMeter instance;
    return instance;
}

void report(const char *name, double stallMs, double wallMs)
{
    std::printf("%-34s longest stall %7.2f ms  wall %8.1f ms  %s\n", name, stallMs, wallMs,
                stallMs <= kFrameMs ? "within a frame" : "STALLS");
    std::fflush(stdout);
}

/// Runs `work` (which drives the event loop itself when it awaits) under the stall meter.
void measure(const char *name, const std::function<void()> &work)
{
    QElapsedTimer wall;
    meter().start();
    wall.start();
    work();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    report(name, meter().stop(), wallMs);
}

// A realistic inbox: replies in chains, previews of a line or two, several correspondents.
QJsonObject headerFor(int i)
{
    const QString from = QStringLiteral("person%1@example.org").arg(i % 37);
    QJsonObject header{{"from", from},
                       {"fromName", QStringLiteral("Person %1").arg(i % 37)},
                       {"to", QJsonArray{"alice@quorvel.test"}},
                       {"subject", QStringLiteral("Re: planning the %1 review").arg(i / 4)},
                       {"date", double(1'700'000'000'000 + qint64(i) * 60'000)},
                       {"messageId", QStringLiteral("m%1@example.org").arg(i)},
                       {"preview", QStringLiteral("Thanks for the notes on item %1, I had a look at the figures and "
                                                  "think we can close most of them before Friday.")
                                       .arg(i)}};
    if (i % 4 != 0) {
        header.insert("inReplyTo", QStringLiteral("m%1@example.org").arg(i - 1));
        header.insert("references", QJsonArray{QStringLiteral("m%1@example.org").arg(i - i % 4)});
    }
    return header;
}

QList<MailEntry> manyEntries()
{
    QList<MailEntry> entries;
    entries.reserve(kManyEntries);
    for (int i = kManyEntries - 1; i >= 0; --i) {
        MailEntry entry;
        entry.envelope.id = QStringLiteral("env%1").arg(i);
        entry.header = MessageHeader::fromJson(headerFor(i));
        entries.append(std::move(entry));
    }
    return entries;
}

// The service runs on a thread of its own, as it runs in a process of its own in use: its work must not count as
// the client's.
struct ServiceThread {
    std::unique_ptr<QThread> thread;
    QSemaphore ready;
    QUrl apiBaseUrl;
    QString token;
    std::optional<devserver::CreatedAccount> account;

    void start()
    {
        thread.reset(QThread::create([this] {
            QTemporaryDir serverDir;
            devserver::DevServerOptions options;
            options.dataDir = serverDir.path();
            devserver::DevServer server(options);
            server.start();
            account.emplace(server.addAccount({"alice@quorvel.test", "correct horse battery staple", {}, false, false,
                                               devserver::kDefaultQuotaBytes}));
            const auto record = server.store().accounts().byAddress(account->address);
            const QList<QByteArray> small = smallMessages();
            for (int i = 0; i < kListedMessages; ++i) {
                server.storeSealed(*record, "inbox", small.at(i % small.size()), headerFor(i), {}, {});
            }
            QJsonObject largeHeader = headerFor(kListedMessages);
            largeHeader.insert("subject", "The 25 MB message");
            largeHeader.insert("date", double(1'800'000'000'000));
            server.storeSealed(*record, "inbox", largeMessage(), largeHeader, {}, {});
            apiBaseUrl = server.apiBaseUrl();
            token = server.store().accounts().issueToken(account->id, devserver::TokenKind::session, 0);
            ready.release();
            QEventLoop loop;
            loop.exec(); // until the thread is asked to quit
        }));
        thread->start();
        ready.acquire();
    }
    ~ServiceThread()
    {
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
};

} // namespace

int main()
{
    ensureApp();
    ServiceThread service;
    service.start();

    SignedInDevice device(service.apiBaseUrl, service.token, service.account->seed);

    std::optional<MailEntry> large;
    {
        MailboxController controller(*device.repository, std::chrono::hours(1));
        measure("first listing after sign-in", [&] { await(controller.start()); });
        for (const MailEntry &entry : controller.state().entries) {
            if (entry.header.subject == QStringLiteral("The 25 MB message")) {
                large = entry;
            }
        }
        if (!large) {
            std::fprintf(stderr, "the large message was not listed\n");
            return 1;
        }
        measure("open a 25 MB message (fetched)", [&] { await(controller.open(*large)); });
        measure("open a 25 MB message (on device)", [&] { await(controller.open(*large)); });
        controller.reset();
    }
    {
        MailboxController controller(*device.repository, std::chrono::hours(1));
        measure("cached listing at start", [&] { await(controller.select(MailFolder::inbox)); });
        controller.reset();
    }

    const QList<MailEntry> entries = manyEntries();
    measure("thread 5000 entries", [&] { benchmark::DoNotOptimize(buildThreads(entries)); });
    measure("search 5000 entries", [&] {
        benchmark::DoNotOptimize(searchEntries(entries, QStringLiteral("figures friday")));
    });
    measure("search and thread 5000 (a keystroke)", [&] {
        benchmark::DoNotOptimize(buildThreads(searchEntries(entries, QStringLiteral("review"))));
    });
    return 0;
}

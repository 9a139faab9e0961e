// What the media gallery leaves behind: it is opened over the demo's photos and clip, each page shown (the clip
// until it paints a frame), and closed, 50 times. Reported: resident memory before the first opening, after the
// first closing and after the last (megabytes), so that what stays and what grows per opening can be read apart.

#include "bench/bench_support.h"
#include "devserver/demo_media.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/page_stack.h"
#include "vorn_ui/src/theme.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr int kCycles = 50;

/// Resident memory of this process in megabytes, as the system counts it.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields.at(1).toDouble() : 0;
    return pages * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// The private (anonymous) part of resident memory in megabytes: what the process allocated, without the pages of
/// libraries and files it maps, which a library loaded once for the process adds to the resident figure.
double anonymousMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

void spinUntil(const std::function<bool()> &condition, const char *what)
{
    QDeadlineTimer deadline(15'000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            throw std::runtime_error(what);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

/// One opening: every page shown in turn, the clip until its first frame is painted, then closed.
void openAndClose(PageStack &window, const QList<MailGalleryItem> &items)
{
    QPointer<MailMediaGalleryScreen> gallery = openMailMediaGallery(window, 0, items);
    for (int i = 0; i < gallery->count(); ++i) {
        gallery->setCurrentIndex(i);
        gallery->repaint();
        if (auto *video = qobject_cast<MailVideoPage *>(gallery->page(i))) {
            spinUntil([&] { return !video->currentFrame().isNull() || !video->errorText().isEmpty(); },
                      "the clip did not play");
            if (!video->errorText().isEmpty()) {
                throw std::runtime_error("the clip did not play");
            }
        }
    }
    gallery->closeGallery();
    settle();
    if (gallery) {
        throw std::runtime_error("the gallery was not deleted");
    }
}

void GalleryOpenClose50(benchmark::State &state)
{
    bench::ensureApp();
    vorn::ui::VornTheme::loadFonts();
    const QList<MailGalleryItem> items{
        {MailAttachment{QStringLiteral("slope-sketch.png"), QStringLiteral("image/png"), {}, devserver::demoPng()}},
        {MailAttachment{QStringLiteral("north-corner.jpg"), QStringLiteral("image/jpeg"), {}, devserver::demoJpegWithExif()}},
        {MailAttachment{QStringLiteral("harbour-clip.webm"), QStringLiteral("video/webm"), {}, devserver::demoWebm()}},
    };
    PageStack window;
    window.resize(1100, 760);
    window.show();
    settle();

    double before = 0;
    double afterFirst = 0;
    double afterLast = 0;
    double anonBefore = 0;
    double anonAfterFirst = 0;
    double anonAfterLast = 0;
    for (auto _ : state) {
        before = residentMegabytes();
        anonBefore = anonymousMegabytes();
        openAndClose(window, items);
        afterFirst = residentMegabytes();
        anonAfterFirst = anonymousMegabytes();
        for (int cycle = 1; cycle < kCycles; ++cycle) {
            openAndClose(window, items);
        }
        afterLast = residentMegabytes();
        anonAfterLast = anonymousMegabytes();
    }
    state.counters["rss_before_MB"] = before;
    state.counters["rss_after_first_MB"] = afterFirst;
    state.counters["rss_after_last_MB"] = afterLast;
    state.counters["growth_per_cycle_MB"] = (afterLast - afterFirst) / (kCycles - 1);
    std::printf("gallery: resident %.1f MB before, %.1f MB after the first of %d openings, %.1f MB after the last\n",
                before, afterFirst, kCycles, afterLast);
    std::printf("gallery: of which allocated (not library pages) %.1f MB before, %.1f MB after the first, %.1f MB after "
                "the last\n",
                anonBefore, anonAfterFirst, anonAfterLast);
}

} // namespace

BENCHMARK(GalleryOpenClose50)->Iterations(1)->Unit(benchmark::kMillisecond);

#pragma once
// Side-by-side timing: the project's run and the peer's run alternate over the same input in one process, so that
// load from other work on the machine falls on both alike; the medians are compared. Every comparison prints one line:
// name, project ms, peer ms, ratio (project / peer; below 1 is faster than the peer). Lines starting with "#" are
// remarks.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <time.h>
#include <vector>

namespace quorvel::bench {

/// Wall time, or the calling thread's processor time: on a machine shared with other work, the processor time of
/// single-threaded work is what the work costs, while the wall time also holds the waits for the processor.
enum class Clock { Wall, ThreadCpu };

inline double nowMs(Clock clock)
{
    if (clock == Clock::ThreadCpu) {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double millisecondsOf(const std::function<void()> &run, Clock clock = Clock::Wall)
{
    const double start = nowMs(clock);
    run();
    return nowMs(clock) - start;
}

inline double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Comparison {
    double project = 0;
    double peer = 0;
    double ratio() const { return peer > 0 ? project / peer : 0; }
};

inline void printComparisonHeader(const char *remark)
{
    std::printf("# %s\n%-44s %12s %12s %8s\n", remark, "# name", "project_ms", "peer_ms", "ratio");
    std::fflush(stdout);
}

inline void printComparison(const std::string &name, const Comparison &c)
{
    std::printf("%-44s %12.2f %12.2f %8.2f\n", name.c_str(), c.project, c.peer, c.ratio());
    std::fflush(stdout);
}

/// One warm-up of each, then `rounds` alternating runs (the order flips every round); medians of each side.
inline Comparison compareInterleaved(const std::string &name, int rounds, const std::function<void()> &project,
                                     const std::function<void()> &peer, Clock clock = Clock::Wall)
{
    project();
    peer();
    std::vector<double> a;
    std::vector<double> b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(millisecondsOf(project, clock));
            b.push_back(millisecondsOf(peer, clock));
        } else {
            b.push_back(millisecondsOf(peer, clock));
            a.push_back(millisecondsOf(project, clock));
        }
    }
    const Comparison c{median(a), median(b)};
    printComparison(name, c);
    return c;
}

} // namespace quorvel::bench

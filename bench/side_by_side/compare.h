#pragma once
// Side-by-side timing: the project's run and the peer's run alternate over the same input in one process, so that
// load from other work on the machine falls on both alike; the medians are compared. Every comparison prints one line
// "compare <name> project=<ms> peer=<ms> ratio=<project/peer>" (below 1 is faster than the peer).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::bench {

inline double millisecondsOf(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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

inline void printComparison(const std::string &name, const Comparison &c)
{
    std::printf("compare %-28s project=%.2fms peer=%.2fms ratio=%.2f\n", name.c_str(), c.project, c.peer, c.ratio());
    std::fflush(stdout);
}

/// One warm-up of each, then `rounds` alternating runs (the order flips every round); medians of each side.
inline Comparison compareInterleaved(const std::string &name, int rounds, const std::function<void()> &project,
                                     const std::function<void()> &peer)
{
    project();
    peer();
    std::vector<double> a;
    std::vector<double> b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(millisecondsOf(project));
            b.push_back(millisecondsOf(peer));
        } else {
            b.push_back(millisecondsOf(peer));
            a.push_back(millisecondsOf(project));
        }
    }
    const Comparison c{median(a), median(b)};
    printComparison(name, c);
    return c;
}

} // namespace quorvel::bench

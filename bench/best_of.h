#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace orvan::bench {

// Milliseconds per call, the best of three rounds of `runs` calls: the
// summary lines beside google benchmark's table, steady against a busy box.
inline double bestMilliseconds(const std::function<void()> &work, int runs)
{
    double best = 1e12;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / runs);
    }
    return best;
}

} // namespace orvan::bench

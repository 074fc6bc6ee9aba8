#pragma once

#include <algorithm>
#include <vector>

namespace orvan::bench {

// Median and 99th percentile of a run of latencies in milliseconds; ok is
// false for an empty run (the measurement failed).
struct LatencyFigures
{
    bool ok = false;
    double medianMs = 0, p99Ms = 0;
};

inline LatencyFigures summarizeLatencies(std::vector<double> ms)
{
    LatencyFigures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.ok = true;
    f.medianMs = ms[ms.size() / 2];
    f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

} // namespace orvan::bench

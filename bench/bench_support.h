#pragma once

// Pieces both namespace benchmarks share: the clock, the median and the check for the
// reference tools they compare against.

#include "netns_lab.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace tolvane::bench {

inline qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Root (for namespaces) and wg-quick with a firewall tool; 0 when present, else the exit status
// after saying what is missing.
inline int checkWgQuickPrerequisites() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: it creates network namespaces\n");
        return 2;
    }
    using tolvane::test::findTool;
    if (findTool(QStringLiteral("wg-quick")).isEmpty() ||
        (findTool(QStringLiteral("nft")).isEmpty() &&
         findTool(QStringLiteral("iptables-restore")).isEmpty())) {
        std::fprintf(stderr, "wg-quick and nft (or iptables-restore) are needed\n");
        return 2;
    }
    return 0;
}

} // namespace tolvane::bench

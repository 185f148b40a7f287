// SPDX-License-Identifier: MIT
// What both bench programs take of every timed run: its minor page faults,
// and the median over the rounds.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace tavi_bench {

inline long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tavi_bench

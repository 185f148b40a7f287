// SPDX-License-Identifier: MIT
// Allocation-failure sweep: runs one scenario again and again, failing the
// 1st, 2nd, ... allocation made by our code during the call, until a run
// makes fewer allocations than the one it was told to fail (that run is the
// undisturbed success). Leaks on any failure path are caught by
// LeakSanitizer when the test process exits.
#pragma once

#include <functional>

namespace tavi_test {

struct SweepResult {
    long allocations = 0;  // allocations of the undisturbed run
    long failed_runs = 0;  // runs in which an allocation failed
};

// setup runs before each attempt with injection off; call is the operation
// under test; on_failure(k, rc) checks a run in which allocation k failed.
// The undisturbed run must return ok_rc. With sticky set, every allocation
// after the k-th fails too.
SweepResult alloc_sweep(const std::function<void()>& setup, const std::function<int()>& call,
                        const std::function<void(long k, int rc)>& on_failure, int ok_rc,
                        long max_runs = 100000, bool sticky = false);

// RAII guard that switches injection off however a test ends.
struct AllocInjectionOff {
    ~AllocInjectionOff();
};

}  // namespace tavi_test

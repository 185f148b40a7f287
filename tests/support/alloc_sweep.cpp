// SPDX-License-Identifier: MIT
#include "alloc_sweep.h"

#include <gtest/gtest.h>

#include "tarnix_alloc.h"

namespace tavi_test {

// Arms the allocation injector just before each call and disarms it right after, so setup, the
// checks and on_failure run with it off. The guard's destructor disarms it again, which covers a
// call that leaves by an exception.
AllocInjectionOff::~AllocInjectionOff() {
    tarnix_alloc_fail_at(0);
    tarnix_alloc_fail_sticky(0);
}

SweepResult alloc_sweep(const std::function<void()>& setup, const std::function<int()>& call,
                        const std::function<void(long, int)>& on_failure, int ok_rc, long max_runs,
                        bool sticky) {
    AllocInjectionOff off;
    SweepResult res;
    for (long k = 1; k <= max_runs; ++k) {
        if (setup) setup();
        tarnix_alloc_fail_sticky(sticky ? 1 : 0);
        tarnix_alloc_fail_at(k);
        int rc = call();
        long used = tarnix_alloc_count();
        tarnix_alloc_fail_at(0);
        tarnix_alloc_fail_sticky(0);
        // With 5 allocations, runs k = 1 to 5 each have one fail; run k = 6 sees 5 < 6 and ends
        // the sweep.
        if (used < k) {
            EXPECT_EQ(rc, ok_rc) << "undisturbed run after " << (k - 1) << " allocations";
            res.allocations = used;
            return res;
        }
        SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
        ++res.failed_runs;
        on_failure(k, rc);
    }
    ADD_FAILURE() << "sweep did not end within " << max_runs << " runs";
    return res;
}

}  // namespace tavi_test

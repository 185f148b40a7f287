// The checks every constant transport record passes, shared by the tests of
// each transport.
#pragma once

#include <gtest/gtest.h>

#include "tarnix-http.h"

namespace tavi_test {

// make() hands out the same record on each call: version 1, size 32, no
// context, both operations set. Wrap in ASSERT_NO_FATAL_FAILURE to stop on
// a null record.
inline void expect_constant_transport(const tarnix_http* (*make)()) {
    const tarnix_http* h = make();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h, make());
    EXPECT_EQ(h->struct_size, 32u);
    EXPECT_EQ(h->abi, 1u);
    EXPECT_EQ(h->ctx, nullptr);
    EXPECT_NE(h->request, nullptr);
    EXPECT_NE(h->free_buf, nullptr);
}

}  // namespace tavi_test

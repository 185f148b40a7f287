// SPDX-License-Identifier: MIT
// The checks every constant transport record passes, shared by the tests of
// each transport.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

// Runs rq through h. A failure's message is copied into *err (has_err set)
// and handed back through h's free_buf, as every caller of a transport must.
inline int run_request(const tarnix_http* h, const tarnix_http_request& rq, long* code,
                       bool* has_err, std::string* err) {
    char* msg = nullptr;
    int rc = h->request(h->ctx, &rq, code, &msg);
    if (msg) {
        *has_err = true;
        *err = msg;
        h->free_buf(h->ctx, msg);
    }
    return rc;
}

}  // namespace tavi_test

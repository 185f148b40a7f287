// SPDX-License-Identifier: MIT
// The WinHTTP transport where there is none.
#include <gtest/gtest.h>

#include "tarnix-http-exports.h"

namespace {

TEST(Winhttp, IsAbsentOnThisPlatform) { EXPECT_EQ(tarnix_http_winhttp(), nullptr); }

}  // namespace

// SPDX-License-Identifier: MIT
// The transport recovered from an io context, and only from a valid one.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tarnix-io.h"

namespace {

using tavi_test::ScriptTransport;

int dummy_request(void*, const tarnix_http_request*, long*, char**) { return 0; }
void dummy_free(void*, void*) {}

TEST(HttpOf, ValidatesContextAndTransport) {
    struct Case {
        const char* name;
        uint32_t magic, ctx_size;
        bool null_http;
        uint32_t http_size, abi;
        bool request, free_buf;
        bool found;
    };
    const std::array<Case, 10> cases{{
        {"valid", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, true, true, true},
        {"free_buf may be null", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, true, false, true},
        {"larger records accepted", TARNIX_IO_HTTP_MAGIC, 40, false, 48, 1, true, true, true},
        {"wrong tag", 0x544B514Cu, 24, false, 32, 1, true, true, false},
        {"short context", TARNIX_IO_HTTP_MAGIC, 16, false, 32, 1, true, true, false},
        {"no transport", TARNIX_IO_HTTP_MAGIC, 24, true, 32, 1, true, true, false},
        {"short transport", TARNIX_IO_HTTP_MAGIC, 24, false, 31, 1, true, true, false},
        {"abi 2", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 2, true, true, false},
        {"abi 0", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 0, true, true, false},
        {"no request", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, false, true, false},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        tarnix_http h{tc.http_size, tc.abi, nullptr, tc.request ? dummy_request : nullptr,
                      tc.free_buf ? dummy_free : nullptr};
        tarnix_io_http_ctx ctx{tc.magic, tc.ctx_size, tc.null_http ? nullptr : &h, nullptr};
        tarnix_io io{&ctx, nullptr, nullptr, nullptr};
        const tarnix_http* want = tc.found ? &h : nullptr;
        EXPECT_EQ(tarnix_http_from_ctx(&ctx), want);
        EXPECT_EQ(tarnix_http_of(&io), want);
    }
    tarnix_io empty{};
    EXPECT_EQ(tarnix_http_of(&empty), nullptr);
    EXPECT_EQ(tarnix_http_of(nullptr), nullptr);
    EXPECT_EQ(tarnix_http_from_ctx(nullptr), nullptr);
}

TEST(HttpOf, ReadsNoFurtherThanAShortContextAllows) {
    // A heap block of exactly 8 bytes: tag and a too-small size; reading the
    // pointer field would be caught by AddressSanitizer.
    auto* raw = static_cast<uint32_t*>(std::malloc(8));
    raw[0] = TARNIX_IO_HTTP_MAGIC;
    raw[1] = 8;
    EXPECT_EQ(tarnix_http_from_ctx(raw), nullptr);
    std::free(raw);
}

TEST(HttpOf, HostBuiltIoCarriesItsTransport) {
    const tarnix_io* io = ScriptTransport::get().io();
    EXPECT_EQ(tarnix_http_of(io), ScriptTransport::get().http());
}

}  // namespace

// SPDX-License-Identifier: MIT
// The transport records' layout, held fixed, and the transport recovered
// from an io context that another module built.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tarnix-io.h"

// These records cross module boundaries: a separately built host lays them
// out the same way, so any drift here breaks it silently.
static_assert(sizeof(tarnix_http_request) == 128);
static_assert(offsetof(tarnix_http_request, struct_size) == 0);
static_assert(offsetof(tarnix_http_request, method) == 8);
static_assert(offsetof(tarnix_http_request, url) == 16);
static_assert(offsetof(tarnix_http_request, headers) == 24);
static_assert(offsetof(tarnix_http_request, header_count) == 32);
static_assert(offsetof(tarnix_http_request, body) == 40);
static_assert(offsetof(tarnix_http_request, body_len) == 48);
static_assert(offsetof(tarnix_http_request, username) == 56);
static_assert(offsetof(tarnix_http_request, password) == 64);
static_assert(offsetof(tarnix_http_request, timeout_ms) == 72);
static_assert(offsetof(tarnix_http_request, connect_timeout_ms) == 80);
static_assert(offsetof(tarnix_http_request, flags) == 88);
static_assert(offsetof(tarnix_http_request, stall_ms) == 96);
static_assert(offsetof(tarnix_http_request, on_header) == 104);
static_assert(offsetof(tarnix_http_request, on_body) == 112);
static_assert(offsetof(tarnix_http_request, user) == 120);

static_assert(sizeof(tarnix_http) == 32);
static_assert(offsetof(tarnix_http, struct_size) == 0);
static_assert(offsetof(tarnix_http, abi) == 4);
static_assert(offsetof(tarnix_http, ctx) == 8);
static_assert(offsetof(tarnix_http, request) == 16);
static_assert(offsetof(tarnix_http, free_buf) == 24);

static_assert(sizeof(tarnix_io) == 32);
static_assert(offsetof(tarnix_io, ctx) == 0);
static_assert(offsetof(tarnix_io, http_get) == 8);
static_assert(offsetof(tarnix_io, http_post) == 16);
static_assert(offsetof(tarnix_io, free_buf) == 24);

static_assert(sizeof(tarnix_io_http_ctx) == 24);
static_assert(offsetof(tarnix_io_http_ctx, magic) == 0);
static_assert(offsetof(tarnix_io_http_ctx, struct_size) == 4);
static_assert(offsetof(tarnix_io_http_ctx, http) == 8);
static_assert(offsetof(tarnix_io_http_ctx, user) == 16);

static_assert(sizeof(long) == 8 && sizeof(size_t) == 8 && sizeof(void*) == 8,
              "the transport records are laid out for LP64");

namespace {

// The sizes this copy knows; a record from another module may be larger.
constexpr uint32_t kHttpSize = sizeof(tarnix_http);
constexpr uint32_t kCtxSize = sizeof(tarnix_io_http_ctx);

}  // namespace

extern "C" {

const tarnix_http* tarnix_http_from_ctx(const void* ctx) {
    if (!ctx) return nullptr;
    // The context comes from another module: read the header words first and
    // the pointer only once struct_size vouches that it is there.
    const unsigned char* raw = static_cast<const unsigned char*>(ctx);
    uint32_t magic, size;
    std::memcpy(&magic, raw + offsetof(tarnix_io_http_ctx, magic), sizeof magic);
    if (magic != TARNIX_IO_HTTP_MAGIC) return nullptr;
    std::memcpy(&size, raw + offsetof(tarnix_io_http_ctx, struct_size), sizeof size);
    if (size < kCtxSize) return nullptr;
    const tarnix_http* h;
    std::memcpy(&h, raw + offsetof(tarnix_io_http_ctx, http), sizeof h);
    if (!h) return nullptr;
    if (h->struct_size < kHttpSize) return nullptr;
    if (h->abi != TARNIX_HTTP_ABI) return nullptr;
    if (!h->request) return nullptr;
    return h;
}

const tarnix_http* tarnix_http_of(const tarnix_io* io) {
    if (!io || !io->ctx) return nullptr;
    return tarnix_http_from_ctx(io->ctx);
}

}  // extern "C"

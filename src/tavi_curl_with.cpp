// SPDX-License-Identifier: MIT
// The configurable curl transport as the library installs and owns it
// (tavi_use_curl_with), and the cancellation flag that reaches it
// (tavi_cancel).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "tarnix-http-curl.h"
#include "tavi_common.h"

static_assert(sizeof(tavi_curl_options) == 72, "hosts write this record by hand");
static_assert(offsetof(tavi_curl_options, ca_file) == 8);
static_assert(offsetof(tavi_curl_options, timeout_cap_ms) == 40);
static_assert(offsetof(tavi_curl_options, low_speed_time_ms) == 64);
static_assert(static_cast<uint32_t>(TAVI_CURL_PROXY_FROM_ENV) == TARNIX_CURL_PROXY_FROM_ENV);
// tavi_cancel may run in a signal handler: the store must never take a lock.
static_assert(__atomic_always_lock_free(sizeof(int), 0));

namespace {

constexpr uint32_t kKnownFlags = TAVI_CURL_PROXY_FROM_ENV;

// The transport tavi_use_curl_with made and installed, until another
// installation or tavi_shutdown releases it.
const tarnix_http* s_owned = nullptr;

// Read by the owned transport while a request runs; written by tavi_cancel
// from any thread or signal handler, and cleared as each fetch begins.
int s_cancel = 0;

// The transport keeps "" apart from null (a CA path of "", no_proxy ""
// exempting nothing); this record reads both as null.
const char* text_or_null(const char* s) { return s && *s ? s : nullptr; }

// Trust options are checked now, so a wrong path is reported where it was
// given rather than as a TLS failure at the first request.
bool file_readable(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return ok;
}

bool dir_readable(const char* path) {
    DIR* d = opendir(path);
    if (!d) return false;
    closedir(d);
    return true;
}

}  // namespace

void tavi_release_owned_http(const tarnix_http* keep) {
    if (!s_owned || s_owned == keep) return;
    tarnix_http_curl_free(s_owned);
    s_owned = nullptr;
}

void tavi_cancel_clear(void) { __atomic_store_n(&s_cancel, 0, __ATOMIC_RELEASE); }

extern "C" {

TAVI_API int tavi_use_curl_with(const tavi_curl_options* o) {
    ensure_defaults();
    if (!o) return tavi_fail(TAVI_ERR_INVALID_ARG, "curl options required");
    if (o->struct_size < sizeof(tavi_curl_options))
        return tavi_fail(TAVI_ERR_INVALID_ARG, "curl options: struct_size %u below 72",
                         static_cast<unsigned>(o->struct_size));
    if (o->flags & ~kKnownFlags)
        return tavi_fail(TAVI_ERR_INVALID_ARG, "curl options: unknown flags 0x%x",
                         static_cast<unsigned>(o->flags & ~kKnownFlags));
    const char* ca_file = text_or_null(o->ca_file);
    const char* ca_dir = text_or_null(o->ca_dir);
    if (ca_file && !file_readable(ca_file))
        return tavi_fail(TAVI_ERR_INVALID_ARG, "ca_file: cannot read '%s'", ca_file);
    if (ca_dir && !dir_readable(ca_dir))
        return tavi_fail(TAVI_ERR_INVALID_ARG, "ca_dir: cannot read '%s'", ca_dir);

    tarnix_http_curl_options c{};
    c.struct_size = sizeof c;
    c.flags = o->flags & TAVI_CURL_PROXY_FROM_ENV ? TARNIX_CURL_PROXY_FROM_ENV : 0;
    c.ca_file = ca_file;
    c.ca_dir = ca_dir;
    c.proxy = text_or_null(o->proxy);
    c.no_proxy = text_or_null(o->no_proxy);
    // The transport reads a cap of 0 or below as none, as this record does.
    c.timeout_cap_ms = o->timeout_cap_ms;
    c.connect_timeout_cap_ms = o->connect_timeout_cap_ms;
    c.low_speed_limit = o->low_speed_limit;
    c.low_speed_time_ms = o->low_speed_time_ms;
    c.cancel = &s_cancel;
    const tarnix_http* h = tarnix_http_curl_new(&c);
    if (!h) return tavi_fail(TAVI_ERR_OOM, "oom: curl transport");
    // Installing releases the transport this one replaces.
    tavi_install_http(h);
    s_owned = h;
    return TAVI_OK;
}

TAVI_API void tavi_cancel(void) { __atomic_store_n(&s_cancel, 1, __ATOMIC_RELEASE); }

}  // extern "C"

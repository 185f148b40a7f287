// SPDX-License-Identifier: MIT
// The process-wide state, the last-error text, configuration and transport
// selection.
#include "tavi_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Holds the state shared by the library's calls and the helpers that write to it. An API call
// starts from tavi_begin_call, which wipes what the previous call left behind, and a failing step
// formats its text into g_tavi.err and returns its code through tavi_fail. Transport choice from
// tavi_set_io or tavi_use_curl ends in tavi_install_http, and tavi_require_transport later tests
// the flag set there. Nothing here takes a lock.
tavi_state g_tavi{};

static void set_err_v(const char* fmt, va_list ap) {
    std::vsnprintf(g_tavi.err, sizeof g_tavi.err, fmt, ap);
}

void tavi_set_err(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    set_err_v(fmt, ap);
    va_end(ap);
}

// Stores the text and hands rc back unchanged, so a caller can report and return in one statement.
int tavi_fail(int rc, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    set_err_v(fmt, ap);
    va_end(ap);
    return rc;
}

// Writes to the caller's buffer and leaves g_tavi.err alone. A null or zero-sized buffer loses the
// text but still yields TAVI_R_FAILED.
tavi_result tavi_put_err(char* errbuf, size_t errcap, const char* fmt, ...) {
    if (errbuf && errcap) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(errbuf, errcap, fmt, ap);
        va_end(ap);
    }
    return TAVI_R_FAILED;
}

void tavi_clear_err(void) { g_tavi.err[0] = '\0'; }

char* tavi_strdup(const char* s) {
    if (!s) return nullptr;
    return tavi_strndup(s, std::strlen(s));
}

// Copies exactly n bytes without looking for a NUL, so all n must be readable. Null with n == 0
// gives an empty string, not null.
char* tavi_strndup(const char* s, size_t n) {
    if (!s && n) return nullptr;
    // n + 1 would wrap to 0 here, and the copy would overrun the block.
    if (n == SIZE_MAX) return nullptr;
    char* p = static_cast<char*>(tarnix_malloc(n + 1));
    if (!p) return nullptr;
    if (n) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char* tavi_aprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) return nullptr;
    char* p = static_cast<char*>(tarnix_malloc(static_cast<size_t>(n) + 1));
    if (!p) return nullptr;
    // The measuring pass used up ap, so it is started again. For "%d" with 42, n is 2 and 3 bytes
    // are allocated.
    va_start(ap, fmt);
    std::vsnprintf(p, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    return p;
}

// Outside g_tavi: the thread setting is configuration, and survives shutdown.
static int s_threads = 1;

int tavi_threads(void) { return s_threads; }

// Fills in the host only when it is empty, but resets the content hash to -1 on every call, so
// tavi_set_host and the transport setters forget the last hash too.
void ensure_defaults(void) {
    if (!g_tavi.host[0]) std::snprintf(g_tavi.host, sizeof g_tavi.host, "%s", TAVI_DEFAULT_HOST);
    g_tavi.last_content_hash = -1;
}

void tavi_begin_call(void) {
    ensure_defaults();
    tavi_clear_err();
    g_tavi.http_code = 0;
    tavi_retry_after_reset();
    tavi_cancel_clear();
}

// Installing never releases cached resources: what was fetched through one
// transport stays readable after a switch.
void tavi_install_http(const tarnix_http* h) {
    tavi_release_owned_http(h);
    // Only the pointer is kept, so the record must outlive its installation.
    g_tavi.http = h;
    g_tavi.have_http = 1;
    tavi_clear_err();
}

int tavi_require_transport(void) {
    return g_tavi.have_http ? TAVI_OK : tavi_fail(TAVI_ERR_NO_IO, "%s", TAVI_NO_IO_TEXT);
}

extern "C" {

TAVI_API const char* tavi_version(void) { return TAVI_VERSION_STRING; }

TAVI_API void tavi_set_host(const char* host) {
    ensure_defaults();
    if (!host || !*host) {
        std::snprintf(g_tavi.host, sizeof g_tavi.host, "%s", TAVI_DEFAULT_HOST);
        return;
    }
    if (std::strncmp(host, "http://", 7) == 0 || std::strncmp(host, "https://", 8) == 0)
        std::snprintf(g_tavi.host, sizeof g_tavi.host, "%s", host);
    else
        std::snprintf(g_tavi.host, sizeof g_tavi.host, "https://%s", host);
}

TAVI_API int tavi_set_io(const tarnix_io* io) {
    ensure_defaults();
    if (!io) {
        tavi_release_owned_http(nullptr);
        g_tavi.http = nullptr;
        g_tavi.have_http = 0;
        return 0;
    }
    const tarnix_http* h = tarnix_http_of(io);
    // Refusal returns before the install, so the transport already in place stays in use.
    if (!h) {
        return tavi_fail(
            1,
            "io carries no fleet transport (need tarnix_http: use tavi_use_curl / tavi_use_fake, "
            "or an io built with tarnix_io_over_http)");
    }
    tavi_install_http(h);
    return 0;
}

TAVI_API int tavi_use_curl(void) {
    ensure_defaults();
    const tarnix_http* h = tarnix_http_curl();
    if (!h) h = tarnix_http_winhttp();
    if (!h) return tavi_fail(1, "no real transport available in this build");
    tavi_install_http(h);
    return 0;
}

// Points into the shared buffer, so a later call can change the text under the caller.
TAVI_API const char* tavi_last_error(void) { return g_tavi.err[0] ? g_tavi.err : ""; }

TAVI_API long tavi_last_http_code(void) { return g_tavi.http_code; }

TAVI_API long long int tavi_last_content_hash(void) { return g_tavi.last_content_hash; }

TAVI_API int tavi_set_threads(int n) {
    // A rejected count leaves the earlier setting in force.
    if (n != 1 && n != 2)
        return tavi_fail(TAVI_ERR_INVALID_ARG, "threads must be 1 or 2 (got %d)", n);
    s_threads = n;
    tavi_clear_err();
    return TAVI_OK;
}

}  // extern "C"

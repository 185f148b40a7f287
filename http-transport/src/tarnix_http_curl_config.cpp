// SPDX-License-Identifier: MIT
// The configurable libcurl transport: the default transport's request path
// with the host's CA, proxy, time and cancellation options laid over it.
#include <curl/curl.h>
#include <stdlib.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "tarnix-http-curl.h"
#include "tarnix-http.h"
#include "tarnix_curl_perform.h"
#include "tarnix_curl_setopt.h"

// Wraps the host's options in one heap-allocated holder and hands out the transport record inside
// it. Each request through that record goes to tarnix_curl_perform with three hooks whose ctx is
// the holder: setup overrides handle options, perform drives the transfer, failure words a cancel.
// The options are not changed once the holder is built, so requests read them without a lock; only
// the cancel flag stays in the caller's memory. Freeing the record frees the holder, so it has to
// wait for the last request.
static_assert(sizeof(tarnix_http_curl_options) == TARNIX_HTTP_CURL_OPTIONS_MIN_SIZE);

namespace {

// How often a cancellable transfer looks at its flag while nothing moves.
constexpr int kCancelPollMs = 20;

// An option text kept by value; absent stays distinct from "".
struct Text {
    bool set = false;
    std::string s;
    void assign(const char* p) {
        set = p != nullptr;
        if (p) s = p;
    }
    const char* c_str() const { return set ? s.c_str() : nullptr; }
};

// The record comes first so the transport pointer is the holder's address.
struct Configured {
    tarnix_http http;
    uint32_t flags = 0;
    Text ca_file, ca_dir, proxy, no_proxy;
    int64_t timeout_cap_ms = 0;
    int64_t connect_timeout_cap_ms = 0;
    int64_t low_speed_limit = 0;
    int64_t low_speed_time_ms = 0;
    const int* cancel = nullptr;
    // Fixed with the options, so no request works them out again.
    tarnix_curl_hooks hooks{};

    bool cancelled() const { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0; }
};

// Returning 1 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, the code failure() looks for. It
// catches a cancel while curl_multi_perform is still busy, between two looks by the loop in
// perform().
int on_progress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Configured*>(ctx)->cancelled() ? 1 : 0;
}

// A request's stall time in whole seconds, libcurl's unit: rounded up, so a
// time under a second stays a guard instead of becoming 0, which is none.
long stall_seconds(const Configured* c, const tarnix_http_request* rq) {
    return c->low_speed_time_ms > 0 ? static_cast<long>((c->low_speed_time_ms + 999) / 1000)
                                    : tarnix_curl_stall_seconds(rq);
}

void setup(void* ctx, tarnix_curl_setopt& set, const tarnix_http_request* rq) {
    const auto* c = static_cast<const Configured*>(ctx);
    // A transfer that is given up (cancelled, or out of time) while a name
    // lookup runs on libcurl's resolver thread would otherwise wait for it.
    set(CURLOPT_QUICK_EXIT, 1L);
    if (c->ca_file.set) set(CURLOPT_CAINFO, c->ca_file.c_str());
    if (c->ca_dir.set) set(CURLOPT_CAPATH, c->ca_dir.c_str());
    if (c->proxy.set && !c->proxy.s.empty()) {
        set(CURLOPT_PROXY, c->proxy.c_str());
    } else if (c->flags & TARNIX_CURL_PROXY_FROM_ENV) {
        // Null restores libcurl's own rule: the proxy variables decide.
        set(CURLOPT_PROXY, static_cast<const char*>(nullptr));
    }
    // Unset, libcurl would read no_proxy from the environment and could
    // bypass the proxy the host configured; "" bypasses nothing.
    if (c->no_proxy.set)
        set(CURLOPT_NOPROXY, c->no_proxy.c_str());
    else if (!(c->flags & TARNIX_CURL_PROXY_FROM_ENV))
        set(CURLOPT_NOPROXY, "");
    if (c->timeout_cap_ms > 0 && (rq->timeout_ms <= 0 || c->timeout_cap_ms < rq->timeout_ms))
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(c->timeout_cap_ms));
    if (c->connect_timeout_cap_ms > 0 && c->connect_timeout_cap_ms < tarnix_curl_connect_ms(rq))
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c->connect_timeout_cap_ms));
    if (c->low_speed_limit > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(c->low_speed_limit));
        set(CURLOPT_LOW_SPEED_TIME, stall_seconds(c, rq));
    }
    if (c->cancel) {
        set(CURLOPT_XFERINFOFUNCTION, on_progress)(CURLOPT_XFERINFODATA, ctx);
        set(CURLOPT_NOPROGRESS, 0L);
    }
}

struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The multi handle and the one transfer on it, taken off again however the
// loop ends.
struct Attached {
    CURLM* m;
    CURL* e;
    ~Attached() { curl_multi_remove_handle(m, e); }
};

// curl_easy_perform sleeps up to a second between looks at a quiet
// transfer, too long to notice a cancel; this loop wakes every few ms, in
// every phase: name lookup, connect, TLS handshake and transfer.
CURLcode perform(void* ctx, CURL* e, const char** why) {
    const auto* c = static_cast<const Configured*>(ctx);
    if (!c->cancel) return curl_easy_perform(e);
    // Already cancelled: not even a connection.
    if (c->cancelled()) return CURLE_ABORTED_BY_CALLBACK;
    std::unique_ptr<CURLM, MultiFree> m(curl_multi_init());
    if (!m) {
        *why = TARNIX_SETUP_ERROR "multi_init";
        return CURLE_FAILED_INIT;
    }
    if (curl_multi_add_handle(m.get(), e) != CURLM_OK) {
        *why = TARNIX_SETUP_ERROR "multi_add_handle";
        return CURLE_FAILED_INIT;
    }
    Attached attached{m.get(), e};
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(m.get(), &running);
        if (mc != CURLM_OK) {
            *why = curl_multi_strerror(mc);
            return CURLE_FAILED_INIT;
        }
        if (!running) {
            int left = 0;
            CURLcode rc = CURLE_RECV_ERROR;
            while (CURLMsg* msg = curl_multi_info_read(m.get(), &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
            return rc;
        }
        if (c->cancelled()) return CURLE_ABORTED_BY_CALLBACK;
        mc = curl_multi_poll(m.get(), nullptr, 0, kCancelPollMs, nullptr);
        if (mc != CURLM_OK) {
            *why = curl_multi_strerror(mc);
            return CURLE_FAILED_INIT;
        }
    }
}

const char* failure(void* ctx, CURLcode rc) {
    const auto* c = static_cast<const Configured*>(ctx);
    // Both tests are needed: an abort without the flag set keeps libcurl's own message.
    return rc == CURLE_ABORTED_BY_CALLBACK && c->cancelled() ? "cancelled" : nullptr;
}

int configured_request(void* ctx, const tarnix_http_request* rq, long* http_code, char** out_err) {
    return tarnix_curl_perform(rq, &static_cast<const Configured*>(ctx)->hooks, http_code, out_err);
}

void configured_free_buf(void*, void* p) { free(p); }

}  // namespace

extern "C" const tarnix_http* tarnix_http_curl_new(const tarnix_http_curl_options* o) {
    if (!o || o->struct_size < TARNIX_HTTP_CURL_OPTIONS_MIN_SIZE) return nullptr;
    try {
        auto c = std::make_unique<Configured>();
        c->http = {sizeof(tarnix_http), TARNIX_HTTP_ABI, c.get(), configured_request,
                   configured_free_buf};
        c->flags = o->flags;
        c->ca_file.assign(o->ca_file);
        c->ca_dir.assign(o->ca_dir);
        c->proxy.assign(o->proxy);
        c->no_proxy.assign(o->no_proxy);
        c->timeout_cap_ms = o->timeout_cap_ms;
        c->connect_timeout_cap_ms = o->connect_timeout_cap_ms;
        c->low_speed_limit = o->low_speed_limit;
        c->low_speed_time_ms = o->low_speed_time_ms;
        c->cancel = o->cancel;
        const bool may_proxy =
            (c->proxy.set && !c->proxy.s.empty()) || (c->flags & TARNIX_CURL_PROXY_FROM_ENV);
        c->hooks = {c.get(), may_proxy, setup, perform, failure};
        return &c.release()->http;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void tarnix_http_curl_free(const tarnix_http* http) {
    if (!http) return;
    // The holder is found through ctx, which tarnix_http_curl_new pointed at it. The caller's
    // cancel flag is left alone.
    delete static_cast<Configured*>(http->ctx);
}

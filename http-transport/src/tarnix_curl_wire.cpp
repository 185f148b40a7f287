// SPDX-License-Identifier: MIT
// libcurl's global initialisation and the request-line check shared by the
// libcurl-backed transports.
#include "tarnix_curl_wire.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "tarnix-http-util.h"
#include "tarnix_alloc.h"

#ifdef TARNIX_CURL_TEST_HOOKS
namespace {

// OpenSSL's allocations too, so that a sweep reaches the TLS paths libcurl
// drives (a failure inside SSL_read, say). Looked up rather than linked: the
// transport library needs nothing of OpenSSL but this, and only in tests.
void* ossl_malloc(size_t n, const char*, int) { return tarnix_malloc(n); }
void* ossl_realloc(void* p, size_t n, const char*, int) {
    if (n == 0) {  // as OpenSSL's own: frees, and hands back nothing
        free(p);
        return nullptr;
    }
    return tarnix_realloc(p, n);
}
void ossl_free(void* p, const char*, int) { free(p); }

void route_openssl_allocations() {
    using Set =
        int (*)(void* (*)(size_t, const char*, int), void* (*)(void*, size_t, const char*, int),
                void (*)(void*, const char*, int));
    // Takes effect only before OpenSSL's first allocation; after it, OpenSSL
    // keeps the system allocator, and the sweeps reach less.
    if (auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "CRYPTO_set_mem_functions"))) {
        (void)set(ossl_malloc, ossl_realloc, ossl_free);
    }
}

}  // namespace
#endif

void tarnix_curl_global_init(void) {
#ifdef TARNIX_CURL_TEST_HOOKS
    route_openssl_allocations();
    (void)curl_global_init_mem(CURL_GLOBAL_ALL, tarnix_malloc, free, tarnix_realloc, tarnix_strdup,
                               tarnix_calloc);
#else
    (void)curl_global_init(CURL_GLOBAL_ALL);
#endif
}

#ifdef TARNIX_CURL_TEST_HOOKS
namespace {
std::atomic<const char*> g_test_ca{nullptr};
}

void tarnix_curl_test_ca(const char* path) { g_test_ca.store(path); }

void tarnix_curl_test_trust(tarnix_curl_setopt& set) {
    if (const char* ca = g_test_ca.load()) set(CURLOPT_CAINFO, ca);
}
#endif

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// A request line longer than this is not one the check can vouch for.
constexpr size_t kMaxLine = size_t{1} << 20;

int on_debug(CURL*, curl_infotype type, char* data, size_t n, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<tarnix_request_line_check*>(user)->feed(data, n);
    return 0;
}

bool starts_with(const char* s, size_t n, const char* prefix) {
    size_t k = strlen(prefix);
    return n >= k && memcmp(s, prefix, k) == 0;
}

bool starts_with_icase(const char* s, size_t n, const char* prefix) {
    size_t k = strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "HTTP/" and a version of digits and dots.
bool is_version(const char* s, size_t n) {
    if (!starts_with(s, n, "HTTP/") || n == 5) return false;
    for (size_t i = 5; i < n; ++i) {
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return false;
    }
    return true;
}

// method SP target SP version, target in origin form equal to the expected
// path and query, or (when a proxy may carry it) in absolute form with them.
bool line_matches(const char* l, size_t n, const char* method, size_t m, const char* want,
                  size_t pn, const char* query, size_t qn, bool may_proxy) {
    if (n <= m + 1 || memcmp(l, method, m) != 0 || l[m] != ' ') return false;
    const char* t = l + m + 1;
    const char* sp = static_cast<const char*>(memrchr(t, ' ', static_cast<size_t>(l + n - t)));
    if (!sp || !is_version(sp + 1, static_cast<size_t>(l + n - sp - 1))) return false;
    size_t tn = static_cast<size_t>(sp - t);
    if (tn && t[0] != '/') {
        if (!may_proxy) return false;
        if (!starts_with_icase(t, tn, "http://") && !starts_with_icase(t, tn, "https://")) {
            return false;
        }
        const char* auth = static_cast<const char*>(memchr(t, ':', tn)) + 3;
        const char* path =
            static_cast<const char*>(memchr(auth, '/', static_cast<size_t>(sp - auth)));
        if (!path) return false;
        tn = static_cast<size_t>(sp - path);
        t = path;
    }
    if (tn != pn + (query ? qn + 1 : 0) || memcmp(t, want, pn) != 0) return false;
    return !query || (t[pn] == '?' && memcmp(t + pn + 1, query, qn) == 0);
}

}  // namespace

tarnix_request_line_check::~tarnix_request_line_check() {
    curl_free(path_);
    curl_free(query_);
    free(line_);
}

int tarnix_request_line_check::watch(tarnix_curl_setopt& set, const char* method, bool has_body,
                                     const char* url, bool may_proxy) {
    may_proxy_ = may_proxy;
    // A body turns a GET into libcurl's POST; HEAD and custom methods are sent as named.
    method_ = has_body && strcmp(method, "GET") == 0 ? "POST" : method;
    method_len_ = strlen(method_);

    // The flags libcurl parses CURLOPT_URL with, and the parts it builds the
    // origin-form target from.
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u) return -1;
    CURLUcode uc =
        curl_url_set(u.get(), CURLUPART_URL, url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (uc == CURLUE_OUT_OF_MEMORY) return -1;
    if (uc == CURLUE_OK) {
        uc = curl_url_get(u.get(), CURLUPART_PATH, &path_, CURLU_URLENCODE);
        if (uc == CURLUE_OUT_OF_MEMORY) return -1;
        CURLUcode qc = curl_url_get(u.get(), CURLUPART_QUERY, &query_, 0);
        if (qc == CURLUE_OUT_OF_MEMORY) return -1;
        if (uc == CURLUE_OK && (qc == CURLUE_OK || qc == CURLUE_NO_QUERY)) {
            path_len_ = strlen(path_);
            query_len_ = query_ ? strlen(query_) : 0;
        } else {
            curl_free(path_);
            curl_free(query_);
            path_ = query_ = nullptr;
        }
    }

    // Room for the origin-form line, so the usual case never grows it.
    cap_ = method_len_ + path_len_ + (query_ ? query_len_ + 1 : 0) + 32;
    line_ = static_cast<char*>(tarnix_malloc(cap_));
    if (!line_) return -1;

    set(CURLOPT_DEBUGFUNCTION, on_debug)(CURLOPT_DEBUGDATA, this)(CURLOPT_VERBOSE, 1L);
    return 0;
}

void tarnix_request_line_check::feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (!in_line_) {
            // Header lines up to the empty one that ends this head.
            if (c == '\n') {
                if (header_len_ == 0) in_line_ = true;
                header_len_ = 0;
            } else if (c != '\r') {
                ++header_len_;
            }
            continue;
        }
        if (c == '\n') {
            end_line();
            in_line_ = false;
            header_len_ = 0;
            continue;
        }
        if (len_ == cap_) {
            size_t ncap = cap_ ? cap_ * 2 : 64;
            char* p = ncap <= kMaxLine ? static_cast<char*>(tarnix_realloc(line_, ncap)) : nullptr;
            if (!p) {
                bad_ = true;  // cannot read it, so cannot vouch for it
                continue;
            }
            line_ = p;
            cap_ = ncap;
        }
        line_[len_++] = c;
    }
}

void tarnix_request_line_check::end_line() {
    size_t n = len_;
    len_ = 0;
    if (n && line_[n - 1] == '\r') --n;
    if (path_ && line_matches(line_, n, method_, method_len_, path_, path_len_, query_, query_len_,
                              may_proxy_)) {
        ++seen_;
        return;
    }
    // A proxy tunnel's own request; the one inside it is checked next.
    if (may_proxy_ && starts_with(line_ ? line_ : "", n, "CONNECT ")) return;
    ++seen_;
    bad_ = true;
}

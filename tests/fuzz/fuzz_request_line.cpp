// SPDX-License-Identifier: MIT
// The curl transports' request-line check over any URL and any request-head
// bytes: the verdict does not depend on how the bytes are cut into pieces,
// ok and mismatch never hold together, the line libcurl would send for the
// URL is taken, and the same line without its query is refused; where no
// proxy can be in use the check takes nothing it would refuse with one.
#include <curl/curl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "tarnix_curl_wire.h"

using namespace tavi_fuzz;

namespace {

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Verdict {
    bool ok;
    bool mismatch;
};

// feed in pieces of `piece` bytes (0: all at once).
Verdict judge(const char* method, bool body, const std::string& url, const std::string& head,
              size_t piece, bool may_proxy) {
    std::unique_ptr<CURL, EasyFree> e(curl_easy_init());
    if (!e) fault("curl_easy_init");
    tarnix_request_line_check c;
    tarnix_curl_setopt set(e.get());
    if (c.watch(set, method, body, url.c_str(), may_proxy) != 0) fault("watch ran out of memory");
    if (!set.ok()) fault("the check's options were refused");
    if (piece == 0) {
        c.feed(head.data(), head.size());
    } else {
        for (size_t i = 0; i < head.size(); i += piece) {
            c.feed(head.data() + i, std::min(piece, head.size() - i));
        }
    }
    if (c.ok() && c.mismatch()) fault("ok and mismatch at once");
    return {c.ok(), c.mismatch()};
}

// The origin-form target libcurl builds for url, if it takes the URL.
bool target_of(const std::string& url, std::string* path, std::string* query, bool* has_query) {
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                           CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    char* p = nullptr;
    if (curl_url_get(u.get(), CURLUPART_PATH, &p, CURLU_URLENCODE) != CURLUE_OK) return false;
    *path = p;
    curl_free(p);
    char* q = nullptr;
    *has_query = curl_url_get(u.get(), CURLUPART_QUERY, &q, 0) == CURLUE_OK;
    if (*has_query) *query = q;
    curl_free(q);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_ALL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kMethods[] = {"GET", "HEAD", "DELETE", "CONNECT"};
    const char* method = kMethods[(data[0] >> 1) & 3];
    const bool body = data[0] & 1;
    const size_t piece = data[0] >> 3;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    const char* nl = static_cast<const char*>(std::memchr(rest, '\n', n));
    const size_t url_len = nl ? static_cast<size_t>(nl - rest) : n;
    std::string url(rest, url_len);
    if (url.find('\0') != std::string::npos || url.size() > 4096) return 0;
    std::string head = nl ? std::string(nl + 1, n - url_len - 1) : std::string();

    for (bool may_proxy : {true, false}) {
        Verdict whole = judge(method, body, url, head, 0, may_proxy);
        Verdict cut = judge(method, body, url, head, piece ? piece : 1, may_proxy);
        if (whole.ok != cut.ok || whole.mismatch != cut.mismatch) {
            fault("verdict depends on pieces");
        }
        if (!may_proxy && whole.ok && !judge(method, body, url, head, 0, true).ok) {
            fault("taken without a proxy, refused with one");
        }
    }

    std::string path, query;
    bool has_query = false;
    if (!target_of(url, &path, &query, &has_query)) return 0;
    const std::string wire = body && std::strcmp(method, "GET") == 0 ? "POST" : method;
    const std::string target = path + (has_query ? "?" + query : "");
    const std::string tail = " HTTP/1.1\r\nHost: h\r\n\r\n";
    for (bool may_proxy : {true, false}) {
        Verdict good = judge(method, body, url, wire + " " + target + tail, piece, may_proxy);
        if (!good.ok) fault("the line libcurl would send is refused");
        if (has_query) {
            Verdict shortened =
                judge(method, body, url, wire + " " + path + tail, piece, may_proxy);
            if (shortened.ok) fault("a line without its query is taken");
            // A CONNECT line that is not the one asked for passes as a proxy
            // tunnel's; it still never makes the request ok.
            if (wire != "CONNECT" && !shortened.mismatch) fault("a cut line is not a mismatch");
        }
    }
    return 0;
}

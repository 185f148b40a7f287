// SPDX-License-Identifier: MIT
// The transport toolkit over bytes a peer controls: Content-Range values,
// header lines, methods, header-block lookups, the response collector fed
// in chunks, and the ranged GET's handling of a server that ignores the
// range. Each result is checked against what the function promises.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tarnix-http-util.h"

using namespace tavi_fuzz;

namespace {

// Letters, digits and the punctuation HTTP allows in a token. The test of c itself comes before
// strchr because strchr also finds the NUL that ends its list, so a zero byte would otherwise
// count as a token character.
bool is_tchar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("!#$%&'*+-.^_`|~", c));
}

// Folds ASCII letters only, whatever the locale, so bytes from 0x80 up must match exactly.
bool same_folded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto f = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (f(static_cast<unsigned char>(a[i])) != f(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Starts with one empty string, so the result has at least one line and out.back() is valid from
// the first byte. Empty lines, carriage returns and NULs are kept: "a", two newlines and "b" give
// three lines, the middle one empty.
std::vector<std::string> split_lines(const uint8_t* d, size_t n) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < n; ++i) {
        if (d[i] == '\n')
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(d[i]));
    }
    return out;
}

// The lower bound is checked before the result, so a refused value must not leave anything below
// -1 either. Pairs are compared only where both numbers are 0 or more, since -1 marks a part that
// was not given.
void check_content_range(const char* v) {
    int64_t a = 7, b = 7, t = 7;
    int rc = tarnix_content_range(v, &a, &b, &t);
    if (a < -1 || b < -1 || t < -1) fault("content range below -1");
    if (rc == 0) {
        if (a >= 0 && b >= 0 && b < a) fault("content range last before first");
        if (a >= 0 && b >= 0 && t >= 0 && a > t) fault("content range first beyond total");
        if (b >= 0 && a < 0) fault("content range last without first");
    } else if (rc != -1) {
        fault("content range result");
    }
    (void)tarnix_content_range(v, nullptr, nullptr, nullptr);
}

// Expects a token of 1 to 32 characters. A line with a NUL inside is still passed in but not
// judged, because the C function sees only the part before the NUL.
void check_method(const std::string& m) {
    bool ok = !m.empty() && m.size() <= 32 && std::strlen(m.c_str()) == m.size();
    for (unsigned char c : m) ok = ok && is_tchar(c);
    if (tarnix_method_ok(m.c_str()) != (ok ? 1 : 0) && std::strlen(m.c_str()) == m.size())
        fault("method token verdict");
}

// Splits at the first colon. Without one the whole line is the name and the value goes in as null,
// which must come out like an empty value.
void check_header_line(const std::string& line, size_t n) {
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // Cut at the first NUL, where the C strings passed below end, so that the expected verdict
    // measures the same text.
    name.resize(std::strlen(name.c_str()));
    value.resize(std::strlen(value.c_str()));
    // Exactly n bytes, so a write past the bound is caught.
    std::vector<char> out(n ? n : 1);
    int rc = tarnix_header_line(name.c_str(), colon == std::string::npos ? nullptr : value.c_str(),
                                n ? out.data() : nullptr, n);
    // The 3 stands for the colon, the space and the final NUL: name "A" with value "b" needs 5
    // bytes, so n = 4 must be refused.
    bool ok = !name.empty() && n > 3 && name.size() + value.size() + 3 <= n;
    for (unsigned char c : name) ok = ok && is_tchar(c);
    // Control bytes, tab included, and 127 must be refused in a value; bytes from 128 up are
    // accepted.
    for (unsigned char c : value) ok = ok && c >= 32 && c != 127;
    if ((rc == 0) != ok) fault("header line verdict");
    if (rc == 0 && std::string(out.data()) != name + ": " + value) fault("header line text");
}

void check_block(const uint8_t* d, size_t n, const std::vector<std::string>& names) {
    // The block holds exactly the input bytes, no terminator after them.
    std::vector<unsigned char> raw(d, d + n);
    tarnix_buf b{raw.empty() ? nullptr : raw.data(), raw.size(), raw.size()};
    for (const std::string& name : names) {
        const char* v = tarnix_hdrs_get(&b, name.c_str());
        if (!v) continue;
        const auto* pv = reinterpret_cast<const unsigned char*>(v);
        // A pointer one past the last byte gets through this test, but memchr then searches 0
        // bytes and the next check faults. Even an empty value therefore needs its NUL within the
        // block.
        if (pv <= raw.data() || pv > raw.data() + n) fault("header value outside the block");
        if (!std::memchr(pv, 0, static_cast<size_t>(raw.data() + n - pv)))
            fault("header value not terminated inside the block");
    }
}

void check_collector(const std::vector<std::string>& lines, const uint8_t* body, size_t len,
                     size_t max, size_t chunk) {
    tarnix_collect c;
    tarnix_collect_init(&c, max);
    std::vector<std::pair<std::string, std::string>> added;
    for (const std::string& l : lines) {
        // The search starts at 1, so a leading colon stays in the name: ":status:200" gives the
        // name ":status" and the value "200".
        size_t colon = l.find(':', 1);
        std::string name = l.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
        name.resize(std::strlen(name.c_str()));
        value.resize(std::strlen(value.c_str()));
        if (tarnix_collect_header(&c, name.c_str(), value.c_str()) != 0)
            fault("collector refused a header");
        if (name != ":status") added.emplace_back(name, value);
    }
    for (const auto& [name, value] : added) {
        const char* got = tarnix_hdrs_get(&c.hdrs, name.c_str());
        const std::string* want = nullptr;
        // When a name repeats, in the same case or another, the lookup must give the value that
        // was added first.
        for (const auto& e : added)
            if (same_folded(e.first, name)) {
                want = &e.second;
                break;
            }
        if (!got || !want || *want != got) fault("collected header not found first");
    }
    size_t off = 0;
    bool stopped = false;
    // Runs at least once, so an empty body is still delivered, as one call with 0 bytes.
    do {
        size_t n = len - off;
        if (chunk && n > chunk) n = chunk;
        if (tarnix_collect_body(&c, body + off, n)) {
            stopped = true;
            break;
        }
        off += n;
    } while (off < len);
    if (max && c.body.n > max) fault("collector passed its bound");
    // Without a stop all len bytes must have arrived. After a stop the truncated flag must explain
    // the loss, and what was kept must still be a prefix of the body.
    if (!stopped && c.body.n != len) fault("collector lost bytes");
    if (stopped && !c.truncated) fault("collector stopped without a reason");
    if (c.body.n && (std::memcmp(c.body.p, body, c.body.n) != 0 || c.body.p[c.body.n] != 0))
        fault("collected body differs");
    tarnix_collect_free(&c);
}

// A server that ignores the range and sends the whole entity.
const uint8_t* g_entity;
// The entity travels in globals because the callback ignores its context argument; check_range
// sets both before it makes the request.
size_t g_entity_len;
int whole_entity(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    *out_err = nullptr;
    *code = 200;
    rq->on_header(rq->user, ":status", "200");
    if (g_entity_len) rq->on_body(rq->user, g_entity, g_entity_len);
    return 0;
}

void check_range(const uint8_t* d, size_t n, int64_t start) {
    static const tarnix_http ignoring = {sizeof(tarnix_http), TARNIX_HTTP_ABI, nullptr,
                                         whole_entity, nullptr};
    g_entity = d;
    g_entity_len = n;
    tarnix_collect c;
    tarnix_collect_init(&c, 0);
    long status = 0;
    char* err = nullptr;
    if (tarnix_http_range(&ignoring, "http://x/", start, start + 10, &c, &status, &err) != 0)
        fault("ranged GET failed");
    size_t skip = static_cast<size_t>(start);
    // The prefix is dropped only when the entity is longer than it: 100 bytes with start 30 leave
    // 70 from offset 30, while 20 bytes with start 30 are expected whole. The end of the range
    // cuts nothing off.
    const size_t want = n > skip && start > 0 ? n - skip : n;
    const uint8_t* from = n > skip && start > 0 ? d + skip : d;
    if (c.body.n != want || (want && std::memcmp(c.body.p, from, want) != 0))
        fault("ranged GET body");
    tarnix_collect_free(&c);
}

}  // namespace

// First byte: the header line's buffer size; second: the collector bound
// (0 unbounded) and third its chunk size; the rest is split into lines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t line_cap = data[0];
    // Both 0 and the values from 128 up leave the collector unbounded; 1 to 127 keep the bound
    // small enough for short inputs to reach it.
    const size_t max = data[1] < 128 ? data[1] : 0;
    const size_t chunk = data[2];
    const uint8_t* in = data + 3;
    const size_t n = size - 3;
    const std::string whole(reinterpret_cast<const char*>(in), n);
    const std::vector<std::string> lines = split_lines(in, n);

    check_content_range(whole.c_str());
    for (const std::string& l : lines) {
        check_content_range(l.c_str());
        check_method(l);
        check_header_line(l, line_cap);
    }

    // Names taken from the input's own lines are added so that lookups can hit as well as miss.
    std::vector<std::string> names = {"ContentHash", "", "content-range"};
    for (const std::string& l : lines) names.push_back(l.substr(0, l.find(':')));
    check_block(in, n, names);

    check_collector(lines, in, n, max, chunk);
    check_range(in, n, line_cap);

    std::vector<const char*> hdr_ptrs;
    // An empty line becomes a null entry, so the lookup also meets gaps in the array. The pointers
    // borrow from lines, which must not change until the last check is done.
    for (const std::string& l : lines) hdr_ptrs.push_back(l.empty() ? nullptr : l.c_str());
    tarnix_http_request rq{};
    rq.struct_size = 128;
    rq.headers = hdr_ptrs.data();
    rq.header_count = hdr_ptrs.size();
    for (const std::string& name : names) {
        const char* v = tarnix_header_get(&rq, name.c_str());
        if (!v) continue;
        bool inside = false;
        // The end pointer is allowed because it addresses the line's own NUL, which is how an
        // empty value looks.
        for (const std::string& l : lines)
            if (v >= l.c_str() && v <= l.c_str() + l.size()) inside = true;
        if (!inside) fault("request header value outside its line");
    }
    return 0;
}

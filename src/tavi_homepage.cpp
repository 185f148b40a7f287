// SPDX-License-Identifier: MIT
// The homepage: request, response handling, retention and release.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "tavi_helper.h"
#include "tavi_internal.h"

namespace {

constexpr const char* kOomRetain = "oom: retaining homepage JSON";
constexpr const char* kNotObject = "homepage: root is not a JSON object";

// A body this large (compressed) is worth a helper thread with
// tavi_set_threads(2): the walk beside ISA-L, the hash beside the parse.
constexpr size_t kHelperMin = 1u << 20;

struct doc_block_deleter {
    void operator()(tavi_doc* d) const noexcept { tavi_home_doc_free(d); }
};
using home_doc_ptr = std::unique_ptr<tavi_doc, doc_block_deleter>;

struct text_block_deleter {
    void operator()(char* p) const noexcept { tavi_block_free(p); }
};
using text_block_ptr = std::unique_ptr<char, text_block_deleter>;

// A new document on blocks, parsed from text (padded as the inflater leaves
// it, or copied when not); its unused pages go back at once.
tavi_result parse_on_blocks(const char* text, size_t len, bool padded, home_doc_ptr* out,
                            tavi_val* root) {
    home_doc_ptr doc(tavi_doc_new());
    if (!doc) return TAVI_R_OOM;
    if (tavi_home_doc_reserve(doc.get(), len) != TAVI_R_OK) return TAVI_R_OOM;
    tavi_result rc = tavi_json_parse_into(doc.get(), text, len, padded, root);
    if (rc != TAVI_R_OK) return rc;
    tavi_home_doc_trim(doc.get());
    tavi_json_trim_parser();
    *out = std::move(doc);
    return TAVI_R_OK;
}

struct HashJob {
    const char* text;
    size_t len;
    long long hash;
};

void run_hash(void* p) {
    auto* j = static_cast<HashJob*>(p);
    j->hash = tavi_stable_hash(j->text, j->len);
}

// Stops the helper however the fetch ends: no thread outlives the call.
struct helper_guard {
    tavi_helper h{};
    ~helper_guard() { tavi_helper_stop(&h); }
};

bool is_object(const tavi_val& v) { return v && v->type() == simdjson::dom::element_type::OBJECT; }

// Formats the homepage cache key; false when it does not fit its field, so
// that two long ids sharing a prefix are never mistaken for each other.
bool format_key(char (&key)[sizeof g_tavi.home_key], const char* user, int profile) {
    return tavi_key_format(key, sizeof key, "home|%s|%d", user, profile);
}

// Installs a homepage that is wholly in hand; the state takes over the
// document and text. The replaced homepage is released whole: keeping its
// document for the next parse would save that parse its page faults (about
// 3 ms on a 10 MB page) but hold 1.44x the text between fetches.
void replace(const tavi_home_index& idx, tavi_doc* doc, char* json, size_t json_len,
             long long hash) {
    tavi_free_home();
    g_tavi.home = idx;
    g_tavi.home_doc = doc;
    g_tavi.home_json = json;
    g_tavi.home_json_len = json_len;
    g_tavi.home_hash = hash;
}

char* build_url(const char* user, int profile, const char* lang, unsigned int opts) {
    tavi_heap_ptr<char> eu(tavi_url_encode(user));
    tavi_heap_ptr<char> el(tavi_url_encode(lang));
    if (!eu || !el) return nullptr;
    // The query tail after the user id is bounded: a long language is cut,
    // the user id never is.
    char tail[256];
    std::snprintf(tail, sizeof tail, "&profileId=%d&language=%s&zip=true&version=%s%s", profile,
                  el.get(), (opts & TAVI_HOME_VERSION1) ? "1" : "2",
                  (opts & TAVI_HOME_UPDATE) ? "&update=true&read=true" : "");
    return tavi_aprintf("%s/api/AAA/GetHomePage?userId=%s%s", g_tavi.host, eu.get(), tail);
}

// Everything after a 200 with a real body: inflate, hash, parse, index,
// retain. The inflated buffer carries the parser's padding, so it is parsed
// in place and kept as the held text without a copy. With a helper, the
// walk runs beside ISA-L and the hash beside the parse and index; the helper
// is joined before anything is installed.
int take_body(unsigned char* body, size_t len, const char (&key)[sizeof g_tavi.home_key],
              bool key_fits) {
    helper_guard helper;
    if (tavi_threads() == 2 && len >= kHelperMin) (void)tavi_helper_start(&helper.h);

    char ebuf[256] = "";
    unsigned char* raw = nullptr;
    size_t text_len = 0;
    tavi_result irc =
        tavi_inflate_zlib_with(body, len, &raw, &text_len, ebuf, sizeof ebuf, &helper.h);
    tavi_block_free(body);
    if (irc != TAVI_R_OK) return tavi_fail(TAVI_ERR_PARSE, "%s", ebuf);
    text_block_ptr text(reinterpret_cast<char*>(raw));

    HashJob hash{text.get(), text_len, 0};
    const bool beside = helper.h.running;
    if (beside)
        tavi_helper_post(&helper.h, run_hash, &hash);
    else
        run_hash(&hash);

    home_doc_ptr doc;
    tavi_val root;
    tavi_home_index idx;
    tavi_result prc = parse_on_blocks(text.get(), text_len, /*padded=*/true, &doc, &root);
    tavi_result xrc = TAVI_R_OK;
    if (prc == TAVI_R_OK && is_object(root)) xrc = tavi_index_home_doc(root, &idx);
    if (beside) tavi_helper_wait(&helper.h);
    if (prc != TAVI_R_OK)
        return tavi_fail_parse(prc, kOomRetain, "homepage: invalid JSON after inflate");
    if (!is_object(root)) return tavi_fail(TAVI_ERR_PARSE, "%s", kNotObject);
    if (xrc != TAVI_R_OK) return tavi_fail(TAVI_ERR_OOM, "%s", kOomRetain);

    replace(idx, doc.release(), text.release(), text_len, hash.hash);
    tavi_entry_commit(TAVI_ENTRY_HOME, key, key_fits);
    return TAVI_OK;
}

}  // namespace

tavi_result tavi_home_retain(tavi_doc* doc, char* text, size_t text_len) {
    tavi_val root = tavi_doc_root(doc);
    if (!is_object(root)) return TAVI_R_NOT_OBJECT;
    tavi_home_index idx;
    if (tavi_result rc = tavi_index_home_doc(root, &idx); rc != TAVI_R_OK) return rc;
    replace(idx, doc, text, text_len, tavi_stable_hash(text, text_len));
    // Not a request's key: a user named "parsed" is not served this text.
    char key[sizeof g_tavi.home_key];
    tavi_key_format(key, sizeof key, "home|parsed|%zu", text_len);
    tavi_entry_commit(TAVI_ENTRY_HOME, key, /*servable=*/false);
    return TAVI_R_OK;
}

void tavi_free_home(void) {
    tavi_free_home_index(&g_tavi.home);
    tavi_home_doc_free(g_tavi.home_doc);
    g_tavi.home_doc = nullptr;
    tavi_block_free(g_tavi.home_json);
    g_tavi.home_json = nullptr;
    g_tavi.home_valid = 0;
    g_tavi.home_hash = 0;
}

int tavi_home_fetch(const char* user_id, int profile_id, const char* lang, unsigned int opts) {
    if (!user_id || !*user_id) {
        user_id = "";
        profile_id = 0;
    }
    char key[sizeof g_tavi.home_key];
    bool key_fits = format_key(key, user_id, profile_id);
    // A held homepage answers even with no transport installed.
    if (!(opts & TAVI_HOME_UPDATE) && tavi_entry_answers(TAVI_ENTRY_HOME, key, key_fits))
        return TAVI_OK;
    if (int rc = tavi_require_transport(); rc != TAVI_OK) return rc;
    if (profile_id < 0) return tavi_fail(TAVI_ERR_INVALID_ARG, "profileId must be >= 0");
    if (!lang || !*lang) lang = "en-US";

    tavi_heap_ptr<char> url(build_url(user_id, profile_id, lang, opts));
    if (!url) return tavi_fail(TAVI_ERR_OOM, "oom");

    char hash_line[40];
    const char* hdrs[2] = {nullptr, nullptr};
    if (g_tavi.send_hash > 0) {
        std::snprintf(hash_line, sizeof hash_line, "MD5HomePage: %lld", g_tavi.send_hash);
        hdrs[0] = hash_line;
    }

    unsigned char* body = nullptr;
    size_t len = 0;
    tarnix_buf rh{};
    long code = 0;
    char ebuf[256] = "";
    tavi_result grc = tavi_http_get(url.get(), hdrs, &body, &len, &rh, &code, ebuf, sizeof ebuf);
    url.reset();
    if (grc != TAVI_R_OK) {
        tarnix_buf_free(&rh);
        return tavi_fail_get(grc, ebuf);
    }

    g_tavi.last_content_hash = -1;
    if (rh.n > 0) {
        const char* v = tarnix_hdrs_get(&rh, "ContentHash");
        if (v && *v) g_tavi.last_content_hash = std::strtoll(v, nullptr, 10);
    }
    tarnix_buf_free(&rh);

    if (code == 200) {
        if (len == 1) {
            tavi_block_free(body);
            return tavi_fail(TAVI_UNCHANGED, "server: homepage unchanged (1-byte 0xFF)");
        }
        return take_body(body, len, key, key_fits);
    }
    tavi_block_free(body);
    if (code == 404) return tavi_fail(TAVI_ERR_NOT_FOUND, "HTTP 404");
    return tavi_fail(TAVI_ERR_HTTP, "HTTP %ld", code);
}

extern "C" {

TAVI_API int tavi_get_homepage(const char* userId, int profileId, const char* language,
                               unsigned int opts) {
    tavi_begin_call();
    return tavi_home_fetch(userId, profileId, language, opts);
}

TAVI_API int tavi_parse_homepage_json(const char* json, size_t len) {
    if (!json || len == 0) return tavi_fail(TAVI_ERR_INVALID_ARG, "json required");
    // One copy, laid out as the inflater leaves a text: parsed in place and
    // then held, not copied once for the parse and again to keep.
    if (len > SIZE_MAX - 1 - TAVI_JSON_PADDING) return tavi_fail(TAVI_ERR_OOM, "%s", kOomRetain);
    text_block_ptr text(static_cast<char*>(tavi_block_alloc(len + 1 + TAVI_JSON_PADDING)));
    if (!text) return tavi_fail(TAVI_ERR_OOM, "%s", kOomRetain);
    std::memcpy(text.get(), json, len);
    std::memset(text.get() + len, 0, 1 + TAVI_JSON_PADDING);
    home_doc_ptr doc;
    tavi_val root;
    tavi_result prc = parse_on_blocks(text.get(), len, /*padded=*/true, &doc, &root);
    if (prc != TAVI_R_OK) return tavi_fail_parse(prc, kOomRetain, "homepage: invalid JSON");
    tavi_result rrc = tavi_home_retain(doc.get(), text.get(), len);
    if (rrc == TAVI_R_NOT_OBJECT) return tavi_fail(TAVI_ERR_PARSE, "%s", kNotObject);
    if (rrc != TAVI_R_OK) return tavi_fail(TAVI_ERR_OOM, "%s", kOomRetain);
    (void)doc.release();
    (void)text.release();
    return TAVI_OK;
}

TAVI_API long long int tavi_homepage_hash(void) { return g_tavi.home_valid ? g_tavi.home_hash : 0; }

TAVI_API void tavi_set_homepage_hash(long long int h) { g_tavi.send_hash = h < 0 ? 0 : h; }

TAVI_API const char* tavi_home_json(void) { return g_tavi.home_valid ? g_tavi.home_json : nullptr; }

}  // extern "C"

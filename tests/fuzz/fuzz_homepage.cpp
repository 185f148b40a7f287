// The homepage as it reaches the client from outside: the body of a 200
// answer to tavi_get_homepage (as sent, or compressed here so that the JSON
// behind the inflation is explored too), or a text handed to
// tavi_parse_homepage_json. Every accessor is then swept.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"

using namespace tavi_fuzz;

namespace {

void sweep_basics() {
    static const char* const kFields[] = {"imdbid", "TITLE", "tagline", "plot",
                                          "posterurl", "pictureurl", "year", ""};
    sweep(tavi_home_basics_count(), [](int i, bool in) {
        const char* s[] = {tavi_home_basic_imdb(i),    tavi_home_basic_title(i),
                           tavi_home_basic_tagline(i), tavi_home_basic_plot(i),
                           tavi_home_basic_poster(i),  tavi_home_basic_picture(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "basic string out of range");
        }
        for (const char* f : kFields) touch(tavi_home_basic_field(i, f));
        touch(tavi_home_basic_field(i, nullptr));
        (void)tavi_home_basic_id(i);
        (void)tavi_home_basic_year(i);
        (void)tavi_home_basic_duration(i);
        (void)tavi_home_basic_is_tv(i);
        sweep(tavi_home_basic_genres_count(i), [i](int g, bool gin) {
            const char* x = tavi_home_basic_genre(i, g);
            touch(x);
            if (!gin) must_be_null(x, "genre out of range");
        });
        sweep(tavi_home_basic_directors_count(i), [i](int d, bool din) {
            const char* x = tavi_home_basic_director(i, d);
            touch(x);
            if (!din) must_be_null(x, "director out of range");
        });
        sweep(tavi_home_basic_ratings_count(i), [i](int r, bool rin) {
            const char* x = tavi_home_basic_rating_source(i, r);
            double v = tavi_home_basic_rating_value(i, r);
            touch(x);
            if (!rin && (x || v != 0.0)) fault("rating out of range");
        });
        if (!in && (tavi_home_basic_genres_count(i) || tavi_home_basic_directors_count(i) ||
                    tavi_home_basic_ratings_count(i)))
            fault("basic counts out of range");
    });
}

void sweep_user() {
    (void)tavi_home_has_userinfo();
    touch(tavi_home_user_id());
    touch(tavi_home_user_email());
    sweep(tavi_home_user_memberships_count(), [](int i, bool in) {
        const char* n = tavi_home_user_membership_name(i);
        const char* e = tavi_home_user_membership_expiration(i);
        touch(n);
        touch(e);
        (void)tavi_home_user_membership_type(i);
        (void)tavi_home_user_membership_active(i);
        if (!in) {
            must_be_null(n, "membership name out of range");
            must_be_null(e, "membership expiration out of range");
        }
    });
    sweep(tavi_home_user_profiles_count(), [](int i, bool in) {
        const char* n = tavi_home_user_profile_name(i);
        const char* p = tavi_home_user_profile_poster(i);
        touch(n);
        touch(p);
        (void)tavi_home_user_profile_id(i);
        (void)tavi_home_user_profile_deleted(i);
        (void)tavi_home_user_profile_enabled(i);
        (void)tavi_home_user_profile_empty(i);
        if (!in) {
            must_be_null(n, "profile name out of range");
            must_be_null(p, "profile poster out of range");
        }
    });
}

void sweep_collections() {
    sweep(tavi_home_collections_count(), [](int i, bool in) {
        const char* n = tavi_home_collection_name(i);
        touch(n);
        int id = tavi_home_collection_id(i);
        if (!in && (n || id != -1)) fault("home collection out of range");
        sweep(tavi_home_collection_playlists_count(i), [i](int p, bool pin) {
            const char* pn = tavi_home_collection_playlist_name(i, p);
            touch(pn);
            if (!pin) must_be_null(pn, "home playlist out of range");
            sweep(tavi_home_collection_playlist_imdb_count(i, p), [i, p](int k, bool kin) {
                const char* x = tavi_home_collection_playlist_imdb(i, p, k);
                touch(x);
                if (!kin) must_be_null(x, "home playlist imdb out of range");
            });
        });
    });
}

void sweep_home() {
    const char* json = tavi_home_json();
    touch(json);
    (void)tavi_homepage_hash();
    sweep(tavi_home_list_count(), [](int i, bool in) {
        const char* a = tavi_home_list_id(i);
        const char* b = tavi_home_list_value(i);
        touch(a);
        touch(b);
        if (!in && (a || b)) fault("list out of range");
    });
    sweep(tavi_home_continues_count(), [](int i, bool in) {
        const char* s[] = {tavi_home_continue_imdb(i), tavi_home_continue_duration(i),
                           tavi_home_continue_size_str(i), tavi_home_continue_updated(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "continue out of range");
        }
        (void)tavi_home_continue_season(i);
        (void)tavi_home_continue_episode(i);
        (void)tavi_home_continue_value(i);
        (void)tavi_home_continue_size(i);
        (void)tavi_home_continue_is_duration(i);
    });
    sweep(tavi_home_level30_count(), [](int i, bool in) {
        const char* a = tavi_home_level30_imdb(i);
        const char* b = tavi_home_level30_filename(i);
        touch(a);
        touch(b);
        (void)tavi_home_level30_size(i);
        if (!in && (a || b)) fault("level30 out of range");
    });
    sweep(tavi_home_spotlight_count(), [](int i, bool in) {
        const char* s[] = {tavi_home_spotlight_logo(i), tavi_home_spotlight_items(i),
                           tavi_home_spotlight_title(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "spotlight out of range");
        }
        (void)tavi_home_spotlight_order(i);
    });
    sweep(tavi_home_extent_count(), [](int i, bool in) {
        const char* a = tavi_home_extent_id(i);
        const char* b = tavi_home_extent_value(i);
        touch(a);
        touch(b);
        if (!in && (a || b)) fault("extent out of range");
    });
    sweep_basics();
    sweep_user();
    sweep(tavi_home_peoples_count(), [](int i, bool in) {
        const char* s[] = {tavi_home_people_name(i), tavi_home_people_knowsfor(i),
                           tavi_home_people_profileurl(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "people out of range");
        }
        (void)tavi_home_people_id(i);
    });
    sweep_collections();
    touch(tavi_last_error());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_transport();
    return 0;
}

// First byte: bits 0-1 choose the road (0 the bytes as the zlib body, 1 the
// bytes compressed here, 2 and 3 tavi_parse_homepage_json, 3 then releasing
// the homepage, after which everything must read as nothing held); bits 2-7
// set the body's chunk size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned road = data[0] & 3u;
    const size_t chunk = data[0] >> 2;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;

    if (road >= 2) {
        int rc = tavi_parse_homepage_json(reinterpret_cast<const char*>(in), n);
        if (rc != TAVI_OK && rc != TAVI_ERR_PARSE && rc != TAVI_ERR_INVALID_ARG)
            fault("tavi_parse_homepage_json: unexpected status");
        if (rc == TAVI_OK && (!tavi_home_json() || std::memcmp(tavi_home_json(), in, n) != 0))
            fault("held text differs from the text loaded");
    } else {
        std::vector<uint8_t> packed;
        g_reply = Reply{};
        g_reply.status = 200;
        g_reply.header_name = "ContentHash";
        g_reply.header_value = "1234";
        g_reply.chunk = chunk;
        if (road == 1) {
            uLongf cap = compressBound(n);
            packed.resize(cap);
            if (compress2(packed.data(), &cap, in, n, 6) != Z_OK) return 0;
            packed.resize(cap);
            g_reply.body = packed.data();
            g_reply.len = packed.size();
        } else {
            g_reply.body = in;
            g_reply.len = n;
        }
        int rc = tavi_get_homepage("fuzz-user", 1, "en-US", TAVI_HOME_UPDATE);
        if (rc < TAVI_OK || rc > TAVI_UNCHANGED) fault("tavi_get_homepage: unknown status");
        if (tavi_last_content_hash() != 1234) fault("ContentHash header lost");
        if (road == 1 && rc == TAVI_OK && n > 1 &&
            (!tavi_home_json() || std::memcmp(tavi_home_json(), in, n) != 0))
            fault("held text differs from the text sent");
    }
    sweep_home();
    if (road == 3) {
        tavi_cache_invalidate("home", nullptr);
        if (tavi_home_json() || tavi_homepage_hash() || tavi_home_basics_count() ||
            tavi_home_list_count() || tavi_home_collections_count() ||
            tavi_home_user_profiles_count())
            fault("released homepage still reads");
        sweep_home();
    }
    return 0;
}

// The three JSON resources as they reach the client from outside: the fuzz
// bytes are the body of the answer to tavi_get_collections,
// tavi_get_people_detail or tavi_get_people_popular, under a status chosen by
// the first byte; then every accessor of all three is swept, so entries held
// from earlier inputs are read after failed fetches too.
#include <cstdint>

#include "fuzz_support.h"

using namespace tavi_fuzz;

namespace {

void sweep_collections() {
    sweep(tavi_collection_count(), [](int i, bool in) {
        const char* s[] = {tavi_collection_name(i), tavi_collection_backdrop(i),
                           tavi_collection_cover(i), tavi_collection_logo(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "collection string out of range");
        }
        int id = tavi_collection_id(i);
        int is_auto = tavi_collection_is_auto(i);
        if (!in && (id != -1 || is_auto != -1)) fault("collection number out of range");
        if (in && is_auto != 0 && is_auto != 1) fault("is_auto not 0/1");
        sweep(tavi_collection_playlists_count(i), [i](int p, bool pin) {
            const char* s2[] = {tavi_collection_playlist_name(i, p),
                                tavi_collection_playlist_origin(i, p),
                                tavi_collection_playlist_logo(i, p)};
            for (const char* x : s2) {
                touch(x);
                if (!pin) must_be_null(x, "playlist string out of range");
            }
            sweep(tavi_collection_playlist_imdb_count(i, p), [i, p](int k, bool kin) {
                const char* x = tavi_collection_playlist_imdb(i, p, k);
                touch(x);
                if (!kin) must_be_null(x, "playlist imdb out of range");
            });
        });
    });
}

void sweep_person() {
    const char* s[] = {tavi_people_name(),         tavi_people_knowsfor(),
                       tavi_people_profileurl(),   tavi_people_imdbid(),
                       tavi_people_biography(),    tavi_people_birthday(),
                       tavi_people_deathday(),     tavi_people_homepage(),
                       tavi_people_placeofbirth(), tavi_people_knownfor_department(),
                       tavi_people_knowncredits()};
    for (const char* x : s) touch(x);
    (void)tavi_people_id();
    (void)tavi_people_gender();
    int pm = tavi_people_popularity_permille();
    if (pm < -2000000000 || pm > 2000000000) fault("popularity outside its clamp");
    sweep(tavi_people_names_translate_count(), [](int i, bool in) {
        const char* x = tavi_people_names_translate(i);
        touch(x);
        if (!in) must_be_null(x, "translated name out of range");
    });
    sweep(tavi_people_pictures_count(), [](int i, bool in) {
        const char* u = tavi_people_picture_url(i);
        const char* l = tavi_people_picture_lang(i);
        touch(u);
        touch(l);
        int w = tavi_people_picture_w(i), h = tavi_people_picture_h(i);
        if (!in && (u || l || w || h)) fault("picture out of range");
    });
    sweep(tavi_people_related_count(), [](int i, bool in) {
        const char* x = tavi_people_related(i);
        touch(x);
        if (!in) must_be_null(x, "related id out of range");
    });
}

void sweep_popular() {
    sweep(tavi_people_pop_count(), [](int i, bool in) {
        const char* s[] = {tavi_people_pop_name(i), tavi_people_pop_knowsfor(i),
                           tavi_people_pop_profileurl(i), tavi_people_pop_imdbid(i)};
        for (const char* x : s) {
            touch(x);
            if (!in) must_be_null(x, "popular person string out of range");
        }
        int id = tavi_people_pop_id(i);
        if (!in && id != -1) fault("popular person id out of range");
    });
}

const long kStatus[] = {200, 200, 200, 200, 201, 204, 299, 404, 500, 100, 304, 199};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_transport();
    return 0;
}

// First byte: resource (value mod 3), then status (value / 3 indexes kStatus).
// Second byte: the body's chunk size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned resource = data[0] % 3u;
    g_reply = Reply{};
    g_reply.status = kStatus[(data[0] / 3u) % (sizeof kStatus / sizeof kStatus[0])];
    g_reply.chunk = data[1];
    g_reply.body = data + 2;
    g_reply.len = size - 2;

    // A fresh key every time, so no call is answered from the cache and the
    // entry held from an earlier input survives a failed fetch.
    static unsigned long counter = 0;
    char key[32];
    std::snprintf(key, sizeof key, "x%lu", ++counter);

    int rc;
    if (resource == 0)
        rc = tavi_get_collections(key);
    else if (resource == 1)
        rc = tavi_get_people_detail("nm0000138", key);
    else
        rc = tavi_get_people_popular(1, 20, 1, key);
    if (rc < TAVI_OK || rc > TAVI_UNCHANGED) fault("unknown status");
    if (rc == TAVI_OK && (g_reply.status < 200 || g_reply.status > 299))
        fault("success under a non-2xx status");
    touch(tavi_last_error());

    sweep_collections();
    sweep_person();
    sweep_popular();
    return 0;
}

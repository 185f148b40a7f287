/* SPDX-License-Identifier: MIT */
/*
 * tavi_state.h: the catalogue client's held data without JSON: the index
 * records, the process-wide state, the cache entries and the resources'
 * fetch and release calls. Nothing here is exported. Documents and elements
 * appear only as pointers to the opaque handles of tavi_common.h, so a file
 * that reads no JSON includes this one and not simdjson; the JSON readers
 * include tavi_internal.h.
 */
#ifndef TAVI_STATE_H
#define TAVI_STATE_H

#include <cstddef>
#include <ctime>

#include "tavi_common.h"

/* ---- Homepage index records and the collection records the homepage
 * shares with the collections resource; every string is borrowed from the
 * document. */

typedef struct tavi_idval {
    const char* id;
    const char* value;
} tavi_idval;

typedef struct tavi_continue {
    const char* imdb;
    int season;
    int episode;
    double value;
    long long size;
    const char* duration;
    const char* size_str;
    int is_duration;
    const char* updated;
} tavi_continue;

typedef struct tavi_level30 {
    const char* imdb;
    long long size;
    const char* filename;
} tavi_level30;

typedef struct tavi_spotlight {
    const char* logo;
    const char* items;
    const char* title;
    int order;
} tavi_spotlight;

typedef struct tavi_home_basic {
    const char* imdb;
    const char* title;
    const char* tagline;
    const char* plot;
    const char* poster;
    const char* picture;
    int id;
    int year;
    int duration;
    int is_tv;
    const char** genres;
    size_t n_genres;
    const char** directors;
    size_t n_directors;
    const char** rating_src;
    double* rating_val;
    size_t n_ratings;
} tavi_home_basic;

typedef struct tavi_person {
    int id;
    const char* name;
    const char* knowsfor;
    const char* profileurl;
    const char* imdbid;
} tavi_person;

typedef struct tavi_playlist {
    const char* name;
    const char* origin;
    const char* logo;
    const char** imdb;
    size_t n_imdb;
} tavi_playlist;

typedef struct tavi_collection {
    int id;
    const char* backdrop;
    const char* logo;
    const char* cover;
    const char* name;
    int is_auto;
    tavi_playlist* playlists;
    size_t n_playlists;
} tavi_collection;

inline const tavi_playlist* tavi_playlist_at(const tavi_collection* c, int p) {
    return c && tavi_in_range(p, c->n_playlists) ? &c->playlists[p] : nullptr;
}

typedef struct tavi_membership {
    int type;
    const char* name;
    int active;
    const char* expiration;
} tavi_membership;

typedef struct tavi_profile {
    int id;
    const char* name;
    const char* poster;
    int deleted;
    int enabled;
    int empty;
} tavi_profile;

typedef struct tavi_userinfo {
    const char* id;
    const char* email;
    tavi_membership* members;
    size_t n_members;
    tavi_profile* profiles;
    size_t n_profiles;
} tavi_userinfo;

typedef struct tavi_home_index {
    tavi_idval* list;
    size_t n_list;
    tavi_continue* continues;
    size_t n_continues;
    tavi_level30* level30;
    size_t n_level30;
    tavi_spotlight* spotlights;
    size_t n_spotlights;
    tavi_idval* extent;
    size_t n_extent;
    tavi_home_basic* basics;
    size_t n_basics;
    tavi_person* peoples;
    size_t n_peoples;
    tavi_collection* collections;
    size_t n_collections;
    tavi_userinfo user;
    int has_user;
} tavi_home_index;

/* ---- The process-wide state. Zero at load; no lock (calls must not overlap).
 * A held document's root is its own (tavi_doc_root), so none is kept here. */

struct tavi_state {
    const tarnix_http* http;
    int have_http;
    char host[256];
    char err[256];
    long http_code;
    long long last_content_hash;

    tavi_doc* home_doc; /* on blocks: tavi_home_doc_free */
    char* home_json;    /* a block: tavi_block_free */
    size_t home_json_len;
    tavi_home_index home;
    long long home_hash;
    long long send_hash;
    char home_key[160];
    time_t home_at;
    int home_ttl;
    int home_valid;

    tavi_doc* coll_doc;
    tavi_collection* colls;
    size_t n_colls;
    size_t cap_colls;
    char coll_lang[32];
    time_t coll_at;
    int coll_ttl;
    int coll_valid;

    tavi_doc* person_doc;
    char person_key[80];
    time_t person_at;
    int person_ttl;
    int person_valid;

    tavi_doc* pop_doc;
    size_t n_pop;
    char pop_key[80];
    time_t pop_at;
    int pop_ttl;
    int pop_valid;

    /* Element handles collected at commit so positional accessors are O(1)
     * (the DOM's own positional access is a linear walk). Owned arrays. */
    tavi_elem* p_names; /* "NamesTranslate" elements */
    size_t n_p_names;
    tavi_elem* p_pics; /* "Pictures" elements */
    size_t n_p_pics;
    tavi_elem* p_related; /* "RelatedIMDbIds" elements */
    size_t n_p_related;
    tavi_elem* pop_elems; /* the n_pop elements of pop_arr */
};

extern tavi_state g_tavi;

/* ---- The four one-entry caches (tavi_cache.cpp) */
enum tavi_entry_id { TAVI_ENTRY_HOME, TAVI_ENTRY_COLLS, TAVI_ENTRY_PERSON, TAVI_ENTRY_POP };
/* The key rule. A key is held in a fixed field and may be cut to fit it
 * (tavi_key_format says whether it fit whole). A cut key could equal the
 * whole key of another request, so it never answers one: the held entry
 * answers key when it is valid and unexpired, was committed servable, key
 * fit whole and the two are equal. */
bool tavi_entry_answers(tavi_entry_id id, const char* key, bool key_fits);
/* Stamps the entry just installed: valid, its time, the default lifetime
 * unless one is set, key copied (cut) into its field, and whether the key
 * may answer later requests; clears the error text. */
void tavi_entry_commit(tavi_entry_id id, const char* key, bool servable);
/* Releases the entry through its resource's release function. */
void tavi_entry_release(tavi_entry_id id);
int tavi_cache_entries_count(void);
void tavi_free_all(void);

/* ---- Homepage (tavi_homepage.cpp) */
/* Served from the held homepage when its key answers, else fetched. */
int tavi_home_fetch(const char* user_id, int profile_id, const char* lang, unsigned int opts);
/* Holds doc and its text (a directly loaded text, in a block of
 * tavi_block.h) as the homepage: TAVI_R_OK, TAVI_R_NOT_OBJECT, or
 * TAVI_R_OOM; on failure both stay the caller's. */
tavi_result tavi_home_retain(tavi_doc* doc, char* text, size_t text_len);
void tavi_free_home(void);
/* The held homepage's document keeps its tape and strings in blocks
 * (tavi_block.h; tavi_home_doc.cpp): reserve gives doc blocks for a text of
 * len bytes, so the parse writes into them (TAVI_R_OOM when out of memory,
 * doc unchanged); trim hands back their pages past what a parse used; free
 * releases the blocks and the document. */
tavi_result tavi_home_doc_reserve(tavi_doc* doc, size_t len);
void tavi_home_doc_trim(tavi_doc* doc);
void tavi_home_doc_free(tavi_doc* doc);

/* ---- Collections (tavi_colls.cpp), person (tavi_people.cpp), popular (tavi_popular.cpp) */
/* Served from the held collections when the key answers (no transport
 * needed), else fetched. */
int tavi_colls_fetch(const char* lang);
void tavi_free_colls(void);
int tavi_person_fetch(const char* id, const char* lang);
void tavi_free_person(void);
int tavi_pop_fetch(int page, int page_size, int page_numbers, const char* lang);
void tavi_free_pop(void);

#endif /* TAVI_STATE_H */

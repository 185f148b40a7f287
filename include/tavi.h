/* SPDX-License-Identifier: MIT */
/*
 * tavi.h: the catalogue client.
 *
 * A media player reads a remote film-and-series catalogue through this flat C
 * interface: it installs a transport (tavi_use_curl, tavi_use_fake or
 * tavi_set_io), optionally points the client at a catalogue host
 * (tavi_set_host), fetches one of four resources (tavi_get_homepage,
 * tavi_get_collections, tavi_get_people_detail, tavi_get_people_popular) and
 * reads the fetched data field by field through the accessors below.
 *
 * Status codes. Calls that can fail return one of the TAVI_* codes below and
 * leave a short message in tavi_last_error(); 0 is success, also when the
 * answer came from the cache.
 *
 * Accessors never fail loudly: an index out of range, or nothing held, gives
 * the fixed default each one names (0, 0.0, -1 or NULL).
 *
 * Lifetime of returned strings. Every const char* returned by an accessor is
 * borrowed from the resource it belongs to and stays valid until that
 * resource is replaced (the next successful fetch of the same resource) or
 * released (tavi_cache_clear, tavi_cache_invalidate, tavi_shutdown). Never
 * free it; copy it to keep it longer.
 *
 * Threads. The client takes no lock: calls must not overlap. Use it from one
 * thread at a time. The one exception is tavi_cancel (since 1.1), which any
 * thread or signal handler may call while another call runs.
 */
#ifndef TAVI_H
#define TAVI_H

#include <stddef.h>
#include <stdint.h>

#include "tarnix-io.h"
#include "tavi_version.h"

#if defined(_WIN32)
#define TAVI_API __declspec(dllexport)
#else
#define TAVI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
enum {
    TAVI_OK = 0,              /* success, also an answer from the cache */
    TAVI_ERR_TRANSPORT = 1,   /* the GET failed inside the transport */
    TAVI_ERR_HTTP = 2,        /* the server answered an unexpected status */
    TAVI_ERR_PARSE = 3,       /* invalid JSON, wrong root type, or inflation failed */
    TAVI_ERR_EMPTY = 4,       /* empty body or no usable payload */
    TAVI_ERR_NOT_FOUND = 5,   /* the server answered 404 */
    TAVI_ERR_INVALID_ARG = 6, /* an argument was rejected */
    TAVI_ERR_NO_IO = 7,       /* no transport installed */
    TAVI_ERR_OOM = 8,         /* out of memory */
    TAVI_UNCHANGED = 9        /* the homepage is unchanged since the announced hash */
};

/* Option bits of tavi_get_homepage. */
enum {
    TAVI_HOME_UPDATE = 1,  /* always fetch, and ask the server to update its state */
    TAVI_HOME_VERSION1 = 2 /* ask for document version 1 instead of 2 */
};

/* ---- Configuration and read-back ------------------------------------- */

/* The loaded library's version, "1.1.0" (TAVI_VERSION_STRING of the headers it
 * was built with); static. */
TAVI_API const char* tavi_version(void);
/* Sets the catalogue base URL. NULL or "" restores the default
 * (https://catalogue.invalid, which never resolves); a host without
 * "http://" or "https://" gets "https://" in front; cut to 255 bytes. */
TAVI_API void tavi_set_host(const char* host);
/* Installs the transport carried by io (built with tarnix_io_over_http);
 * NULL uninstalls. 0 on success, 1 when io carries no transport (the
 * installed one stays). The io's own get/post are never called. */
TAVI_API int tavi_set_io(const tarnix_io* io);
/* Installs the built-in libcurl transport. 0, or 1 when none is available.
 * For a CA, a proxy, time caps or cancellation, see tavi_use_curl_with. */
TAVI_API int tavi_use_curl(void);
/* Last error text; never NULL ("" after a success). Valid until the next call. */
TAVI_API const char* tavi_last_error(void);
/* HTTP status of the GET made by the last fetch; 0 when it made none. */
TAVI_API long tavi_last_http_code(void);
/* "ContentHash" of the homepage response to the most recent call; -1 when
 * that call got none (any configuration call, fetch or cache hit resets it),
 * 0 before the first call. */
TAVI_API long long int tavi_last_content_hash(void);
/* Releases every cached resource and uninstalls the transport; host and
 * lifetimes survive. Install a transport again to go on. */
TAVI_API void tavi_shutdown(void);

/* ---- Cache ------------------------------------------------------------ */

/* Lifetimes in seconds (homepage, person, popular people, collections);
 * values <= 0 leave that lifetime unchanged. Defaults 900, 21600, 1560, 1560. */
TAVI_API void tavi_cache_set_ttl(int home_s, int person_s, int popular_s, int collections_s);
/* *out_has = 1 when "home", "collections", "person" or "popular" is held and
 * fresh (and, for a non-empty key, stored under that key); "*" answers
 * whether anything is held. 0, or TAVI_ERR_INVALID_ARG for a NULL or unknown
 * what. */
TAVI_API int tavi_cache_has(const char* what, const char* key, int* out_has);
/* Number of held resources, 0 to 4, expired ones included. */
TAVI_API int tavi_cache_entries(void);
/* Releases all four resources; their strings become invalid. */
TAVI_API void tavi_cache_clear(void);
/* Releases one resource ("home", "collections", "person", "popular") when key
 * is NULL, "" or equal to its stored key; "*" or NULL releases all. */
TAVI_API void tavi_cache_invalidate(const char* what, const char* key);

/* ---- Homepage ----------------------------------------------------------- */

/* Fetches the homepage of a user profile (NULL/"" user: the anonymous one);
 * language NULL or "" means "en-US". TAVI_OK (also from the cache), TAVI_UNCHANGED
 * when the server reports the announced hash current, or an error code. */
TAVI_API int tavi_get_homepage(const char* userId, int profileId, const char* language,
                               unsigned int opts);
/* Loads a homepage from a JSON text the application holds (no request). */
TAVI_API int tavi_parse_homepage_json(const char* json, size_t len);
/* Content hash of the held homepage; 0 when none is held. */
TAVI_API long long int tavi_homepage_hash(void);
/* Hash to announce in the next homepage requests ("MD5HomePage"); <= 0 stops. */
TAVI_API void tavi_set_homepage_hash(long long int h);
/* Verbatim JSON text of the held homepage, or NULL. Borrowed. */
TAVI_API const char* tavi_home_json(void);

/* Id/value list: count, and id and value of entry i (NULL out of range). */
TAVI_API int tavi_home_list_count(void);
TAVI_API const char* tavi_home_list_id(int i);
TAVI_API const char* tavi_home_list_value(int i);

/* Continue-watching entries (strings NULL, numbers 0 out of range). */
TAVI_API int tavi_home_continues_count(void);
TAVI_API const char* tavi_home_continue_imdb(int i);
TAVI_API int tavi_home_continue_season(int i);
TAVI_API int tavi_home_continue_episode(int i);
TAVI_API double tavi_home_continue_value(int i);
TAVI_API long long int tavi_home_continue_size(int i);
TAVI_API const char* tavi_home_continue_duration(int i);
TAVI_API const char* tavi_home_continue_size_str(int i);
TAVI_API int tavi_home_continue_is_duration(int i);
TAVI_API const char* tavi_home_continue_updated(int i);

/* Level-30 entries. */
TAVI_API int tavi_home_level30_count(void);
TAVI_API const char* tavi_home_level30_imdb(int i);
TAVI_API long long int tavi_home_level30_size(int i);
TAVI_API const char* tavi_home_level30_filename(int i);

/* Spotlights. */
TAVI_API int tavi_home_spotlight_count(void);
TAVI_API const char* tavi_home_spotlight_logo(int i);
TAVI_API const char* tavi_home_spotlight_items(int i);
TAVI_API const char* tavi_home_spotlight_title(int i);
TAVI_API int tavi_home_spotlight_order(int i);

/* Extent list. */
TAVI_API int tavi_home_extent_count(void);
TAVI_API const char* tavi_home_extent_id(int i);
TAVI_API const char* tavi_home_extent_value(int i);

/* Title basics; g, d, r index a basic's genres, directors and ratings. */
TAVI_API int tavi_home_basics_count(void);
TAVI_API const char* tavi_home_basic_imdb(int i);
TAVI_API const char* tavi_home_basic_title(int i);
TAVI_API int tavi_home_basic_id(int i);
TAVI_API int tavi_home_basic_year(int i);
TAVI_API int tavi_home_basic_duration(int i);
TAVI_API int tavi_home_basic_is_tv(int i);
TAVI_API const char* tavi_home_basic_tagline(int i);
TAVI_API const char* tavi_home_basic_plot(int i);
TAVI_API const char* tavi_home_basic_poster(int i);
TAVI_API const char* tavi_home_basic_picture(int i);
TAVI_API int tavi_home_basic_genres_count(int i);
TAVI_API const char* tavi_home_basic_genre(int i, int g);
TAVI_API int tavi_home_basic_directors_count(int i);
TAVI_API const char* tavi_home_basic_director(int i, int d);
TAVI_API int tavi_home_basic_ratings_count(int i);
/* Name of rating source r (e.g. "IMDb") and its value (0.0 out of range). */
TAVI_API const char* tavi_home_basic_rating_source(int i, int r);
TAVI_API double tavi_home_basic_rating_value(int i, int r);
/* A string field by name, case ignored: "imdbid", "title", "tagline", "plot",
 * "posterurl", "pictureurl". NULL for other names or an entry without IMDb id. */
TAVI_API const char* tavi_home_basic_field(int i, const char* field);

/* User info: memberships and profiles. */
TAVI_API int tavi_home_has_userinfo(void);
TAVI_API const char* tavi_home_user_id(void);
TAVI_API const char* tavi_home_user_email(void);
TAVI_API int tavi_home_user_memberships_count(void);
TAVI_API int tavi_home_user_membership_type(int i);
TAVI_API const char* tavi_home_user_membership_name(int i);
TAVI_API int tavi_home_user_membership_active(int i);
TAVI_API const char* tavi_home_user_membership_expiration(int i);
TAVI_API int tavi_home_user_profiles_count(void);
TAVI_API int tavi_home_user_profile_id(int i);
TAVI_API const char* tavi_home_user_profile_name(int i);
TAVI_API const char* tavi_home_user_profile_poster(int i);
TAVI_API int tavi_home_user_profile_deleted(int i);
TAVI_API int tavi_home_user_profile_enabled(int i);
TAVI_API int tavi_home_user_profile_empty(int i);

/* People on the homepage. */
TAVI_API int tavi_home_peoples_count(void);
TAVI_API int tavi_home_people_id(int i);
TAVI_API const char* tavi_home_people_name(int i);
TAVI_API const char* tavi_home_people_knowsfor(int i);
TAVI_API const char* tavi_home_people_profileurl(int i);

/* Collections on the homepage; p indexes playlists, k their IMDb ids.
 * tavi_home_collection_id gives -1 out of range. */
TAVI_API int tavi_home_collections_count(void);
TAVI_API int tavi_home_collection_id(int i);
TAVI_API const char* tavi_home_collection_name(int i);
TAVI_API int tavi_home_collection_playlists_count(int i);
TAVI_API const char* tavi_home_collection_playlist_name(int i, int p);
TAVI_API int tavi_home_collection_playlist_imdb_count(int i, int p);
TAVI_API const char* tavi_home_collection_playlist_imdb(int i, int p, int k);

/* ---- Popular collections -------------------------------------------- */

/* Fetches the popular collections for a language (NULL/"": "en-US"). */
TAVI_API int tavi_get_collections(const char* language);
TAVI_API int tavi_collection_count(void);
/* Id (-1 out of range), texts (NULL), is_auto (0/1, -1 out of range). */
TAVI_API int tavi_collection_id(int i);
TAVI_API const char* tavi_collection_name(int i);
TAVI_API const char* tavi_collection_backdrop(int i);
TAVI_API const char* tavi_collection_cover(int i);
TAVI_API const char* tavi_collection_logo(int i);
TAVI_API int tavi_collection_is_auto(int i);
TAVI_API int tavi_collection_playlists_count(int i);
TAVI_API const char* tavi_collection_playlist_name(int i, int p);
TAVI_API const char* tavi_collection_playlist_origin(int i, int p);
TAVI_API const char* tavi_collection_playlist_logo(int i, int p);
TAVI_API int tavi_collection_playlist_imdb_count(int i, int p);
TAVI_API const char* tavi_collection_playlist_imdb(int i, int p, int k);

/* ---- Person detail ------------------------------------------------------ */

/* Fetches one person by IMDb id ("nm..." in either letter case) or numeric
 * TMDb id; language NULL or "" means "en-US". */
TAVI_API int tavi_get_people_detail(const char* id, const char* language);
/* Fields of the held person: id and gender give -1, strings NULL, counts,
 * picture width and height 0 when absent or out of range. */
TAVI_API int tavi_people_id(void);
TAVI_API const char* tavi_people_name(void);
TAVI_API const char* tavi_people_knowsfor(void);
TAVI_API const char* tavi_people_profileurl(void);
TAVI_API const char* tavi_people_imdbid(void);
TAVI_API const char* tavi_people_biography(void);
TAVI_API const char* tavi_people_birthday(void);
TAVI_API const char* tavi_people_deathday(void);
TAVI_API const char* tavi_people_homepage(void);
TAVI_API const char* tavi_people_placeofbirth(void);
TAVI_API const char* tavi_people_knownfor_department(void);
TAVI_API const char* tavi_people_knowncredits(void);
TAVI_API int tavi_people_gender(void);
/* Popularity x 1000 plus 0.5, truncated toward zero and clamped to
 * +-2000000000; -1 when absent or not a number. */
TAVI_API int tavi_people_popularity_permille(void);
TAVI_API int tavi_people_names_translate_count(void);
TAVI_API const char* tavi_people_names_translate(int i);
/* Pictures: count includes non-object elements, which read as defaults. */
TAVI_API int tavi_people_pictures_count(void);
TAVI_API const char* tavi_people_picture_url(int i);
TAVI_API const char* tavi_people_picture_lang(int i);
TAVI_API int tavi_people_picture_w(int i);
TAVI_API int tavi_people_picture_h(int i);
TAVI_API int tavi_people_related_count(void);
TAVI_API const char* tavi_people_related(int i);

/* ---- Popular people ----------------------------------------------------- */

/* Fetches page pageIndex (>= 1) of popular people; pageSize 0..100000 is
 * checked only; pageNumbers 1..1000 is sent. */
TAVI_API int tavi_get_people_popular(int pageIndex, int pageSize, int pageNumbers,
                                     const char* language);
/* Elements of the held page; id -1 and strings NULL for non-objects. */
TAVI_API int tavi_people_pop_count(void);
TAVI_API int tavi_people_pop_id(int i);
TAVI_API const char* tavi_people_pop_name(int i);
TAVI_API const char* tavi_people_pop_knowsfor(int i);
TAVI_API const char* tavi_people_pop_profileurl(int i);
TAVI_API const char* tavi_people_pop_imdbid(int i);

/* ---- Offline catalogue backend ---------------------------------------- */

/* Installs the offline backend, answering from the corpus directory. Always 0. */
TAVI_API int tavi_use_fake(void);
/* Sets the corpus directory (cut to 511 bytes). 0, or 1 for NULL/"". */
TAVI_API int tavi_fake_corpus(const char* dir);
/* Fault modes of the offline backend: every request gets the fault instead
 * of the corpus answer. */
enum {
    TAVI_FAULT_NONE = 0,
    TAVI_FAULT_TRANSPORT = 1, /* the request fails inside the transport */
    TAVI_FAULT_HTTP_500 = 2,
    TAVI_FAULT_HTTP_404 = 3,
    TAVI_FAULT_BAD_JSON = 4, /* 200 with a body that is not JSON */
    TAVI_FAULT_EMPTY = 5,    /* 200 with no body */
    TAVI_FAULT_NULL = 6,     /* 200 with the JSON text null */
    TAVI_FAULT_ONE_BYTE = 7  /* 200 with the one-byte "unchanged" body */
};
/* Selects a fault mode (TAVI_FAULT_NONE .. TAVI_FAULT_ONE_BYTE). 0, or 1 for
 * any other value (the mode is then unchanged). */
TAVI_API int tavi_fake_mode(int mode);
/* Requests received, URLs recorded, requests not answered from the corpus. */
TAVI_API long long int tavi_fake_calls(void);
TAVI_API long long int tavi_fake_url_count(void);
TAVI_API long long int tavi_fake_fail_count(void);
/* URL of the last request ("" after a reset); borrowed, never NULL. */
TAVI_API const char* tavi_fake_last_url(void);
/* Zeroes the counters and the last URL; keeps mode and corpus. */
TAVI_API void tavi_fake_reset(void);

/* ---- Added in 1.1 (symbol version TAVI_1.1) ------------------------------
 * A host can test TAVI_VERSION_MINOR >= 1 (tavi_version.h) at compile time,
 * and tavi_version() at run time, before using anything below. */

/* Flag bits of tavi_curl_options.flags. */
enum {
    /* With no proxy set: take the proxy and the no-proxy list from
     * http_proxy, https_proxy, ALL_PROXY and no_proxy. */
    TAVI_CURL_PROXY_FROM_ENV = 1
};

/* Options of tavi_use_curl_with (since 1.1). 72 bytes on 64-bit Linux, laid
 * out exactly as written, so a host behind an FFI can write it by hand. Zero
 * or null in a field means "as tavi_use_curl does"; "" in a text field reads
 * as null; negative caps read as 0. Set struct_size to sizeof the record. */
typedef struct tavi_curl_options {
    uint32_t struct_size;           /* at least 72; a larger size is accepted */
    uint32_t flags;                 /* TAVI_CURL_* bits; unknown bits are refused */
    const char* ca_file;            /* PEM bundle of CAs to trust instead of the system's */
    const char* ca_dir;             /* directory of hashed CA files */
    const char* proxy;              /* proxy URL; null: none (unless PROXY_FROM_ENV) */
    const char* no_proxy;           /* comma-separated hosts that bypass the proxy; null:
                                       none (unless PROXY_FROM_ENV) */
    int64_t timeout_cap_ms;         /* caps a request's whole exchange */
    int64_t connect_timeout_cap_ms; /* caps a request's connect phase */
    int64_t low_speed_limit;        /* bytes/s below which a transfer stalls */
    int64_t low_speed_time_ms;      /* how long it may stay below */
} tavi_curl_options;

/* Since 1.1. Installs a configurable libcurl transport that the library owns.
 * Result: 0 (the error text cleared), TAVI_ERR_OOM ("oom: curl transport"),
 * or TAVI_ERR_INVALID_ARG with "curl options required" (o null), "curl
 * options: struct_size N below 72", "curl options: unknown flags 0xX",
 * "ca_file: cannot read 'PATH'" or "ca_dir: cannot read 'PATH'" (checked
 * here, not at the first request). A refused installation changes nothing.
 * Ownership: every text of o is copied, so o may go once this returns; the
 * transport is released when another one is installed (tavi_use_curl,
 * tavi_use_fake, tavi_set_io, tavi_use_curl_with) and at tavi_shutdown.
 * It is the one transport tavi_cancel reaches. */
TAVI_API int tavi_use_curl_with(const tavi_curl_options* o);
/* Since 1.1. Ends the exported call in progress within 50 ms, a name lookup
 * included: it returns TAVI_ERR_TRANSPORT with the text "transport:
 * transport: cancelled", and what was held before stays held.
 * Threads: the one function that may overlap another call. It only stores
 * to a lock-free atomic flag, so any thread and a signal handler may call
 * it. A cancel that arrives while no call runs is forgotten (each fetch
 * starts uncancelled). Only the transport of tavi_use_curl_with watches the
 * flag; other transports run to their end. */
TAVI_API void tavi_cancel(void);
/* Since 1.1. Seconds the last GET's response asked the client to wait, from
 * its first Retry-After field, whatever its status: delta seconds (1 to 10
 * digits and nothing else), or an HTTP-date (IMF-fixdate, RFC 850 or
 * asctime form) counted from the response's Date field when that is a valid
 * HTTP-date, else from the clock; 0 for a date that is not in the future.
 * -1 when there was none, it could not be read (or lies past LONG_MAX), the
 * GET got no response, or no GET was made. Reset with the last HTTP status
 * (each fetch's start, tavi_shutdown). */
TAVI_API long tavi_last_retry_after(void);
/* Since 1.1. *out_age_s = whole seconds since the held entry ("home",
 * "collections", "person", "popular") was stored, expired or not. An
 * "unchanged" homepage answer does not renew it; a clock set back since
 * reads 0. 0 on success (the error text untouched); TAVI_ERR_NOT_FOUND when
 * nothing is held; TAVI_ERR_INVALID_ARG for a null or unknown what or a null
 * out_age_s. On failure *out_age_s (when given) is -1 and the error text
 * says why. */
TAVI_API int tavi_cache_age(const char* what, long long* out_age_s);
/* Since 1.1. 1 (the default): every call runs wholly on the calling thread.
 * 2: a homepage fetch may use one helper thread inside the call, joined
 * before it returns. 0, or TAVI_ERR_INVALID_ARG for any other n (the setting
 * is then unchanged). Survives tavi_shutdown. */
TAVI_API int tavi_set_threads(int n);

#ifdef __cplusplus
}
#endif

#endif /* TAVI_H */

# SPDX-License-Identifier: MIT
"""The library's exported functions as ctypes prototypes.

The table below is the export list itself, one C signature a line, so a test
can hold it against the list the library is checked with; ``bind`` gives each
function its argument and result types.
"""

from __future__ import annotations

import ctypes
from typing import Dict, List, Tuple

from ._curl_options import CurlOptions

SIGNATURES = """
const char* tavi_collection_backdrop(int i)
const char* tavi_collection_cover(int i)
const char* tavi_collection_logo(int i)
const char* tavi_collection_name(int i)
const char* tavi_collection_playlist_imdb(int i, int p, int k)
const char* tavi_collection_playlist_logo(int i, int p)
const char* tavi_collection_playlist_name(int i, int p)
const char* tavi_collection_playlist_origin(int i, int p)
const char* tavi_fake_last_url()
const char* tavi_home_basic_director(int i, int d)
const char* tavi_home_basic_field(int i, const char* field)
const char* tavi_home_basic_genre(int i, int g)
const char* tavi_home_basic_imdb(int i)
const char* tavi_home_basic_picture(int i)
const char* tavi_home_basic_plot(int i)
const char* tavi_home_basic_poster(int i)
const char* tavi_home_basic_rating_source(int i, int r)
const char* tavi_home_basic_tagline(int i)
const char* tavi_home_basic_title(int i)
const char* tavi_home_collection_name(int i)
const char* tavi_home_collection_playlist_imdb(int i, int p, int k)
const char* tavi_home_collection_playlist_name(int i, int p)
const char* tavi_home_continue_duration(int i)
const char* tavi_home_continue_imdb(int i)
const char* tavi_home_continue_size_str(int i)
const char* tavi_home_continue_updated(int i)
const char* tavi_home_extent_id(int i)
const char* tavi_home_extent_value(int i)
const char* tavi_home_json()
const char* tavi_home_level30_filename(int i)
const char* tavi_home_level30_imdb(int i)
const char* tavi_home_list_id(int i)
const char* tavi_home_list_value(int i)
const char* tavi_home_people_knowsfor(int i)
const char* tavi_home_people_name(int i)
const char* tavi_home_people_profileurl(int i)
const char* tavi_home_spotlight_items(int i)
const char* tavi_home_spotlight_logo(int i)
const char* tavi_home_spotlight_title(int i)
const char* tavi_home_user_email()
const char* tavi_home_user_id()
const char* tavi_home_user_membership_expiration(int i)
const char* tavi_home_user_membership_name(int i)
const char* tavi_home_user_profile_name(int i)
const char* tavi_home_user_profile_poster(int i)
const char* tavi_last_error()
const char* tavi_people_biography()
const char* tavi_people_birthday()
const char* tavi_people_deathday()
const char* tavi_people_homepage()
const char* tavi_people_imdbid()
const char* tavi_people_knowncredits()
const char* tavi_people_knownfor_department()
const char* tavi_people_knowsfor()
const char* tavi_people_name()
const char* tavi_people_names_translate(int i)
const char* tavi_people_picture_lang(int i)
const char* tavi_people_picture_url(int i)
const char* tavi_people_placeofbirth()
const char* tavi_people_pop_imdbid(int i)
const char* tavi_people_pop_knowsfor(int i)
const char* tavi_people_pop_name(int i)
const char* tavi_people_pop_profileurl(int i)
const char* tavi_people_profileurl()
const char* tavi_people_related(int i)
const char* tavi_version()
double tavi_home_basic_rating_value(int i, int r)
double tavi_home_continue_value(int i)
int tavi_cache_entries()
int tavi_cache_has(const char* what, const char* key, int* out_has)
int tavi_collection_count()
int tavi_collection_id(int i)
int tavi_collection_is_auto(int i)
int tavi_collection_playlist_imdb_count(int i, int p)
int tavi_collection_playlists_count(int i)
int tavi_fake_corpus(const char* dir)
int tavi_fake_mode(int mode)
int tavi_get_collections(const char* language)
int tavi_get_homepage(const char* userId, int profileId, const char* language, unsigned int opts)
int tavi_get_people_detail(const char* id, const char* language)
int tavi_get_people_popular(int pageIndex, int pageSize, int pageNumbers, const char* language)
int tavi_home_basic_directors_count(int i)
int tavi_home_basic_duration(int i)
int tavi_home_basic_genres_count(int i)
int tavi_home_basic_id(int i)
int tavi_home_basic_is_tv(int i)
int tavi_home_basic_ratings_count(int i)
int tavi_home_basic_year(int i)
int tavi_home_basics_count()
int tavi_home_collection_id(int i)
int tavi_home_collection_playlist_imdb_count(int i, int p)
int tavi_home_collection_playlists_count(int i)
int tavi_home_collections_count()
int tavi_home_continue_episode(int i)
int tavi_home_continue_is_duration(int i)
int tavi_home_continue_season(int i)
int tavi_home_continues_count()
int tavi_home_extent_count()
int tavi_home_has_userinfo()
int tavi_home_level30_count()
int tavi_home_list_count()
int tavi_home_people_id(int i)
int tavi_home_peoples_count()
int tavi_home_spotlight_count()
int tavi_home_spotlight_order(int i)
int tavi_home_user_membership_active(int i)
int tavi_home_user_membership_type(int i)
int tavi_home_user_memberships_count()
int tavi_home_user_profile_deleted(int i)
int tavi_home_user_profile_empty(int i)
int tavi_home_user_profile_enabled(int i)
int tavi_home_user_profile_id(int i)
int tavi_home_user_profiles_count()
int tavi_parse_homepage_json(const char* json, size_t len)
int tavi_people_gender()
int tavi_people_id()
int tavi_people_names_translate_count()
int tavi_people_picture_h(int i)
int tavi_people_picture_w(int i)
int tavi_people_pictures_count()
int tavi_people_pop_count()
int tavi_people_pop_id(int i)
int tavi_people_popularity_permille()
int tavi_people_related_count()
int tavi_set_io(const tarnix_io* io)
int tavi_use_curl()
int tavi_use_fake()
long long int tavi_fake_calls()
long long int tavi_fake_fail_count()
long long int tavi_fake_url_count()
long long int tavi_home_continue_size(int i)
long long int tavi_home_level30_size(int i)
long long int tavi_homepage_hash()
long long int tavi_last_content_hash()
long tavi_last_http_code()
void tavi_cache_clear()
void tavi_cache_invalidate(const char* what, const char* key)
void tavi_cache_set_ttl(int home_s, int person_s, int popular_s, int collections_s)
void tavi_fake_reset()
void tavi_set_homepage_hash(long long int h)
void tavi_set_host(const char* host)
void tavi_shutdown()
int tavi_set_threads(int n)
int tavi_use_curl_with(const tavi_curl_options* o)
void tavi_cancel(void)
long tavi_last_retry_after(void)
int tavi_cache_age(const char* what, long long* out_age_s)
"""

# Functions a 1.1 library must have beside those of 1.0.
SINCE_1_1 = ("tavi_use_curl_with", "tavi_cancel", "tavi_last_retry_after", "tavi_cache_age",
             "tavi_set_threads")

_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "unsigned int": ctypes.c_uint,
    "long": ctypes.c_long,
    "long long": ctypes.c_longlong,
    "long long int": ctypes.c_longlong,
    "double": ctypes.c_double,
    "size_t": ctypes.c_size_t,
    # A string result is copied into bytes by ctypes at once: nothing the
    # library lends out outlives the call that read it.
    "const char*": ctypes.c_char_p,
    "int*": ctypes.POINTER(ctypes.c_int),
    "long long*": ctypes.POINTER(ctypes.c_longlong),
    "const tarnix_io*": ctypes.c_void_p,
    "const tavi_curl_options*": ctypes.POINTER(CurlOptions),
}


def _ctype_name(text: str) -> str:
    """A C type written one way: single spaces, the star against the type."""
    return " ".join(text.replace("*", "* ").split()).replace(" *", "*")


def split(line: str) -> Tuple[str, str, List[Tuple[str, str]]]:
    """One signature of the list as (result type, name, [(type, parameter
    name)]); ValueError when the line is none."""
    head, paren, args = line.strip().partition("(")
    words = head.rsplit(None, 1)
    if not paren or len(words) != 2 or not args.endswith(")"):
        raise ValueError("not a signature: %r" % line)
    result, name = words
    if name.startswith("*"):
        result, name = result + "*", name[1:]
    params = []
    for p in args[:-1].split(","):
        p = p.strip()
        if not p or p == "void":
            continue
        # The parameter's name is the last word, unless the type ends in it
        # (a pointer's star stays with the type).
        kind, _, pname = p.rpartition(" ")
        if pname.startswith("*"):
            kind, pname = kind + "*", pname[1:]
        params.append((_ctype_name(kind), pname))
    return _ctype_name(result), name, params


def parse(signatures: str = SIGNATURES) -> Dict[str, Tuple[object, List[object]]]:
    """Maps each function name to (result type, argument types)."""
    out: Dict[str, Tuple[object, List[object]]] = {}
    for line in signatures.strip().splitlines():
        result, name, params = split(line)
        out[name] = (_TYPES[result], [_TYPES[kind] for kind, _ in params])
    return out


def bind(lib: ctypes.CDLL) -> List[str]:
    """Sets the prototype of every listed function that lib exports; returns
    the names it lacks."""
    missing = []
    for name, (restype, argtypes) in parse().items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            missing.append(name)
            continue
        fn.restype = restype
        fn.argtypes = argtypes
    return missing

// SPDX-License-Identifier: MIT
// The records the homepage and the collections resource both build from
// JSON: a collection and its playlists, every string borrowed from the
// document.
#include <cstdlib>

#include "tavi_internal.h"

namespace {

void release_playlist(tavi_playlist* p) { std::free(p->imdb); }

constexpr tavi_member_name kPlaylist[] = {
    {"Name", "name"}, {"OriginCountry", "originCountry"}, {"Logo", "logo"}, {"IMDbIds", "imDbIds"}};
static_assert(tavi_names_distinct(kPlaylist));

tavi_result fill_playlist(tavi_val o, tavi_playlist* r) {
    auto f = tavi_find(o, kPlaylist);
    r->name = tavi_as_str(f.v[0]);
    r->origin = tavi_as_str(f.v[1]);
    r->logo = tavi_as_str(f.v[2]);
    return tavi_load_strarr(f.v[3], &r->imdb, &r->n_imdb);
}

constexpr tavi_member_name kCollection[] = {
    {"Id", "id"},     {"Name", "name"},     {"Backdrop", "backdrop"},  {"Cover", "cover"},
    {"Logo", "logo"}, {"IsAuto", "isAuto"}, {"Playlists", "playlists"}};
static_assert(tavi_names_distinct(kCollection));

}  // namespace

tavi_result tavi_index_playlists(tavi_val arr, tavi_playlist** out, size_t* n) {
    return tavi_index_objects(arr, out, n, fill_playlist, release_playlist);
}

tavi_result tavi_fill_collection(tavi_val o, tavi_collection* r) {
    auto f = tavi_find(o, kCollection);
    r->id = tavi_as_int(f.v[0]);
    r->name = tavi_as_str(f.v[1]);
    r->backdrop = tavi_as_str(f.v[2]);
    r->cover = tavi_as_str(f.v[3]);
    r->logo = tavi_as_str(f.v[4]);
    r->is_auto = tavi_as_bool(f.v[5]);
    return tavi_index_playlists(f.v[6], &r->playlists, &r->n_playlists);
}

void tavi_release_collection(tavi_collection* c) {
    for (size_t i = 0; i < c->n_playlists; ++i) release_playlist(&c->playlists[i]);
    std::free(c->playlists);
}

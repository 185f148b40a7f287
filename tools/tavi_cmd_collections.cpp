// SPDX-License-Identifier: MIT
// collections: the popular collections with their playlists.
#include <cstdio>

#include "tavi.h"
#include "tavi_commands.h"
#include "tavi_fail.h"
#include "tavi_format.h"
#include "tavi_json_writer.h"
#include "tavi_output.h"
#include "tavi_table_printer.h"
#include "tavi_text.h"
#include "tavi_verbose.h"

namespace tavi_cli {

namespace {

// Fetches the popular collections and shows them as one JSON document or as a heading and table
// for each collection. cmd_collections makes the library call first, and the printers then read
// the result back through the indexed tavi_collection accessors, so they depend on that call
// having returned TAVI_OK. The loaded list is state kept by the library and is not passed around,
// which is why the helpers take just an index: i picks the collection and p a playlist within it.
void json_playlists(Json& j, int i) {
    j.key("playlists").begin_arr();
    for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
        j.begin_obj()
            .kstr("name", tavi_collection_playlist_name(i, p))
            .kstr("origin", tavi_collection_playlist_origin(i, p))
            .kstr("logo", tavi_collection_playlist_logo(i, p));
        // The lambda fixes i and p, so the array writer only has to supply the position k of the
        // id.
        j.key("imdb_ids").str_array(tavi_collection_playlist_imdb_count(i, p), [&](int k) {
            return tavi_collection_playlist_imdb(i, p, k);
        });
        j.end_obj();
    }
    j.end_arr();
}

void json_collections(const Options& o) {
    Json j;
    j.begin_obj().kstr("language", o.display_lang());
    j.key("collections").begin_arr();
    for (int i = 0; i < tavi_collection_count(); ++i) {
        j.begin_obj()
            .knum("id", tavi_collection_id(i))
            .kstr("name", tavi_collection_name(i))
            .kbool("is_auto", tavi_collection_is_auto(i) == 1)
            .kstr("backdrop", tavi_collection_backdrop(i))
            .kstr("cover", tavi_collection_cover(i))
            .kstr("logo", tavi_collection_logo(i));
        json_playlists(j, i);
        j.end_obj();
    }
    j.end_arr().end_obj();
    j.print(stdout);
}

void print_collection(int i) {
    // With id 12, name "Noir" and is_auto 1 the line reads "collection 12  Noir  (auto)"; an
    // is_auto value other than 1 drops the suffix.
    out_printf("collection %d  %s%s\n", tavi_collection_id(i),
               terminal_text(or_dash(tavi_collection_name(i))).c_str(),
               tavi_collection_is_auto(i) == 1 ? "  (auto)" : "");
    Table t({"PLAYLIST", "ORIGIN", "TITLES", "IMDB IDS"});
    for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
        const int k = tavi_collection_playlist_imdb_count(i, p);
        // Absent ids stay in the list as "-", so the cell holds as many entries as TITLES says:
        // three ids with the second absent give "tt1 - tt3".
        const auto ids =
            dashed_texts(k, [&](int x) { return tavi_collection_playlist_imdb(i, p, x); });
        t.add({or_dash(tavi_collection_playlist_name(i, p)),
               or_dash(tavi_collection_playlist_origin(i, p)), std::to_string(k),
               join_or_dash(ids, " ")});
    }
    t.print_or(stdout, "(no playlists)", "  ");
}

}  // namespace

int cmd_collections(const Options& o) {
    const int rc = timed_call([&] { return tavi_get_collections(o.lang_or_null()); });
    // Returning here keeps the printers from running after a failed fetch; fail hands rc back
    // unchanged as the exit status.
    if (rc != TAVI_OK) return fail(rc);
    if (o.json)
        json_collections(o);
    else
        print_blocks(stdout, tavi_collection_count(), "(no collections)", print_collection);
    return TAVI_OK;
}

}  // namespace tavi_cli

// SPDX-License-Identifier: MIT
#include "tavi_homepage_text.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tavi.h"
#include "tavi_format.h"
#include "tavi_output.h"
#include "tavi_table_printer.h"
#include "tavi_text.h"

namespace tavi_cli {

namespace {

// Prints the loaded homepage as tables and fact blocks for a terminal. print_home_section finds
// the section name in kSectionPrinters and runs its printer, while print_home_basics_table gives
// the short title table that ends the summary. The printers read the library's global homepage by
// index, so one must be loaded before they run. Absent texts show as "-", and a table without rows
// prints a placeholder line instead.
std::string genres_of(int i) {
    return join_or_dash(present_texts(tavi_home_basic_genres_count(i),
                                      [i](int k) { return tavi_home_basic_genre(i, k); }),
                        ", ");
}

// Null names are left out, so the list can be shorter than the library's count; "-" appears when
// none remain.
std::string directors_of(int i) {
    return join_or_dash(present_texts(tavi_home_basic_directors_count(i),
                                      [i](int k) { return tavi_home_basic_director(i, k); }),
                        ", ");
}

// The IMDb rating when there is one, else the first source.
std::string rating_of(int i) {
    const int n = tavi_home_basic_ratings_count(i);
    // Past this point at least one rating exists, so the default pick of 0 is a valid index.
    if (n <= 0) return "-";
    int pick = 0;
    for (int r = 0; r < n; ++r) {
        const char* src = tavi_home_basic_rating_source(i, r);
        // The source can be null, which strcasecmp does not accept, so it is tested first. Case is
        // ignored: for the sources "other" and "IMDb" the loop picks index 1, and without a match
        // pick stays 0.
        if (src && strcasecmp(src, "imdb") == 0) {
            pick = r;
            break;
        }
    }
    // Puts the value first with one decimal, so 8 from "imdb" reads "8.0 imdb".
    return fmt_fixed(tavi_home_basic_rating_value(i, pick), 1) + " " +
           or_dash(tavi_home_basic_rating_source(i, pick));
}

// Lists every rating in library order, source first and with the value in its shortest form, so 8
// from "imdb" reads "imdb 8" here.
std::string ratings_of(int i) {
    std::vector<std::string> rs;
    for (int r = 0; r < tavi_home_basic_ratings_count(i); ++r)
        rs.push_back(or_dash(tavi_home_basic_rating_source(i, r)) + " " +
                     fmt_double(tavi_home_basic_rating_value(i, r)));
    return join_or_dash(rs, ", ");
}

// Zero and negative years count as unknown in the text output; the JSON writes the number as it
// is.
std::string year_of(int y) { return y > 0 ? std::to_string(y) : std::string("-"); }

// Prints one title as a block of facts and serves as the callback of print_basics. The id and the
// duration go through to_string, so a value of -1 would show as a number and not as a dash.
void print_basic(int i) {
    Facts f;
    f.add("title", or_dash(tavi_home_basic_title(i)));
    f.add("imdb id", or_dash(tavi_home_basic_imdb(i)));
    f.add("id", std::to_string(tavi_home_basic_id(i)));
    f.add("year", year_of(tavi_home_basic_year(i)));
    f.add("kind", tavi_home_basic_is_tv(i) ? "series" : "film");
    f.add("duration", std::to_string(tavi_home_basic_duration(i)));
    f.add("genres", genres_of(i));
    f.add("directors", directors_of(i));
    f.add("ratings", ratings_of(i));
    f.add("tagline", or_dash(tavi_home_basic_tagline(i)));
    f.add("plot", or_dash(tavi_home_basic_plot(i)));
    f.add("poster", or_dash(tavi_home_basic_poster(i)));
    f.add("picture", or_dash(tavi_home_basic_picture(i)));
    f.print(stdout);
}

void print_basics() {
    print_blocks(stdout, tavi_home_basics_count(), "(no title basics)", print_basic);
}

// The cells of a row follow the order of the headings, so a new column needs a change in both
// places.
void print_continues() {
    Table t({"IMDB ID", "SEASON", "EPISODE", "VALUE", "SIZE", "SIZE TEXT", "DURATION",
             "BY DURATION", "UPDATED"});
    for (int i = 0; i < tavi_home_continues_count(); ++i)
        t.add({or_dash(tavi_home_continue_imdb(i)), std::to_string(tavi_home_continue_season(i)),
               std::to_string(tavi_home_continue_episode(i)),
               fmt_double(tavi_home_continue_value(i)), std::to_string(tavi_home_continue_size(i)),
               or_dash(tavi_home_continue_size_str(i)), or_dash(tavi_home_continue_duration(i)),
               yes_no(tavi_home_continue_is_duration(i)), or_dash(tavi_home_continue_updated(i))});
    t.print_or(stdout, "(no continue entries)");
}

void print_level30() {
    Table t({"IMDB ID", "SIZE", "FILE NAME"});
    for (int i = 0; i < tavi_home_level30_count(); ++i)
        t.add({or_dash(tavi_home_level30_imdb(i)), std::to_string(tavi_home_level30_size(i)),
               or_dash(tavi_home_level30_filename(i))});
    t.print_or(stdout, "(no level-30 entries)");
}

void print_spotlights() {
    Table t({"ORDER", "TITLE", "LOGO", "ITEMS"});
    for (int i = 0; i < tavi_home_spotlight_count(); ++i)
        t.add({std::to_string(tavi_home_spotlight_order(i)), or_dash(tavi_home_spotlight_title(i)),
               or_dash(tavi_home_spotlight_logo(i)), or_dash(tavi_home_spotlight_items(i))});
    t.print_or(stdout, "(no spotlights)");
}

void print_people() {
    Table t({"ID", "NAME", "KNOWN FOR", "PROFILE URL"});
    for (int i = 0; i < tavi_home_peoples_count(); ++i)
        t.add({std::to_string(tavi_home_people_id(i)), or_dash(tavi_home_people_name(i)),
               or_dash(tavi_home_people_knowsfor(i)), or_dash(tavi_home_people_profileurl(i))});
    t.print_or(stdout, "(no people)");
}

void print_collection(int i) {
    // This heading is printed outside the table, so the name is passed through terminal_text here.
    out_printf("collection %d  %s\n", tavi_home_collection_id(i),
               terminal_text(or_dash(tavi_home_collection_name(i))).c_str());
    Table t({"PLAYLIST", "TITLES", "IMDB IDS"});
    for (int p = 0; p < tavi_home_collection_playlists_count(i); ++p) {
        const int k = tavi_home_collection_playlist_imdb_count(i, p);
        // Absent ids stay in the list as "-", so it has as many entries as the TITLES column says:
        // three ids with the second one null read "a - c".
        const auto ids =
            dashed_texts(k, [&](int x) { return tavi_home_collection_playlist_imdb(i, p, x); });
        t.add({or_dash(tavi_home_collection_playlist_name(i, p)), std::to_string(k),
               join_or_dash(ids, " ")});
    }
    t.print_or(stdout, "(no playlists)", "  ");
}

void print_collections() {
    print_blocks(stdout, tavi_home_collections_count(), "(no collections)", print_collection);
}

// The list and the extent are both id/value pairs.
void print_id_values(int n, const char* (*id)(int), const char* (*value)(int)) {
    Table t({"ID", "VALUE"});
    for (int i = 0; i < n; ++i) t.add({or_dash(id(i)), or_dash(value(i))});
    t.print_or(stdout, "(no entries)");
}

// Takes no arguments, as the function pointers in kSectionPrinters require, and passes the list
// accessors on.
void print_list() {
    print_id_values(tavi_home_list_count(), tavi_home_list_id, tavi_home_list_value);
}

void print_extent() {
    print_id_values(tavi_home_extent_count(), tavi_home_extent_id, tavi_home_extent_value);
}

// Runs under a heading that print_user has already printed, which is why the placeholder can be a
// bare "(none)" and the table is indented.
void print_memberships() {
    Table m({"TYPE", "NAME", "ACTIVE", "EXPIRATION"});
    for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
        m.add({std::to_string(tavi_home_user_membership_type(i)),
               or_dash(tavi_home_user_membership_name(i)),
               yes_no(tavi_home_user_membership_active(i)),
               or_dash(tavi_home_user_membership_expiration(i))});
    m.print_or(stdout, "(none)", "  ");
}

// Deleted and disabled profiles are listed like the others, with their state shown in the flag
// columns.
void print_profiles() {
    Table p({"ID", "NAME", "ENABLED", "EMPTY", "DELETED", "POSTER"});
    for (int i = 0; i < tavi_home_user_profiles_count(); ++i)
        p.add({std::to_string(tavi_home_user_profile_id(i)),
               or_dash(tavi_home_user_profile_name(i)), yes_no(tavi_home_user_profile_enabled(i)),
               yes_no(tavi_home_user_profile_empty(i)), yes_no(tavi_home_user_profile_deleted(i)),
               or_dash(tavi_home_user_profile_poster(i))});
    p.print_or(stdout, "(none)", "  ");
}

void print_user() {
    // Without user info there is nothing to list, so the headings for memberships and profiles are
    // skipped as well.
    if (!tavi_home_has_userinfo()) {
        out_printf("(no user info: an anonymous homepage)\n");
        return;
    }
    Facts f;
    f.add("user id", or_dash(tavi_home_user_id()));
    f.add("email", or_dash(tavi_home_user_email()));
    f.print(stdout);
    out_printf("\nmemberships\n");
    print_memberships();
    out_printf("\nprofiles\n");
    print_profiles();
}

// Pairs a section name with a printer that takes no arguments and fetches its own rows from the
// library.
struct SectionPrinter {
    std::string_view name;
    void (*print)();
};

// Unlike the JSON table, this one includes "user", because in text a section's printer controls
// its whole output and need not fit inside an array.
constexpr SectionPrinter kSectionPrinters[] = {
    {"basics", print_basics},   {"continues", print_continues},
    {"level30", print_level30}, {"spotlights", print_spotlights},
    {"people", print_people},   {"collections", print_collections},
    {"list", print_list},       {"extent", print_extent},
    {"user", print_user},
};

}  // namespace

// A name that matches no entry prints nothing and reports no error, so a new section needs an
// entry in the table to become visible.
void print_home_section(std::string_view name) {
    for (const auto& s : kSectionPrinters)
        if (s.name == name) s.print();
}

// Keeps to one row a title by showing a single rating through rating_of, where print_basic lists
// them all through ratings_of.
void print_home_basics_table() {
    Table t({"TITLE", "YEAR", "GENRES", "RATING"});
    for (int i = 0; i < tavi_home_basics_count(); ++i)
        t.add({or_dash(tavi_home_basic_title(i)), year_of(tavi_home_basic_year(i)), genres_of(i),
               rating_of(i)});
    t.print_or(stdout, "(no title basics)");
}

}  // namespace tavi_cli

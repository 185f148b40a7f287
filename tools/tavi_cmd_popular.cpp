// SPDX-License-Identifier: MIT
// popular: one page of popular people.
#include <cstdio>

#include "tavi.h"
#include "tavi_commands.h"
#include "tavi_fail.h"
#include "tavi_format.h"
#include "tavi_json_writer.h"
#include "tavi_output.h"
#include "tavi_table_printer.h"
#include "tavi_verbose.h"

namespace tavi_cli {

namespace {

// Requests one page of popular people and prints it as a JSON document or a table. cmd_popular
// passes the paging options to the library, and one of the two printers runs only after TAVI_OK.
// They read the people by index from the list the library holds, while the page number they show
// comes from the options.
void json_popular(const Options& o) {
    Json j;
    // Both numbers repeat what was requested; neither is read from the loaded list.
    j.begin_obj().knum("page", o.page).knum("pages", o.pages);
    j.key("people").begin_arr();
    for (int i = 0; i < tavi_people_pop_count(); ++i)
        j.begin_obj()
            .knum("id", tavi_people_pop_id(i))
            .kstr("name", tavi_people_pop_name(i))
            .kstr("imdb_id", tavi_people_pop_imdbid(i))
            .kstr("knows_for", tavi_people_pop_knowsfor(i))
            .kstr("profile_url", tavi_people_pop_profileurl(i))
            .end_obj();
    j.end_arr().end_obj();
    j.print(stdout);
}

void print_popular(const Options& o) {
    const int n = tavi_people_pop_count();
    // Only a count of 1 takes the singular: "1 person", but "0 people" and "20 people".
    out_printf("popular people, page %d (%d %s)\n\n", o.page, n, n == 1 ? "person" : "people");
    Table t({"ID", "NAME", "IMDB ID", "KNOWN FOR"});
    // A person without an id or a text still gets a row, with "-" in that cell, so the rows match
    // the count in the heading.
    for (int i = 0; i < n; ++i)
        t.add({int_or_dash(tavi_people_pop_id(i)), or_dash(tavi_people_pop_name(i)),
               or_dash(tavi_people_pop_imdbid(i)), or_dash(tavi_people_pop_knowsfor(i))});
    t.print_or(stdout, "(nobody on this page)");
}

}  // namespace

int cmd_popular(const Options& o) {
    // The server sizes its pages itself; the size argument is only checked.
    const int rc =
        timed_call([&] { return tavi_get_people_popular(o.page, 0, o.pages, o.lang_or_null()); });
    if (rc != TAVI_OK) return fail(rc);
    o.json ? json_popular(o) : print_popular(o);
    return TAVI_OK;
}

}  // namespace tavi_cli

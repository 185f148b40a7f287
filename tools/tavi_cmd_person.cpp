// SPDX-License-Identifier: MIT
// person: one person's details, by IMDb id or numeric TMDb id.
#include <cstdio>
#include <string>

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

// The library reports popularity in thousandths, -1 when there is none.
constexpr int kNoPopularity = -1;

// Returns nullptr for a code outside 0 to 3, which lets gender_text show the bare number instead
// of inventing a name for it.
const char* gender_name(int g) {
    switch (g) {
        case 0:
            return "not set";
        case 1:
            return "female";
        case 2:
            return "male";
        case 3:
            return "non-binary";
        default:
            return nullptr;
    }
}

// Writes a "pictures" member into the object json_person has open, so it must be called between
// that object's begin and end. With no pictures the member is still there, as an empty array.
void json_pictures(Json& j) {
    j.key("pictures").begin_arr();
    for (int i = 0; i < tavi_people_pictures_count(); ++i)
        j.begin_obj()
            .kstr("url", tavi_people_picture_url(i))
            .kstr("language", tavi_people_picture_lang(i))
            .knum("width", tavi_people_picture_w(i))
            .knum("height", tavi_people_picture_h(i))
            .end_obj();
    j.end_arr();
}

// Builds the whole document from the person the library holds after cmd_person's request. Json
// appends each member as it is called, so the order of the calls is the order of the keys in the
// output.
void json_person() {
    Json j;
    j.begin_obj()
        .knum("id", tavi_people_id())
        .kstr("imdb_id", tavi_people_imdbid())
        .kstr("name", tavi_people_name())
        .kstr("knows_for", tavi_people_knowsfor())
        .kstr("known_for_department", tavi_people_knownfor_department())
        .kstr("known_credits", tavi_people_knowncredits())
        .kstr("birthday", tavi_people_birthday())
        .kstr("deathday", tavi_people_deathday())
        .kstr("place_of_birth", tavi_people_placeofbirth())
        .knum("gender", tavi_people_gender());
    const int pop = tavi_people_popularity_permille();
    j.key("popularity");
    // The sentinel has to be caught before the division, or a person without a popularity would be
    // shown as -0.001. A reported 12345 becomes 12.345.
    pop == kNoPopularity ? (void)j.null() : (void)j.real(pop / 1000.0);
    j.kstr("homepage", tavi_people_homepage())
        .kstr("profile_url", tavi_people_profileurl())
        .kstr("biography", tavi_people_biography());
    j.key("names_translate")
        .str_array(tavi_people_names_translate_count(), tavi_people_names_translate);
    json_pictures(j);
    j.key("related_imdb_ids").str_array(tavi_people_related_count(), tavi_people_related);
    j.end_obj();
    j.print(stdout);
}

// Shows the code together with its name where there is one: 2 gives "2 (male)" and 7 gives just
// "7".
std::string gender_text() {
    const int g = tavi_people_gender();
    // -1 stands for no value here; without this test it would fall through to the lookup and be
    // printed as "-1".
    if (g == -1) return "-";
    const char* gn = gender_name(g);
    return std::to_string(g) + (gn ? std::string(" (") + gn + ")" : "");
}

// Collects the single-valued details and the two lists as label and value rows, printed together
// at the end. Absent values become "-" and keep their row, so the same labels appear for every
// person.
void print_facts() {
    Facts f;
    f.add("name", or_dash(tavi_people_name()));
    f.add("id", int_or_dash(tavi_people_id()));
    f.add("imdb id", or_dash(tavi_people_imdbid()));
    f.add("known for", or_dash(tavi_people_knowsfor()));
    f.add("department", or_dash(tavi_people_knownfor_department()));
    f.add("born", or_dash(tavi_people_birthday()));
    f.add("died", or_dash(tavi_people_deathday()));
    f.add("place of birth", or_dash(tavi_people_placeofbirth()));
    f.add("gender", gender_text());
    const int pop = tavi_people_popularity_permille();
    // Three decimals match the thousandths the library reports, so no digit is lost: 12345 is
    // shown as 12.345.
    f.add("popularity", pop == kNoPopularity ? "-" : fmt_fixed(pop / 1000.0, 3));
    f.add("homepage", or_dash(tavi_people_homepage()));
    f.add("profile url", or_dash(tavi_people_profileurl()));
    f.add("known credits", or_dash(tavi_people_knowncredits()));
    // present_texts drops absent names instead of marking each with a dash; a single "-" appears
    // only when no name is left.
    f.add("also known as", join_or_dash(present_texts(tavi_people_names_translate_count(),
                                                      tavi_people_names_translate),
                                        ", "));
    f.add("related",
          join_or_dash(present_texts(tavi_people_related_count(), tavi_people_related), " "));
    f.print(stdout);
}

void print_pictures() {
    const int n = tavi_people_pictures_count();
    // Leaves before the heading is printed, so a person without pictures gets no empty "pictures"
    // block.
    if (n <= 0) return;
    out_printf("\npictures\n");
    Table t({"SIZE", "LANGUAGE", "URL"});
    for (int i = 0; i < n; ++i)
        t.add({std::to_string(tavi_people_picture_w(i)) + "x" +
                   std::to_string(tavi_people_picture_h(i)),
               or_dash(tavi_people_picture_lang(i)), or_dash(tavi_people_picture_url(i))});
    t.print(stdout, "  ");
}

// The facts come first and open the output; the pictures and biography blocks each start with a
// blank line of their own and are left out when there is nothing to show.
void print_person() {
    print_facts();
    print_pictures();
    // Both tests matter: the pointer is null when there is no biography, and an empty text would
    // leave the heading standing alone.
    if (const char* bio = tavi_people_biography(); bio && *bio)
        out_printf("\nbiography\n%s", wrap(bio, 76, "  ").c_str());
}

}  // namespace

int cmd_person(const Options& o) {
    // The id is passed on as text, so IMDb and numeric ids take the same path. o.positional must
    // already hold it when the command is called.
    const int rc = timed_call(
        [&] { return tavi_get_people_detail(o.positional[0].c_str(), o.lang_or_null()); });
    if (rc != TAVI_OK) return fail(rc);
    o.json ? json_person() : print_person();
    return TAVI_OK;
}

}  // namespace tavi_cli

// SPDX-License-Identifier: MIT
// homepage: a user's homepage (anonymous without --user), as a summary or
// one section in full.
#include <cstdio>
#include <string>
#include <vector>

#include "tavi.h"
#include "tavi_commands.h"
#include "tavi_fail.h"
#include "tavi_format.h"
#include "tavi_homepage_json.h"
#include "tavi_homepage_text.h"
#include "tavi_json_writer.h"
#include "tavi_output.h"
#include "tavi_table_printer.h"
#include "tavi_verbose.h"

namespace tavi_cli {

namespace {

// Loads one homepage into the library and shows it in one of four forms: a notice that nothing
// changed, a JSON document, a single section, or a summary ending in the basics table.
// cmd_homepage hands over a known hash before the request, and the status it gets back, then the
// options, pick the form. The printers receive no homepage object: they read the library's loaded
// state, so they rely on the request having come first. Both the JSON document and the summary
// walk the list from section_counts, which keeps their section names and order the same.
struct SectionCount {
    const char* name;
    int n;
};

// The array sections, in the order the output shows them.
std::vector<SectionCount> section_counts() {
    // These names are also the JSON count keys, the values --section is compared with and the
    // argument of json_home_section, so renaming one here changes all three uses. "user" is not in
    // the list because it is not an array; json_homepage handles it separately.
    return {{"basics", tavi_home_basics_count()},   {"continues", tavi_home_continues_count()},
            {"level30", tavi_home_level30_count()}, {"spotlights", tavi_home_spotlight_count()},
            {"people", tavi_home_peoples_count()},  {"collections", tavi_home_collections_count()},
            {"list", tavi_home_list_count()},       {"extent", tavi_home_extent_count()}};
}

// What was asked for, as the library reads it: no user means the anonymous
// homepage, whose profile is always 0.
void json_request(Json& j, const Options& o) {
    const bool anonymous = o.user.empty();
    j.key("request")
        .begin_obj()
        .kstr("user", anonymous ? nullptr : o.user.c_str())
        .knum("profile", anonymous ? 0 : o.profile)
        .kstr("language", o.display_lang())
        .end_obj();
}

// The server's answer that the homepage announced by --hash (or, offline,
// the one-byte body) is still current.
void show_unchanged(const Options& o) {
    if (o.json) {
        Json j;
        j.begin_obj().kbool("unchanged", true);
        json_request(j, o);
        j.knum("content_hash", tavi_last_content_hash());
        j.key("hash");
        // The key is already written, so both arms must write a value: with neither, "hash": would
        // run straight into the closing brace.
        o.hash ? (void)j.num(*o.hash) : (void)j.null();
        j.end_obj();
        j.print(stdout);
    } else if (o.hash) {
        out_printf("homepage unchanged: hash %lld is still current\n", *o.hash);
    } else {
        out_printf("homepage unchanged: the server answered the one-byte body\n");
    }
}

void json_homepage(const Options& o) {
    Json j;
    j.begin_obj().kbool("unchanged", false);
    json_request(j, o);
    j.knum("hash", tavi_homepage_hash()).knum("content_hash", tavi_last_content_hash());
    j.key("counts").begin_obj();
    for (const auto& c : section_counts()) j.knum(c.name, c.n);
    // Memberships and profiles belong to the user info and are not sections of their own, so their
    // counts are added outside the loop.
    j.knum("memberships", tavi_home_user_memberships_count());
    j.knum("profiles", tavi_home_user_profiles_count());
    j.end_obj();
    // Without --section the user and then every array section are written. With --section people
    // only that section follows, while the counts above still cover the whole homepage.
    if (!o.section || *o.section == "user") json_home_user(j);
    for (const auto& c : section_counts())
        if (!o.section || *o.section == c.name) json_home_section(j, c.name);
    j.end_obj();
    j.print(stdout);
}

// The homepage's own hash, and the server's when it announced another.
std::string hash_text() {
    std::string hash = std::to_string(tavi_homepage_hash());
    const long long server = tavi_last_content_hash();
    // A negative server value, or one equal to the homepage's own hash, adds nothing. With 100
    // here and 250 from the server the text is "100 (server ContentHash 250)".
    if (server >= 0 && server != tavi_homepage_hash())
        hash += " (server ContentHash " + std::to_string(server) + ")";
    return hash;
}

void add_user_facts(Facts& f) {
    // Without user info a single row says so, and the memberships and profiles rows are left out
    // altogether.
    if (!tavi_home_has_userinfo()) {
        f.add("user", "no user info");
        return;
    }
    std::string u = or_dash(tavi_home_user_id());
    if (const char* e = tavi_home_user_email()) u += " <" + std::string(e) + ">";
    f.add("user", u);
    std::vector<std::string> ms;
    // Each name carries its own state, and an absent name still takes its place: "Gold (active), -
    // (inactive)".
    for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
        ms.push_back(or_dash(tavi_home_user_membership_name(i)) +
                     (tavi_home_user_membership_active(i) ? " (active)" : " (inactive)"));
    f.add("memberships", join_or_dash(ms, ", "));
    f.add("profiles",
          join_or_dash(dashed_texts(tavi_home_user_profiles_count(), tavi_home_user_profile_name),
                       ", "));
}

void print_summary(const Options& o) {
    Facts f;
    f.add("homepage", o.user.empty() ? std::string("anonymous")
                                     : "user " + o.user + ", profile " + std::to_string(o.profile));
    f.add("hash", hash_text());
    add_user_facts(f);
    std::vector<std::string> counts;
    // Sections with no rows are listed too, as in "basics 20, continues 0".
    for (const auto& c : section_counts())
        counts.push_back(std::string(c.name) + " " + std::to_string(c.n));
    f.add("sections", join(counts, ", "));
    f.print(stdout);
    out_printf("\n");
    print_home_basics_table();
}

}  // namespace

int cmd_homepage(const Options& o) {
    // Must come before the request: the hash is library state, not an argument of
    // tavi_get_homepage.
    if (o.hash) tavi_set_homepage_hash(*o.hash);
    const int rc = timed_call([&] {
        return tavi_get_homepage(o.user.c_str(), o.profile, o.lang_or_null(),
                                 o.update ? unsigned{TAVI_HOME_UPDATE} : 0u);
    });
    // Tested ahead of the general check below, which would otherwise report this status as a
    // failure. It is still returned as it is, so the exit status tells an unchanged homepage from
    // a freshly loaded one.
    if (rc == TAVI_UNCHANGED) {
        show_unchanged(o);
        return rc;
    }
    if (rc != TAVI_OK) return fail(rc);
    // JSON is tested first, so --json together with --section ends up in json_homepage, which
    // applies the section filter itself.
    if (o.json)
        json_homepage(o);
    else if (o.section)
        print_home_section(*o.section);
    else
        print_summary(o);
    return TAVI_OK;
}

}  // namespace tavi_cli

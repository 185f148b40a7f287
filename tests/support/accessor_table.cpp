// SPDX-License-Identifier: MIT
#include "accessor_table.h"

#include <climits>
#include <initializer_list>
#include <map>

#include "tavi.h"

namespace tavi_test {

// Appended piece by piece for the same -Wrestrict reason as call() below.
std::string show(const char* s) {
    // The quotes are added to real strings only, so a null pointer, the text "null" and an empty
    // string all show differently.
    if (!s) return "null";
    std::string out(1, '"');
    out.append(s).push_back('"');
    return out;
}
std::string show(int v) { return std::to_string(v); }
// The suffix keeps a 64-bit 0 ("0LL") apart from an int 0 ("0") in the texts that visitors compare
// and print.
std::string show(long long v) { return std::to_string(v) + "LL"; }
// std::to_string prints six decimals, so a default of 0.0 reads "0.000000" and a value must print
// the same text to equal it.
std::string show(double v) { return std::to_string(v); }

namespace {

// With n at 0 or below no index is in range, so an empty or negative count makes every read under
// it an out-of-range one.
bool inr(int i, int n) { return i >= 0 && i < n; }

// The valid indexes plus the values around them: n = 2 gives INT_MIN, -2, -1, 0, 1, 2, 3, INT_MAX.
// Even n = 0 gives six indexes, so accessors inside a loop over edges are called when nothing is
// held.
std::vector<int> edges(int n) {
    if (n < 0) n = 0;
    std::vector<int> v = {INT_MIN, -2, -1};
    for (int i = 0; i < n; ++i) v.push_back(i);
    v.push_back(n);
    // The two tests keep n + 1 from overflowing and INT_MAX from appearing twice: for n = INT_MAX
    // - 1, n + 1 is already INT_MAX.
    if (n < INT_MAX) v.push_back(n + 1);
    if (n < INT_MAX - 1) v.push_back(INT_MAX);
    return v;
}

// Builds the text of the call for messages, such as tavi_home_basic_field(0, "plot"). A null field
// is a case of its own and is printed as null, so has_field, not the pointer, says whether there
// is a field argument.
std::string call(const char* name, std::initializer_list<int> idx, const char* field = nullptr,
                 bool has_field = false) {
    std::string s = name;
    s += '(';
    const char* sep = "";
    for (int i : idx) {
        s += sep;
        s += std::to_string(i);
        sep = ", ";
    }
    // Appended piece by piece: GCC 12 at -O3 takes "a + b" of temporaries here
    // for an overlapping copy (-Wrestrict), which -Werror makes fatal.
    if (has_field) {
        s += sep;
        s += show(field);
    }
    s += ')';
    return s;
}

// Turns each accessor result into one AccessorRead and hands it to the visitor. It only refers to
// the visitor, which must outlive it. The braces fill AccessorRead by position, so their order has
// to follow the struct's declaration.
struct Walk {
    const AccessorVisitor& visit;

    // The pointer is passed on as the accessor returned it, next to its shown text, so a visitor
    // can read the string itself. The default is null, and a string has no value range to break,
    // hence the fixed true at the end.
    void s(const char* name, const char* v, bool in, std::initializer_list<int> idx) {
        visit({name, call(name, idx), in, true, v, show(v), "null", true});
    }
    // Value and default share one type, so both go through the same show overload; a long long
    // accessor needs 0LL as its default or the call does not compile. The string pointer is null
    // here, so visitors that read strings pass over numbers.
    template <typename T>
    void n(const char* name, T v, T dflt, bool in, std::initializer_list<int> idx, bool ok = true) {
        visit({name, call(name, idx), in, false, nullptr, show(v), show(dflt), ok});
    }
    // A count: default 0, never negative.
    int count(const char* name, int c, bool in, std::initializer_list<int> idx) {
        // A negative count is reported as a bad value but returned as it is; edges and inr both
        // treat it as empty, so the walk goes on.
        n(name, c, 0, in, idx, c >= 0);
        return c;
    }
};

bool is_flag(int v) { return v == 0 || v == 1; }

// tavi_home_basic_field's names, in several spellings, and names it must not
// know (a number field, the empty name).
constexpr const char* kFields[] = {"imdbid",    "Title",      "TAGLINE", "plot",
                                   "PosterUrl", "pictureurl", "TITLE",   "tagline",
                                   "posterurl", "year",       ""};
// The first nine entries of kFields are the known names, and the position alone decides what is
// expected. A new known name must go before "year" and raise this number, or its string would be
// reported as out of range.
constexpr int kKnownFields = 9;

// Each list follows one pattern: read the count once, walk its edges, and mark an index as in
// range against that same count. Accessors without an index are marked in range throughout, so a
// null or a default from them is an accepted value.
void read_home(Walk& w) {
    w.s("tavi_home_json", tavi_home_json(), true, {});
    w.n("tavi_homepage_hash", tavi_homepage_hash(), 0LL, true, {});

    const int nl = w.count("tavi_home_list_count", tavi_home_list_count(), true, {});
    for (int i : edges(nl)) {
        w.s("tavi_home_list_id", tavi_home_list_id(i), inr(i, nl), {i});
        w.s("tavi_home_list_value", tavi_home_list_value(i), inr(i, nl), {i});
    }
    const int nc = w.count("tavi_home_continues_count", tavi_home_continues_count(), true, {});
    for (int i : edges(nc)) {
        const bool in = inr(i, nc);
        w.s("tavi_home_continue_imdb", tavi_home_continue_imdb(i), in, {i});
        w.n("tavi_home_continue_season", tavi_home_continue_season(i), 0, in, {i});
        w.n("tavi_home_continue_episode", tavi_home_continue_episode(i), 0, in, {i});
        w.n("tavi_home_continue_value", tavi_home_continue_value(i), 0.0, in, {i});
        w.n("tavi_home_continue_size", tavi_home_continue_size(i), 0LL, in, {i});
        w.s("tavi_home_continue_duration", tavi_home_continue_duration(i), in, {i});
        w.s("tavi_home_continue_size_str", tavi_home_continue_size_str(i), in, {i});
        w.n("tavi_home_continue_is_duration", tavi_home_continue_is_duration(i), 0, in, {i});
        w.s("tavi_home_continue_updated", tavi_home_continue_updated(i), in, {i});
    }
    const int n30 = w.count("tavi_home_level30_count", tavi_home_level30_count(), true, {});
    for (int i : edges(n30)) {
        const bool in = inr(i, n30);
        w.s("tavi_home_level30_imdb", tavi_home_level30_imdb(i), in, {i});
        w.n("tavi_home_level30_size", tavi_home_level30_size(i), 0LL, in, {i});
        w.s("tavi_home_level30_filename", tavi_home_level30_filename(i), in, {i});
    }
    const int ns = w.count("tavi_home_spotlight_count", tavi_home_spotlight_count(), true, {});
    for (int i : edges(ns)) {
        const bool in = inr(i, ns);
        w.s("tavi_home_spotlight_logo", tavi_home_spotlight_logo(i), in, {i});
        w.s("tavi_home_spotlight_items", tavi_home_spotlight_items(i), in, {i});
        w.s("tavi_home_spotlight_title", tavi_home_spotlight_title(i), in, {i});
        w.n("tavi_home_spotlight_order", tavi_home_spotlight_order(i), 0, in, {i});
    }
    const int ne = w.count("tavi_home_extent_count", tavi_home_extent_count(), true, {});
    for (int i : edges(ne)) {
        w.s("tavi_home_extent_id", tavi_home_extent_id(i), inr(i, ne), {i});
        w.s("tavi_home_extent_value", tavi_home_extent_value(i), inr(i, ne), {i});
    }
    const int nb = w.count("tavi_home_basics_count", tavi_home_basics_count(), true, {});
    for (int i : edges(nb)) {
        const bool in = inr(i, nb);
        w.s("tavi_home_basic_imdb", tavi_home_basic_imdb(i), in, {i});
        w.s("tavi_home_basic_title", tavi_home_basic_title(i), in, {i});
        w.n("tavi_home_basic_id", tavi_home_basic_id(i), 0, in, {i});
        w.n("tavi_home_basic_year", tavi_home_basic_year(i), 0, in, {i});
        w.n("tavi_home_basic_duration", tavi_home_basic_duration(i), 0, in, {i});
        w.n("tavi_home_basic_is_tv", tavi_home_basic_is_tv(i), 0, in, {i});
        w.s("tavi_home_basic_tagline", tavi_home_basic_tagline(i), in, {i});
        w.s("tavi_home_basic_plot", tavi_home_basic_plot(i), in, {i});
        w.s("tavi_home_basic_poster", tavi_home_basic_poster(i), in, {i});
        w.s("tavi_home_basic_picture", tavi_home_basic_picture(i), in, {i});
        // Positions 0 to 8 may return a string for a valid i. Position 9 ("year"), 10 (the empty
        // name) and 11 (past the table) must return null for any i.
        for (int f = 0; f <= static_cast<int>(std::size(kFields)); ++f) {
            // The last round asks for a null name.
            const char* field = f < static_cast<int>(std::size(kFields)) ? kFields[f] : nullptr;
            const char* v = tavi_home_basic_field(i, field);
            w.visit({"tavi_home_basic_field", call("tavi_home_basic_field", {i}, field, true),
                     in && f < kKnownFields, true, v, show(v), "null", true});
        }
        // The inner count is asked for with a bad i too and must then be 0. edges(0) still yields
        // indexes, so the inner accessor is also tried with both indexes wrong.
        const int ng =
            w.count("tavi_home_basic_genres_count", tavi_home_basic_genres_count(i), in, {i});
        for (int g : edges(ng))
            w.s("tavi_home_basic_genre", tavi_home_basic_genre(i, g), in && inr(g, ng), {i, g});
        const int nd =
            w.count("tavi_home_basic_directors_count", tavi_home_basic_directors_count(i), in, {i});
        // Both indexes must be valid for the read to count as in range; a valid d under a bad i
        // must still give the default.
        for (int d : edges(nd))
            w.s("tavi_home_basic_director", tavi_home_basic_director(i, d), in && inr(d, nd),
                {i, d});
        const int nr =
            w.count("tavi_home_basic_ratings_count", tavi_home_basic_ratings_count(i), in, {i});
        for (int r : edges(nr)) {
            const bool rin = in && inr(r, nr);
            w.s("tavi_home_basic_rating_source", tavi_home_basic_rating_source(i, r), rin, {i, r});
            w.n("tavi_home_basic_rating_value", tavi_home_basic_rating_value(i, r), 0.0, rin,
                {i, r});
        }
    }
    // Read once into a variable so that the value shown and the value tested by is_flag are the
    // same one.
    const int has = tavi_home_has_userinfo();
    w.n("tavi_home_has_userinfo", has, 0, true, {}, is_flag(has));
    w.s("tavi_home_user_id", tavi_home_user_id(), true, {});
    w.s("tavi_home_user_email", tavi_home_user_email(), true, {});
    // Memberships and profiles are walked whatever has says, so their accessors are also called
    // when there is no user info.
    const int nm =
        w.count("tavi_home_user_memberships_count", tavi_home_user_memberships_count(), true, {});
    for (int i : edges(nm)) {
        const bool in = inr(i, nm);
        w.n("tavi_home_user_membership_type", tavi_home_user_membership_type(i), 0, in, {i});
        w.s("tavi_home_user_membership_name", tavi_home_user_membership_name(i), in, {i});
        w.n("tavi_home_user_membership_active", tavi_home_user_membership_active(i), 0, in, {i});
        w.s("tavi_home_user_membership_expiration", tavi_home_user_membership_expiration(i), in,
            {i});
    }
    const int np =
        w.count("tavi_home_user_profiles_count", tavi_home_user_profiles_count(), true, {});
    for (int i : edges(np)) {
        const bool in = inr(i, np);
        w.n("tavi_home_user_profile_id", tavi_home_user_profile_id(i), 0, in, {i});
        w.s("tavi_home_user_profile_name", tavi_home_user_profile_name(i), in, {i});
        w.s("tavi_home_user_profile_poster", tavi_home_user_profile_poster(i), in, {i});
        w.n("tavi_home_user_profile_deleted", tavi_home_user_profile_deleted(i), 0, in, {i});
        w.n("tavi_home_user_profile_enabled", tavi_home_user_profile_enabled(i), 0, in, {i});
        w.n("tavi_home_user_profile_empty", tavi_home_user_profile_empty(i), 0, in, {i});
    }
    const int npe = w.count("tavi_home_peoples_count", tavi_home_peoples_count(), true, {});
    for (int i : edges(npe)) {
        const bool in = inr(i, npe);
        w.n("tavi_home_people_id", tavi_home_people_id(i), 0, in, {i});
        w.s("tavi_home_people_name", tavi_home_people_name(i), in, {i});
        w.s("tavi_home_people_knowsfor", tavi_home_people_knowsfor(i), in, {i});
        w.s("tavi_home_people_profileurl", tavi_home_people_profileurl(i), in, {i});
    }
    const int nco = w.count("tavi_home_collections_count", tavi_home_collections_count(), true, {});
    for (int i : edges(nco)) {
        const bool in = inr(i, nco);
        // The default here is -1, while tavi_home_basic_id and tavi_home_people_id fall back to 0.
        // The third argument has to follow each accessor's own default, because the fuzz sweep
        // faults on any other value out of range.
        w.n("tavi_home_collection_id", tavi_home_collection_id(i), -1, in, {i});
        w.s("tavi_home_collection_name", tavi_home_collection_name(i), in, {i});
        const int npl = w.count("tavi_home_collection_playlists_count",
                                tavi_home_collection_playlists_count(i), in, {i});
        for (int p : edges(npl)) {
            // Carries the validity of both outer indexes down, so the innermost read is in range
            // only when i, p and k all are. For a bad i whose counts are 0 as they must be, six
            // values of p times six of k still make 36 calls to the innermost accessor.
            const bool pin = in && inr(p, npl);
            w.s("tavi_home_collection_playlist_name", tavi_home_collection_playlist_name(i, p), pin,
                {i, p});
            const int nk = w.count("tavi_home_collection_playlist_imdb_count",
                                   tavi_home_collection_playlist_imdb_count(i, p), pin, {i, p});
            for (int k : edges(nk))
                w.s("tavi_home_collection_playlist_imdb",
                    tavi_home_collection_playlist_imdb(i, p, k), pin && inr(k, nk), {i, p, k});
        }
    }
}

// The same three-level walk as the home collections, over the separate collections resource; the
// two sets of accessors have their own counts, which are not compared here.
void read_collections(Walk& w) {
    const int n = w.count("tavi_collection_count", tavi_collection_count(), true, {});
    for (int i : edges(n)) {
        const bool in = inr(i, n);
        w.n("tavi_collection_id", tavi_collection_id(i), -1, in, {i});
        w.s("tavi_collection_name", tavi_collection_name(i), in, {i});
        w.s("tavi_collection_backdrop", tavi_collection_backdrop(i), in, {i});
        w.s("tavi_collection_cover", tavi_collection_cover(i), in, {i});
        w.s("tavi_collection_logo", tavi_collection_logo(i), in, {i});
        const int is_auto = tavi_collection_is_auto(i);
        // Out of range the default is -1, which is no flag, so the 0-or-1 rule is applied to valid
        // indexes only. A wrong value at a bad index shows up as a difference from the default
        // instead.
        w.n("tavi_collection_is_auto", is_auto, -1, in, {i}, !in || is_flag(is_auto));
        const int np =
            w.count("tavi_collection_playlists_count", tavi_collection_playlists_count(i), in, {i});
        for (int p : edges(np)) {
            const bool pin = in && inr(p, np);
            w.s("tavi_collection_playlist_name", tavi_collection_playlist_name(i, p), pin, {i, p});
            w.s("tavi_collection_playlist_origin", tavi_collection_playlist_origin(i, p), pin,
                {i, p});
            w.s("tavi_collection_playlist_logo", tavi_collection_playlist_logo(i, p), pin, {i, p});
            const int nk = w.count("tavi_collection_playlist_imdb_count",
                                   tavi_collection_playlist_imdb_count(i, p), pin, {i, p});
            for (int k : edges(nk))
                w.s("tavi_collection_playlist_imdb", tavi_collection_playlist_imdb(i, p, k),
                    pin && inr(k, nk), {i, p, k});
        }
    }
}

// There is one person and so no outer index: the scalar reads are all marked in range, and -1 or
// null, as when nothing is held, is accepted. Only the three lists below have out-of-range cases.
void read_person(Walk& w) {
    w.n("tavi_people_id", tavi_people_id(), -1, true, {});
    w.s("tavi_people_name", tavi_people_name(), true, {});
    w.s("tavi_people_knowsfor", tavi_people_knowsfor(), true, {});
    w.s("tavi_people_profileurl", tavi_people_profileurl(), true, {});
    w.s("tavi_people_imdbid", tavi_people_imdbid(), true, {});
    w.s("tavi_people_biography", tavi_people_biography(), true, {});
    w.s("tavi_people_birthday", tavi_people_birthday(), true, {});
    w.s("tavi_people_deathday", tavi_people_deathday(), true, {});
    w.s("tavi_people_homepage", tavi_people_homepage(), true, {});
    w.s("tavi_people_placeofbirth", tavi_people_placeofbirth(), true, {});
    w.s("tavi_people_knownfor_department", tavi_people_knownfor_department(), true, {});
    w.s("tavi_people_knowncredits", tavi_people_knowncredits(), true, {});
    w.n("tavi_people_gender", tavi_people_gender(), -1, true, {});
    const int pm = tavi_people_popularity_permille();
    // The bounds take in the -1 default and fit in an int, whose limit is 2147483647, so a value
    // saturated at the int limits is reported.
    w.n("tavi_people_popularity_permille", pm, -1, true, {}, pm >= -2000000000 && pm <= 2000000000);
    const int nn =
        w.count("tavi_people_names_translate_count", tavi_people_names_translate_count(), true, {});
    for (int i : edges(nn))
        w.s("tavi_people_names_translate", tavi_people_names_translate(i), inr(i, nn), {i});
    const int np = w.count("tavi_people_pictures_count", tavi_people_pictures_count(), true, {});
    for (int i : edges(np)) {
        // One flag serves all four picture accessors, since they share the index and the count.
        // Width and height fall back to 0, not to -1 as the person's id and gender do.
        const bool in = inr(i, np);
        w.s("tavi_people_picture_url", tavi_people_picture_url(i), in, {i});
        w.s("tavi_people_picture_lang", tavi_people_picture_lang(i), in, {i});
        w.n("tavi_people_picture_w", tavi_people_picture_w(i), 0, in, {i});
        w.n("tavi_people_picture_h", tavi_people_picture_h(i), 0, in, {i});
    }
    const int nr = w.count("tavi_people_related_count", tavi_people_related_count(), true, {});
    for (int i : edges(nr)) w.s("tavi_people_related", tavi_people_related(i), inr(i, nr), {i});
}

// The flat list of popular people; its ids default to -1, like the single person's id.
void read_popular(Walk& w) {
    const int n = w.count("tavi_people_pop_count", tavi_people_pop_count(), true, {});
    for (int i : edges(n)) {
        const bool in = inr(i, n);
        w.n("tavi_people_pop_id", tavi_people_pop_id(i), -1, in, {i});
        w.s("tavi_people_pop_name", tavi_people_pop_name(i), in, {i});
        w.s("tavi_people_pop_knowsfor", tavi_people_pop_knowsfor(i), in, {i});
        w.s("tavi_people_pop_profileurl", tavi_people_pop_profileurl(i), in, {i});
        w.s("tavi_people_pop_imdbid", tavi_people_pop_imdbid(i), in, {i});
    }
}

}  // namespace

// The Walk lives only for this call, so a visitor passed as a temporary is fine. The switch has no
// default branch: a new Resource value would visit nothing until it gets its own case.
void read_all(Resource r, const AccessorVisitor& visit) {
    Walk w{visit};
    switch (r) {
        case Resource::kHome:
            read_home(w);
            break;
        case Resource::kCollections:
            read_collections(w);
            break;
        case Resource::kPerson:
            read_person(w);
            break;
        case Resource::kPopular:
            read_popular(w);
            break;
    }
}

// The resources are listed by hand, so a new one has to be added here as well as to the switch
// above; otherwise its accessors are neither swept by this overload nor known to accessor_default.
void read_all(const AccessorVisitor& visit) {
    for (Resource r :
         {Resource::kHome, Resource::kCollections, Resource::kPerson, Resource::kPopular})
        read_all(r, visit);
}

// Returns the default as show prints it: "null" for a string accessor, "-1" for tavi_people_id,
// "0LL" for tavi_homepage_hash. The name must not be null, because the lookup builds a std::string
// from it.
std::string accessor_default(const char* name) {
    // Defaults do not depend on what is held, so one walk learns them all.
    static const std::map<std::string, std::string> defaults = [] {
        std::map<std::string, std::string> m;
        // One walk is enough even with nothing held, because edges gives indexes for empty lists
        // too and so reaches the nested accessors. An accessor is visited many times; emplace
        // keeps the first entry for a name and ignores the rest.
        read_all([&m](const AccessorRead& r) { m.emplace(r.name, r.dflt); });
        return m;
    }();
    auto it = defaults.find(name);
    // An unknown name gives an empty string. That cannot be mistaken for a default, since a null
    // default is the text "null".
    return it == defaults.end() ? std::string() : it->second;
}

}  // namespace tavi_test

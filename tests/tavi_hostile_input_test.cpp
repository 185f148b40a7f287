// SPDX-License-Identifier: MIT
// Hostile input through the public interface: nasty-but-valid documents,
// mutated documents, corrupt zlib streams, odd statuses, headers and names.
// After every call the status must be a documented one, the error text
// sane, and either the new entry served or the held one untouched; then
// every accessor is swept at the edges of its ranges and every string it
// hands out is read whole, so the sanitizers catch a bad index or a
// dangling pointer. All randomness comes from fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "accessor_table.h"
#include "script_transport.h"
#include "tavi.h"

namespace {

using tavi_test::answer;
using tavi_test::Answer;
using tavi_test::failure;
using tavi_test::ScriptTransport;
using tavi_test::zlib_compress;

// ---- Deterministic randomness (splitmix64: same sequence everywhere).

struct Rng {
    // The whole state is this one word, so a seed printed in a failure trace is enough to replay
    // that case alone.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    // Unsigned arithmetic wraps by definition, so the additions and multiplications overflow on
    // purpose and give the same bits on each platform. Both updates of z and the step of s are
    // part of the sequence: changing one of them changes what each numbered seed tests.
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A bound of zero gives 0 and draws nothing, so callers may pass the size of an empty
    // container. They must still check for emptiness before they index with the result.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
    // True for about one draw in n. A bound of 0 or 1 makes it true each time, because below() can
    // then give nothing but 0.
    bool one_in(size_t n) { return below(n) == 0; }
};

// ---- The accessor sweep. Every value goes into a fingerprint and every
// string pointer into a list, so a held entry can be compared before and
// after a failed fetch, and its old strings read again.

struct Sweep {
    // Values joined with '|', so that neighbours such as 1 and 23 do not read the same as 12 and
    // 3. Two sweeps of an unchanged entry have to give equal text.
    std::string fp;
    // Null pointers are kept as well, so position n in two lists comes from the same read and the
    // lists can be compared as a whole.
    std::vector<const char*> ptrs;

    void take(const tavi_test::AccessorRead& r) {
        if (r.is_string) ptrs.push_back(r.str);
        fp += r.value;
        fp += '|';
        // A read at an index or name outside the valid range must give the accessor's documented
        // default. An in-range read may hold any value, so it is left to value_ok below.
        if (!r.in_range) {
            EXPECT_EQ(r.value, r.dflt) << r.where;
        }
        EXPECT_TRUE(r.value_ok) << r.where << " = " << r.value;
    }
    // May be called several times on one Sweep. The reads of the later resources are appended to
    // the earlier ones, which the test with nothing held uses to collect the pointers of all four.
    void of(tavi_test::Resource res) {
        tavi_test::read_all(res, [this](const tavi_test::AccessorRead& r) { take(r); });
    }
};

// These four wrappers exist because Resource::sweep is a plain function pointer that takes nothing
// but the Sweep, so the resource has to be fixed in the function itself.
void sweep_home(Sweep& w) { w.of(tavi_test::Resource::kHome); }
void sweep_colls(Sweep& w) { w.of(tavi_test::Resource::kCollections); }
void sweep_person(Sweep& w) { w.of(tavi_test::Resource::kPerson); }
void sweep_popular(Sweep& w) { w.of(tavi_test::Resource::kPopular); }

// ---- Realistic documents, the seeds of the mutations.

const std::string kHomeDoc = R"({
  "List": [{"Id": "l1", "Value": "Trending"}, 7, {"Id": "l2", "Value": "New"}],
  "Continues": [
    {"IMDbId": "tt0903747", "Season": 2, "Episode": 5, "Value": 0.42, "Size": 5000000000,
     "Duration": "47m", "SizeStr": "4.7 GB", "IsDuration": true, "UpdatedAt": "2026-01-02"},
    {"imDbId": "tt0111161", "value": 0.9}
  ],
  "Level30s": [{"IMDbID": "tt1", "Size": 123, "FileName": "a.mkv"}],
  "Spotlights": [{"Logo": "s.png", "Items": "tt1,tt2", "Title": "Picks", "OrderIndex": 3}],
  "ExtentList": [{"Id": "e1", "Value": "x"}],
  "Basics": [
    {"IMDbId": "tt0133093", "Title": "The Matrix", "TagLine": "Free your mind",
     "Plot": "A hacker...", "PosterUrl": "p.jpg", "PictureUrl": "q.jpg", "ID": 603,
     "Year": 1999, "Duration": 136, "IsTVShow": false, "Genres": ["Action", 1, "Sci-Fi"],
     "Directors": ["Lana", "Lilly"], "Ratings": {"imdb": 8.7, "rt": 88, "mc": "n/a"}},
    {"Title": "No id", "Genres": []}
  ],
  "Peoples": [{"ID": 6384, "Name": "Keanu", "KnowsFor": "Acting", "ProfileUrl": "k.jpg"}],
  "CollectionPlaylists": [
    {"Id": 11, "Name": "Noir", "Playlists": [
      {"Name": "Classics", "IMDbIds": ["tt2", 3, "tt4"]}, "skip", {"Name": "Neo"}]},
    {"Name": "No id"}
  ],
  "UserInfo": {"ID": "u1", "Email": "a@b.c",
    "Memberships": [{"Type": 1, "Name": "Gold", "IsActive": true, "Expiration": "2027"}],
    "Profiles": [{"ID": 1, "Name": "Main", "Poster": "m.png", "IsEnabled": true}, null]}
})";

// Elements of the wrong type sit between good ones, so a mutation starts from a document that
// already makes the reader skip or blank entries. The second playlist spells its id key in another
// case, which brings the key matching into play too.
const std::string kCollsDoc = R"([
  {"Id": 7, "Name": "Noir", "Backdrop": "b.jpg", "Cover": "c.jpg", "Logo": "l.png",
   "IsAuto": true, "Playlists": [
     {"Name": "Classics", "OriginCountry": "US", "Logo": "pl.png",
      "IMDbIds": ["tt1", 5, "tt2", null, "tt3"]},
     42, {"Name": "Neo", "imDbIds": ["tt9"]}]},
  "skip",
  {"Id": 8, "Name": "Empty"}
])";

// Covers the readings that differ by field: a null string, a real where an integer is read (10.9),
// a number among strings, a picture that is no object, and an escaped non-ASCII letter.
const std::string kPersonDoc = R"({
  "ID": 138, "Name": "Leonardo", "KnowsFor": "Acting", "ProfileUrl": "p.jpg",
  "IMDbId": "nm0000138", "Biography": "Bio", "Birthday": "1974-11-11", "Deathday": null,
  "Homepage": "h.example", "PlaceOfBirth": "LA", "KnownForDepartment": "Acting",
  "KnownCredits": "99", "Gender": 2, "Popularity": 7.3456,
  "NamesTranslate": ["Leo", 3, "L\u00e9o"],
  "Pictures": [{"Url": "a.jpg", "Language": "en", "Width": 500, "Height": 750}, "x",
               {"url": "c.jpg", "height": 10.9}],
  "RelatedIMDbIds": ["nm1", "nm2"]
})";

// One entry uses the capitalised keys and one the lower-case ones. The last carries its ID as a
// string, which is no number and so must not be read as one.
const std::string kPopularDoc = R"([
  {"ID": 17, "Name": "Ann", "KnowsFor": "Acting", "ProfileUrl": "a.jpg", "IMDbId": "nm1"},
  5,
  {"id": 18, "name": "Bob", "knowsFor": "Directing", "profileUrl": "b.jpg", "imDbId": "nm2"},
  {"Name": "NoId", "ID": "19"}
])";

// ---- One resource as the cases drive it.

struct Resource {
    const char* name;
    // For the homepage these are compressed bytes, for the others plain JSON. It is also reused as
    // the body of the odd-status cases.
    std::string base_wire;           // the baseline body as sent
    // The two calls must differ in key. If they asked for the same one, the mutated request would
    // be answered from the held baseline and the hostile body would never be fetched.
    std::function<int()> base;       // fetches the baseline key
    std::function<int()> mut;        // fetches another key
    // The list used when a case demands no particular code. The homepage has TAVI_UNCHANGED here
    // where the other three have TAVI_ERR_EMPTY.
    std::vector<int> codes_for_2xx;  // documented outcomes of a 2xx answer
    void (*sweep)(Sweep&);
};

// The one resource with a compressed body. Its two calls differ in user, profile and language, so
// the keys stay apart even if one of these were dropped from the key.
Resource home_resource() {
    return {"homepage",
            zlib_compress(kHomeDoc),
            [] { return tavi_get_homepage("base-user", 1, "en-US", 0); },
            [] { return tavi_get_homepage("mut-user", 2, "de-DE", 0); },
            {TAVI_OK, TAVI_ERR_PARSE, TAVI_UNCHANGED},
            sweep_home};
}
Resource colls_resource() {
    return {"collections",
            kCollsDoc,
            [] { return tavi_get_collections("en-US"); },
            [] { return tavi_get_collections("de-DE"); },
            {TAVI_OK, TAVI_ERR_PARSE, TAVI_ERR_EMPTY},
            sweep_colls};
}
Resource person_resource() {
    return {"person",
            kPersonDoc,
            [] { return tavi_get_people_detail("nm0000138", "en-US"); },
            [] { return tavi_get_people_detail("nm0000999", "de-DE"); },
            {TAVI_OK, TAVI_ERR_PARSE, TAVI_ERR_EMPTY},
            sweep_person};
}
// The baseline and the mutated call differ in the first argument alone, so that argument has to be
// part of the key.
Resource popular_resource() {
    return {"popular",
            kPopularDoc,
            [] { return tavi_get_people_popular(1, 20, 1, "en-US"); },
            [] { return tavi_get_people_popular(2, 20, 1, "en-US"); },
            {TAVI_OK, TAVI_ERR_PARSE, TAVI_ERR_EMPTY},
            sweep_popular};
}

ScriptTransport& script() { return ScriptTransport::get(); }

// Holds the baseline of one resource and runs hostile answers against it.
class Driver {
  public:
    // Nothing is fetched here. The baseline is loaded by the first run(), so the library must be
    // set up before that call and not before the construction.
    explicit Driver(Resource r) : r_(std::move(r)) {}

    // One hostile answer to the mutated key. expect >= 0 demands that code;
    // otherwise the code must be one of `allowed` (the 2xx outcomes when empty).
    // after runs right after the call, with its code, before anything else.
    void run(const std::string& label, Answer a, int expect = -1,
             const std::vector<int>& allowed = {},
             const std::function<void(int rc)>& after = nullptr) {
        SCOPED_TRACE(std::string(r_.name) + " / " + label);
        // Comes before the script is filled with the hostile answer, because loading the baseline
        // resets the script and uses an answer of its own.
        hold_baseline();
        // A failed ASSERT leaves just the function it stands in, so hold_baseline() cannot stop
        // this one. The test is therefore asked for failures here. As this sees earlier failures
        // too, run() does no more work once the test has failed.
        if (::testing::Test::HasFailure()) return;

        // Clears the request count, so the check for exactly one request below counts this call
        // and not the one that loaded the baseline.
        script().reset();
        script().push(std::move(a));
        const int rc = r_.mut();
        // Placed before the sweep and the repeated request, so a case sees the last status, hash
        // and error text as the fetch itself left them.
        if (after) after(rc);
        const char* err = tavi_last_error();
        ASSERT_NE(err, nullptr);
        // Copied, because the pointer belongs to the library. The comparison after the sweep needs
        // the text as it was at this point, not what the same buffer holds later.
        const std::string err_text = err;
        EXPECT_LT(err_text.size(), 256u);
        if (expect >= 0)
            EXPECT_EQ(rc, expect) << err_text;
        else
            EXPECT_TRUE(std::ranges::count(allowed.empty() ? r_.codes_for_2xx : allowed, rc) > 0)
                << "undocumented status " << rc << " (" << err_text << ")";
        if (rc == TAVI_OK)
            EXPECT_EQ(err_text, "");
        else
            EXPECT_NE(err_text, "") << "a failure must leave its message (" << rc << ")";
        // One request means that the answer did not come from the cache and that a failure was not
        // retried. It also needs the baseline fetch to have displaced an entry stored by the
        // previous run under the mutated key: each resource holds one entry at a time.
        EXPECT_EQ(script().request_count(), 1u);

        Sweep now;
        r_.sweep(now);
        EXPECT_EQ(std::string(tavi_last_error()), err_text) << "accessors changed the text";

        if (rc == TAVI_OK) {
            // The new entry has taken the place of the baseline, so the next run() must load the
            // baseline again. After a failure the flag stays set, and many failing cases in a row
            // share one baseline and one list of pointers.
            held_ = false;
            // The new entry is held: asked again, it answers from the cache.
            EXPECT_EQ(r_.mut(), TAVI_OK);
            // Still one after the repeated call, as the script was not reset in between. A second
            // request would mean that the entry was not stored.
            EXPECT_EQ(script().request_count(), 1u);
        } else {
            // Untouched: same values, same string pointers, all still readable.
            EXPECT_TRUE(now.fp == base_.fp) << "the held entry changed after a failed fetch";
            // Equal values are not enough. A library that rebuilt the entry with the same contents
            // would pass the check above, yet break callers who still keep the old strings.
            EXPECT_EQ(now.ptrs, base_.ptrs);
            // Equal pointers could still point to freed memory. Reading each string to its end
            // lets the address sanitizer see that.
            for (const char* p : base_.ptrs)
                if (p) sink_ = sink_ + std::strlen(p);
        }
    }

    const Resource& resource() const { return r_; }

  private:
    // Does nothing while the baseline is held. Otherwise it fetches it and sweeps it into a fresh
    // Sweep, since take() appends and old reads would otherwise stay in front.
    void hold_baseline() {
        if (held_) return;
        script().reset();
        script().push(answer(200, r_.base_wire));
        // Must stay an ASSERT: without it base_ would be swept from whatever is held and held_
        // set, and the later comparisons would run against the wrong entry.
        ASSERT_EQ(r_.base(), TAVI_OK) << tavi_last_error();
        base_ = Sweep{};
        r_.sweep(base_);
        // Set last, so a failed load is tried again and not mistaken for a held baseline.
        held_ = true;
    }

    Resource r_;
    Sweep base_;
    bool held_ = false;
    // Volatile, so the compiler has to keep the strlen reads that feed it. A plain member that
    // nobody reads would let it drop them, and the sanitizer would see nothing.
    volatile size_t sink_ = 0;
};

// ---- Hostile values.

enum class Kind { Null, True, False, Num, Str, StrEmpty, StrNul, Arr, ObjNamed, ObjEmpty };

struct Val {
    // Goes into the trace of a failure. The JSON itself would be a poor label, as one value is
    // 100000 characters long.
    std::string label;
    std::string json;
    // Picks the expected reading. StrNul is kept apart from StrEmpty because both have a C-string
    // length of 0, while a person's name that starts with a NUL counts as present and an empty one
    // does not.
    Kind kind;
    // Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, and -2147483649
    // reads as INT_MAX. Reals saturate instead, so 1e308 reads as INT_MAX.
    int ji = 0;         // the integer reading (low 32 bits, or saturated real)
    long long jll = 0;  // the 64-bit reading
    // Rounded by adding one half and cutting toward zero: 7.3456 gives 7345.6 + 0.5, hence 7346,
    // while -1.9 gives -1900 + 0.5 = -1899.5, hence -1899. Large values stop at 2000000000 on
    // either side.
    int permille = 0;   // a popularity in thousandths
    size_t len = 0;     // array length, or C-string length of a string
};

// Nests to exactly the given depth, so deep_array(2) is [[]]. Seen from outside it is an array
// with one element for depths above 1, and an empty one for depth 1.
std::string deep_array(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each row gives the JSON text and the readings the checks demand. Fields left out are 0, which is
// right for the kinds that have no number or length. The 2.1e9 row asks for INT_MAX although
// 2100000000 is below it, so the integer reading of a real has to saturate a little before the
// true limit.
std::vector<Val> hostile_values() {
    std::vector<Val> v = {
        {"null", "null", Kind::Null},
        {"true", "true", Kind::True},
        {"false", "false", Kind::False},
        {"zero", "0", Kind::Num, 0, 0, 0},
        {"minus zero", "-0", Kind::Num, 0, 0, 0},
        {"minus zero real", "-0.0", Kind::Num, 0, 0, 0},
        {"1.9", "1.9", Kind::Num, 1, 1, 1900},
        {"-1.9", "-1.9", Kind::Num, -1, -1, -1899},
        {"7.3456", "7.3456", Kind::Num, 7, 7, 7346},
        {"1e308", "1e308", Kind::Num, INT_MAX, INT64_MAX, 2000000000},
        {"-1e308", "-1e308", Kind::Num, INT_MIN, INT64_MIN, -2000000000},
        {"denormal", "5e-324", Kind::Num, 0, 0, 0},
        {"2.1e9", "2.1e9", Kind::Num, INT_MAX, 2100000000LL, 2000000000},
        {"uint64 max", "18446744073709551615", Kind::Num, -1, -1, 2000000000},
        {"int64 min", "-9223372036854775808", Kind::Num, 0, INT64_MIN, -2000000000},
        {"int64 max", "9223372036854775807", Kind::Num, -1, INT64_MAX, 2000000000},
        {"2^32+1", "4294967297", Kind::Num, 1, 4294967297LL, 2000000000},
        {"-2^31-1", "-2147483649", Kind::Num, INT_MAX, -2147483649LL, -2000000000},
        {"empty string", R"("")", Kind::StrEmpty, 0, 0, 0, 0},
        {"string", R"("x")", Kind::Str, 0, 0, 0, 1},
        {"embedded NUL", R"("\u0000abc")", Kind::StrNul, 0, 0, 0, 0},
        {"NUL inside", R"("ab\u0000c")", Kind::Str, 0, 0, 0, 2},
        {"surrogate pair", R"("\ud83d\ude00")", Kind::Str, 0, 0, 0, 4},
        {"escapes", R"("\"\\\/\b\f\n\r\t%s%n")", Kind::Str, 0, 0, 0, 12},
        {"long string", "\"" + std::string(100000, 's') + "\"", Kind::Str, 0, 0, 0, 100000},
        {"empty array", "[]", Kind::Arr, 0, 0, 0, 0},
        {"array of nulls", "[null,null,null]", Kind::Arr, 0, 0, 0, 3},
        {"nested arrays", "[[[]]]", Kind::Arr, 0, 0, 0, 1},
        {"deep array", deep_array(900), Kind::Arr, 0, 0, 0, 1},
        {"empty object", "{}", Kind::ObjEmpty},
        {"named object", R"({"Name":"inner","ID":1,"Id":2,"IMDbId":"tt0"})", Kind::ObjNamed},
    };
    return v;
}

// Replaces every '@' of a template by the value.
std::string fill(const std::string& tmpl, const std::string& value) {
    // The result is built separately and the value is not scanned again, so a value that held an
    // '@' itself would go in as it is.
    std::string out;
    for (char c : tmpl) {
        if (c == '@')
            out += value;
        else
            out += c;
    }
    return out;
}

// All three string kinds must give a non-null pointer, the empty one included. Null is kept for
// values that are no strings.
bool is_string(Kind k) { return k == Kind::Str || k == Kind::StrEmpty || k == Kind::StrNul; }

// Nasty documents that hold no '@' and are the same for every resource:
// what the parser must take, must reject, or may do either with.
enum class Fate { Take, Reject, Either };

// Used with both root types, so text has to be finished for one of them by parser_edges(). The
// fate speaks of the parser alone; which code "taken" means is up to the resource.
struct Raw {
    const char* label;
    std::string text;
    Fate fate;
};

// Takes the root's brackets, so the same edges can be put inside an object or an array. The object
// form uses the key K, which no resource reads, so a document that parses ends as one without
// known fields.
std::vector<Raw> parser_edges(char open, char close) {
    // An empty inner text gives the bare root, {} or []. The cases about text around the root use
    // that.
    auto wrap = [&](const std::string& inner) { return std::string(1, open) + inner + close; };
    const bool obj = open == '{';
    // An object needs a key before the value and an array does not. Without this the object cases
    // would fail on the missing key instead of on the edge they are about.
    auto member = [&](const std::string& v) { return obj ? "\"K\":" + v : v; };
    // The root is a level of its own, so deep_array(1023) inside it reaches 1024 and
    // deep_array(1024) is the first to go over. The NUL cases use the length constructor, because
    // a literal converted from a plain char pointer would end at the NUL.
    return {
        // Nesting up to 1024 levels is taken, deeper is invalid JSON.
        {"depth 1000", wrap(member(deep_array(999))), Fate::Take},
        {"depth 1024", wrap(member(deep_array(1023))), Fate::Take},
        {"depth 1025", wrap(member(deep_array(1024))), Fate::Reject},
        {"depth 5000", wrap(member(deep_array(4999))), Fate::Reject},
        {"beyond 64 bits", wrap(member("100000000000000000000")), Fate::Reject},
        {"beyond -64 bits", wrap(member("-100000000000000000000")), Fate::Reject},
        {"1e309", wrap(member("1e309")), Fate::Either},
        {"NaN", wrap(member("NaN")), Fate::Reject},
        {"Infinity", wrap(member("-Infinity")), Fate::Reject},
        {"leading zero", wrap(member("01")), Fate::Reject},
        {"bad utf-8", wrap(member("\"\xC3\"")), Fate::Reject},
        {"overlong utf-8", wrap(member("\"\xC0\xAF\"")), Fate::Reject},
        {"lone surrogate", wrap(member(R"("\ud800")")), Fate::Either},
        {"raw control", wrap(member("\"a\x01z\"")), Fate::Reject},
        {"bad escape", wrap(member(R"("\x41")")), Fate::Reject},
        {"trailing comma", wrap(member("1") + ","), Fate::Reject},
        {"comment", wrap(member("1") + "/*c*/"), Fate::Reject},
        {"two values", wrap("") + wrap(""), Fate::Reject},
        {"NUL after", wrap("") + std::string(1, '\0'), Fate::Reject},
        {"byte order mark", "\xEF\xBB\xBF" + wrap(""), Fate::Either},
        {"whitespace", "  \n\t\r " + wrap("") + " \n ", Fate::Take},
        {"unterminated", std::string(1, open), Fate::Reject},
        {"only close", std::string(1, close), Fate::Reject},
    };
}

// Mutations of a text: byte flips, JSON-significant bytes, truncations,
// insertions, deletions and duplicated ranges.
std::string mutate(const std::string& in, Rng& rng) {
    // Holds a NUL in the middle, so its size has to come from sizeof. Taking off 1 leaves out just
    // the terminator; strlen would stop early and drop the last three bytes.
    static const char kBytes[] = "{}[]\",:\\0123456789-+.eE tfnul\x00\x80\xC3\xFF";
    static const char* const kTokens[] = {"{",
                                          "}",
                                          "[",
                                          "]",
                                          "\"",
                                          ",",
                                          ":",
                                          "null",
                                          "1e999",
                                          "-",
                                          "\\u0000",
                                          "\\ud800",
                                          "\\",
                                          "\"Name\":",
                                          "{\"Name\":\"x\"}",
                                          "[[[[[[[[",
                                          "]]]]",
                                          "\xC3",
                                          "\xED\xA0\x80",
                                          "\xF4\x90\x80\x80",
                                          "18446744073709551616",
                                          "-0",
                                          "1e308",
                                          "\"\"",
                                          "{}",
                                          "[]",
                                          "true",
                                          "\"IMDbId\":1,"};
    std::string s = in;
    // One to four edits. Few enough that many results still parse or fail late, where a document
    // with damage all over would mostly be refused near its start.
    const size_t ops = 1 + rng.below(4);
    for (size_t o = 0; o < ops; ++o) {
        // May equal the size, meaning the end, which resize, insert and erase accept. It is drawn
        // for each edit even where unused, so removing it from those cases would shift the
        // sequence for all seeds.
        const size_t pos = rng.below(s.size() + 1);
        switch (rng.below(6)) {
            case 0:
                // Flips a single bit. The check is needed because a truncation earlier in the same
                // loop may have left nothing to index.
                if (!s.empty()) s[rng.below(s.size())] ^= static_cast<char>(1u << rng.below(8));
                break;
            case 1:
                if (!s.empty()) s[rng.below(s.size())] = kBytes[rng.below(sizeof kBytes - 1)];
                break;
            case 2:
                // Never grows the text, as pos is at most its size. At 0 it empties the document,
                // which callers have to accept as a result.
                s.resize(pos);
                break;
            case 3:
                s.insert(pos, kTokens[rng.below(sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 4:
                // The count is clamped to what is left, so erasing near or at the end is valid and
                // may remove nothing.
                s.erase(pos, rng.below(16) + 1);
                break;
            default:
                if (!s.empty()) {
                    const size_t from = rng.below(s.size());
                    // substr makes a copy first, so inserting a piece of the string into itself is
                    // fine even when the insertion moves the source. The length, 1 to 64, is
                    // clamped at the end of the text.
                    s.insert(pos, s.substr(from, rng.below(64) + 1));
                }
                break;
        }
    }
    return s;
}

// Header values as a hostile server might send them.
std::string random_header_value(Rng& rng) {
    switch (rng.below(6)) {
        case 0:
            // The shift is 4 to 63, which spreads the values over all sizes and keeps them below
            // 2^60, so they fit a signed 64-bit integer.
            return std::to_string(rng.next() >> (rng.below(60) + 4));
        case 1:
            // Shifted by one so the digits stay within 2^63 - 1 and the negative number still fits
            // 64 bits. Overflow is left to the next case.
            return "-" + std::to_string(rng.next() >> 1);
        case 2:
            // One digit repeated 20 or 4000 times. Unless the digit is 0, even 20 digits go beyond
            // 64 bits, as 11111111111111111111 is above 9223372036854775807.
            return std::string(rng.below(3) ? 20 : 4000, static_cast<char>('0' + rng.below(10)));
        case 3:
            return "";
        default: {
            std::string v;
            const size_t n = rng.below(40);
            // Bytes 1 to 255, so a value can hold line breaks and broken UTF-8 but no NUL, and its
            // C string is as long as the std::string.
            for (size_t i = 0; i < n; ++i) v += static_cast<char>(1 + rng.below(255));
            return v;
        }
    }
}

void add_random_headers(Answer& a, Rng& rng) {
    // Three spellings of the one header the homepage reads, then near misses: a trailing space, an
    // empty name and a byte that is no ASCII.
    static const char* const kNames[] = {
        "ContentHash", "contenthash", "CONTENT-HASH", "Content-Type", "", "X-\xFF", "ContentHash "};
    // Zero to three headers are added, and names may repeat. The header test relies on the zero
    // case to find answers that carry just its own header.
    const size_t n = rng.below(4);
    for (size_t i = 0; i < n; ++i)
        a.headers.emplace_back(kNames[rng.below(sizeof kNames / sizeof kNames[0])],
                               random_header_value(rng));
}

// Repetitive documents (deep nesting, long runs) deflate far beyond the
// inflater's ratio guard; stored blocks carry them at about 1:1, so the
// document itself is what gets tested.
std::string stored(const std::string& text) { return zlib_compress(text, 0); }

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, so a test does not start with an entry, transport or error left by an
        // earlier one in the same process.
        tavi_shutdown();
        tavi_set_host("http://cat.test");
        script().reset();
        // An ASSERT, because without the scripted transport the calls below would not be answered
        // by the script at all.
        ASSERT_EQ(tavi_set_io(script().io()), TAVI_OK);
        // The lifetimes must outlast a run, which expects a repeated request to be answered from
        // the held entry.
        tavi_cache_set_ttl(900, 21600, 1560, 1560);
    }
    void TearDown() override {
        tavi_shutdown();
        script().reset();
    }

    // The nasty-but-valid table of one resource: every '@' of each template
    // is one hostile value; expect gives the status demanded for a value.
    void nasty_values(Driver& d, const std::vector<std::string>& templates,
                      const std::function<int(size_t tmpl, const Val&)>& expect,
                      const std::function<void(size_t tmpl, const Val&)>& check) {
        // Has to live through both loops, because the lambda given to run() refers to its
        // elements. run() calls that lambda before it returns and does not keep it.
        const std::vector<Val> vals = hostile_values();
        for (size_t t = 0; t < templates.size(); ++t) {
            for (const Val& v : vals) {
                const std::string text = fill(templates[t], v.json);
                const bool home = std::string(d.resource().name) == "homepage";
                d.run("template " + std::to_string(t) + ", value " + v.label,
                      answer(200, home ? stored(text) : text), expect(t, v), {}, [&](int rc) {
                          // The expected readings hold for an accepted document alone. After a
                          // refusal the accessors still serve the baseline, whose values have
                          // nothing to do with v.
                          if (rc == TAVI_OK) check(t, v);
                      });
                // Stops at the first bad pair. The trace names it, and thousands of follow-up
                // failures from the same cause would bury it.
                if (HasFailure()) return;
            }
        }
    }

    // The parser's edges, wrapped as the resource's root expects.
    void nasty_raw(Driver& d, char open, char close, int ok_code) {
        // The homepage is read as zlib while the others take plain text, so the text has to be
        // packed here.
        const bool home = std::string(d.resource().name) == "homepage";
        for (const Raw& r : parser_edges(open, close)) {
            // An edge that may go either way becomes -1, and run() then uses the short list passed
            // below. That list is tighter than the resource's own, which for the homepage would
            // also let TAVI_UNCHANGED pass.
            const int expect = r.fate == Fate::Take     ? ok_code
                               : r.fate == Fate::Reject ? TAVI_ERR_PARSE
                                                        : -1;
            d.run(std::string("raw ") + r.label, answer(200, home ? stored(r.text) : r.text),
                  expect, {ok_code, TAVI_ERR_PARSE});
            if (HasFailure()) return;
        }
    }

    void mutations(Driver& d, const std::string& doc, uint64_t seeds, bool compress) {
        for (uint64_t seed = 1; seed <= seeds; ++seed) {
            // A new generator for each seed, so a case does not depend on how many draws the
            // earlier ones made.
            Rng rng(seed);
            const std::string text = mutate(doc, rng);
            Answer a = answer(200, compress ? zlib_compress(text) : text);
            // Sets a piece size of 1 to 17 bytes on a quarter of the answers, leaving the default
            // on the others.
            if (rng.one_in(4)) a.chunk = 1 + rng.below(17);
            add_random_headers(a, rng);
            std::function<void(int)> after;
            if (compress) {
                // The held text is the inflated text, up to its first NUL.
                after = [&text](int rc) {
                    if (rc != TAVI_OK) return;
                    const char* j = tavi_home_json();
                    ASSERT_NE(j, nullptr);
                    EXPECT_EQ(std::string(j), std::string(text.c_str()));
                };
            }
            d.run("mutation seed " + std::to_string(seed), std::move(a), -1, {}, after);
            if (HasFailure()) return;
        }
    }
};

// ---- Nothing held.

TEST_F(Hostile, NothingHeldEveryAccessorGivesItsDefault) {
    // One Sweep for all four resources. The reads inside it already compare each value with its
    // default, and the pointers are then checked together.
    Sweep w;
    sweep_home(w);
    sweep_colls(w);
    sweep_person(w);
    sweep_popular(w);
    for (const char* p : w.ptrs) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(tavi_home_has_userinfo(), 0);
    // The person's numbers have -1 for "not there", so a real 0 can be told apart. The homepage
    // flag above has 0.
    EXPECT_EQ(tavi_people_id(), -1);
    EXPECT_EQ(tavi_people_gender(), -1);
    EXPECT_EQ(tavi_people_popularity_permille(), -1);
}

// ---- Nasty-but-valid documents.

TEST_F(Hostile, HomepageSurvivesNastyValidDocuments) {
    // Shared by all cases of the test, so the baseline is fetched again just after a case that
    // succeeded.
    Driver d(home_resource());
    // In the first template the film keeps a fixed IMDbId, so index 0 is there to be checked
    // whatever the value is. The second ends with a lower-case "basics", which must not be used as
    // long as "Basics" is present, even with a useless value.
    const std::vector<std::string> templates = {
        // every field
        R"({"List":[{"Id":@,"Value":@},@],
            "Continues":[{"IMDbId":@,"Season":@,"Episode":@,"Value":@,"Size":@,"Duration":@,
                          "SizeStr":@,"IsDuration":@,"UpdatedAt":@},@],
            "Level30s":[{"IMDbID":@,"Size":@,"FileName":@}],
            "Spotlights":[{"Logo":@,"Items":@,"Title":@,"OrderIndex":@}],
            "ExtentList":[{"Id":@,"Value":@}],
            "Basics":[{"IMDbId":"tt1","Title":@,"TagLine":@,"Plot":@,"PosterUrl":@,
                       "PictureUrl":@,"ID":@,"Year":@,"Duration":@,"IsTVShow":@,
                       "Genres":[@,"g",@],"Directors":@,"Ratings":{"imdb":@,"":@,"rt":1}},@],
            "Peoples":[{"ID":@,"Name":@,"KnowsFor":@,"ProfileUrl":@,"IMDbId":@}],
            "CollectionPlaylists":[{"Id":@,"Name":@,"Playlists":[{"Name":@,"IMDbIds":[@,"tt2"]},@]}],
            "UserInfo":{"ID":@,"Email":@,"Memberships":[{"Type":@,"Name":@,"IsActive":@,
                        "Expiration":@},@],
                        "Profiles":[{"ID":@,"Name":@,"Poster":@,"Deleted":@,"IsEnabled":@,
                                     "IsEmpty":@}]}})",
        // every section
        R"({"List":@,"Continues":@,"Level30s":@,"Spotlights":@,"ExtentList":@,"Basics":@,
            "Peoples":@,"CollectionPlaylists":@,"UserInfo":@,
            "basics":[{"IMDbId":"shadowed"}]})",
        // the root itself
        "@",
    };
    nasty_values(
        d, templates,
        [](size_t t, const Val& v) {
            // Wrong types inside the root never make the document fail; they blank or skip the
            // field. Just the root has to be an object.
            if (t != 2) return TAVI_OK;
            return (v.kind == Kind::ObjNamed || v.kind == Kind::ObjEmpty) ? TAVI_OK
                                                                          : TAVI_ERR_PARSE;
        },
        [](size_t t, const Val& v) {
            // The section and root templates have no fixed entry to look at, so they are covered
            // by the status and the general sweep.
            if (t != 0) return;
            const bool num = v.kind == Kind::Num;
            EXPECT_EQ(tavi_home_basic_year(0), num ? v.ji : 0);
            EXPECT_EQ(tavi_home_continue_size(0), num ? v.jll : 0);
            EXPECT_EQ(tavi_home_collection_id(0), num ? v.ji : 0);
            EXPECT_EQ(tavi_home_basic_is_tv(0), v.kind == Kind::True ? 1 : 0);
            const char* title = tavi_home_basic_title(0);
            if (is_string(v.kind)) {
                ASSERT_NE(title, nullptr);
                EXPECT_EQ(std::strlen(title), v.len);
                // The name is given in capitals, so this also checks that the lookup ignores case
                // and gives the same text as the direct accessor.
                EXPECT_STREQ(tavi_home_basic_field(0, "TITLE"), title);
            } else {
                EXPECT_EQ(title, nullptr);
            }
            // The list is [value, "g", value]. Strings count even when empty, so it has 3 entries
            // with a string value, and just "g" remains otherwise.
            EXPECT_EQ(tavi_home_basic_genres_count(0), is_string(v.kind) ? 3 : 1);
            // The same idea for numbers: "imdb" and the empty key take the value and "rt" is fixed
            // at 1. The rating with the empty name counts too, hence 3 with a number and 1
            // without.
            EXPECT_EQ(tavi_home_basic_ratings_count(0), num ? 3 : 1);
        });
    if (HasFailure()) return;
    nasty_raw(d, '{', '}', TAVI_OK);
}

TEST_F(Hostile, CollectionsSurviveNastyValidDocuments) {
    Driver d(colls_resource());
    const std::vector<std::string> templates = {
        R"([{"Id":@,"Name":@,"Backdrop":@,"Cover":@,"Logo":@,"IsAuto":@,
             "Playlists":[{"Name":@,"OriginCountry":@,"Logo":@,"IMDbIds":[@,"tt1",@]},@]},@])",
        R"([{"Playlists":@,"Name":"p"},{"Playlists":[{"IMDbIds":@}]}])",
        "@",
    };
    nasty_values(
        d, templates,
        [](size_t t, const Val& v) {
            return (t != 2 || v.kind == Kind::Arr) ? TAVI_OK : TAVI_ERR_PARSE;
        },
        [](size_t t, const Val& v) {
            if (t != 0) return;
            const bool obj = v.kind == Kind::ObjNamed || v.kind == Kind::ObjEmpty;
            // The value is also the second element of the root. Elements that are no objects are
            // dropped and take no index, so it counts only for the two object kinds.
            EXPECT_EQ(tavi_collection_count(), obj ? 2 : 1);
            EXPECT_EQ(tavi_collection_id(0), v.kind == Kind::Num ? v.ji : 0);
            EXPECT_EQ(tavi_collection_is_auto(0), v.kind == Kind::True ? 1 : 0);
            EXPECT_EQ(tavi_collection_playlists_count(0), obj ? 2 : 1);
            EXPECT_EQ(tavi_collection_playlist_imdb_count(0, 0), is_string(v.kind) ? 3 : 1);
            const char* name = tavi_collection_name(0);
            if (is_string(v.kind)) {
                ASSERT_NE(name, nullptr);
                EXPECT_EQ(std::strlen(name), v.len);
            } else {
                EXPECT_EQ(name, nullptr);
            }
        });
    if (HasFailure()) return;
    nasty_raw(d, '[', ']', TAVI_OK);
    if (HasFailure()) return;

    // Large and odd shapes.
    std::string many = "[";
    // Ids equal to the index make the last entry easy to check: a lost or doubled one would move
    // 19999 away from its place.
    for (int i = 0; i < 20000; ++i) {
        if (i) many += ",";
        many += "{\"Id\":" + std::to_string(i) + "}";
    }
    many += "]";
    d.run("20000 collections", answer(200, many), TAVI_OK, {}, [](int) {
        EXPECT_EQ(tavi_collection_count(), 20000);
        EXPECT_EQ(tavi_collection_id(19999), 19999);
    });
    std::string nulls = "[null";
    for (int i = 1; i < 5000; ++i) nulls += ",null";
    nulls += "]";
    // Elements that are no objects are left out here, so 5000 nulls give a valid but empty list
    // and the status is still TAVI_OK.
    d.run("5000 nulls", answer(200, nulls), TAVI_OK, {},
          [](int) { EXPECT_EQ(tavi_collection_count(), 0); });
    d.run("long key", answer(200, "[{\"" + std::string(200000, 'N') + "\":\"v\",\"Name\":\"n\"}]"),
          TAVI_OK, {}, [](int) { EXPECT_STREQ(tavi_collection_name(0), "n"); });
    // The exact spelling "Name" wins over "name" and "NAME" although they come earlier, and among
    // equal keys the first wins. Hence "p" and not "c", "u" or "q", and Id 1.
    d.run("duplicate keys",
          answer(200, R"([{"name":"c","NAME":"u","Name":"p","Name":"q","Id":1,"Id":2}])"), TAVI_OK,
          {}, [](int) {
              EXPECT_STREQ(tavi_collection_name(0), "p");
              EXPECT_EQ(tavi_collection_id(0), 1);
          });
}

TEST_F(Hostile, PersonSurvivesNastyValidDocuments) {
    Driver d(person_resource());
    const std::vector<std::string> templates = {
        R"({"Name":"P","ID":@,"KnowsFor":@,"ProfileUrl":@,"IMDbId":@,"Biography":@,
            "Birthday":@,"Deathday":@,"Homepage":@,"PlaceOfBirth":@,"KnownForDepartment":@,
            "KnownCredits":@,"Gender":@,"Popularity":@,"NamesTranslate":@,
            "Pictures":[@,{"Url":@,"Language":@,"Width":@,"Height":@}],"RelatedIMDbIds":[@,@]})",
        R"({"Name":@,"ID":1})",
        R"({"name":@,"NAME":"caps"})",
        "@",
    };
    nasty_values(
        d, templates,
        [](size_t t, const Val& v) {
            if (t == 0) return TAVI_OK;
            if (t == 3) {
                // As the root, the named object carries a Name and is a full person. The empty one
                // parses but has none, which is TAVI_ERR_EMPTY and not a parse error.
                if (v.kind == Kind::ObjNamed) return TAVI_OK;
                return v.kind == Kind::ObjEmpty ? TAVI_ERR_EMPTY : TAVI_ERR_PARSE;
            }
            // The first form of the name that is present decides, even when
            // another form holds a usable string.
            return (v.kind == Kind::Str || v.kind == Kind::StrNul) ? TAVI_OK : TAVI_ERR_EMPTY;
        },
        [](size_t t, const Val& v) {
            const bool num = v.kind == Kind::Num;
            if (t == 0) {
                EXPECT_EQ(tavi_people_id(), num ? v.ji : -1);
                EXPECT_EQ(tavi_people_gender(), num ? v.ji : -1);
                EXPECT_EQ(tavi_people_popularity_permille(), num ? v.permille : -1);
                EXPECT_EQ(tavi_people_picture_w(1), num ? v.ji : 0);
                // Unlike collections, the two lists keep a place for elements of the wrong type.
                // The count is 2 whatever the value is, and the object with the sizes stays at
                // index 1.
                EXPECT_EQ(tavi_people_pictures_count(), 2);
                EXPECT_EQ(tavi_people_related_count(), 2);
                // The value is the whole list here, so its length is the count: three nulls give
                // 3, and a value that is no array gives 0.
                EXPECT_EQ(tavi_people_names_translate_count(),
                          v.kind == Kind::Arr ? static_cast<int>(v.len) : 0);
                const char* bio = tavi_people_biography();
                if (is_string(v.kind)) {
                    ASSERT_NE(bio, nullptr);
                    EXPECT_EQ(std::strlen(bio), v.len);
                    ASSERT_NE(tavi_people_related(0), nullptr);
                    EXPECT_EQ(std::strlen(tavi_people_related(0)), v.len);
                } else {
                    EXPECT_EQ(bio, nullptr);
                    EXPECT_EQ(tavi_people_related(0), nullptr);
                }
            } else if (t == 1 || t == 2) {
                ASSERT_NE(tavi_people_name(), nullptr);
                // For the string that starts with a NUL this is 0 with a pointer that is not null:
                // the name was accepted, but as a C string it ends at once.
                EXPECT_EQ(std::strlen(tavi_people_name()), v.len);
            }
        });
    if (HasFailure()) return;
    // None of these documents holds a name, so the ones that parse end as TAVI_ERR_EMPTY. That
    // still differs from TAVI_ERR_PARSE and shows that the parser accepted the text.
    nasty_raw(d, '{', '}', TAVI_ERR_EMPTY);
    if (HasFailure()) return;

    // A key holding a NUL matches by its bytes up to the NUL, ignoring case.
    d.run("key with NUL", answer(200, R"({"nAmE\u0000junk":"v"})"), TAVI_OK, {},
          [](int) { EXPECT_STREQ(tavi_people_name(), "v"); });
    d.run("empty key", answer(200, R"({"":"e","Name":"n","":1})"), TAVI_OK, {},
          [](int) { EXPECT_STREQ(tavi_people_name(), "n"); });
    d.run("long key", answer(200, "{\"" + std::string(200000, 'k') + "\":1,\"Name\":\"n\"}"),
          TAVI_OK);
    std::string pics = R"({"Name":"n","Pictures":[)";
    for (int i = 0; i < 20000; ++i) {
        if (i) pics += ",";
        pics += "{\"Width\":" + std::to_string(i) + "}";
    }
    pics += "]}";
    // A quick look at the last index shows that the count and the array agree after growing this
    // far.
    d.run("20000 pictures", answer(200, pics), TAVI_OK, {}, [](int) {
        EXPECT_EQ(tavi_people_pictures_count(), 20000);
        EXPECT_EQ(tavi_people_picture_w(19999), 19999);
    });
}

TEST_F(Hostile, PopularSurvivesNastyValidDocuments) {
    Driver d(popular_resource());
    const std::vector<std::string> templates = {
        R"([{"ID":@,"Name":@,"KnowsFor":@,"ProfileUrl":@,"IMDbId":@},@])",
        "@",
    };
    nasty_values(
        d, templates,
        [](size_t t, const Val& v) {
            return (t != 1 || v.kind == Kind::Arr) ? TAVI_OK : TAVI_ERR_PARSE;
        },
        [](size_t t, const Val& v) {
            if (t == 0) {
                // An element that is no object keeps its place and answers the defaults, so the
                // count is 2 for each value. Index 1 has an id just for the named object, whose ID
                // is 1.
                EXPECT_EQ(tavi_people_pop_count(), 2);
                EXPECT_EQ(tavi_people_pop_id(0), v.kind == Kind::Num ? v.ji : -1);
                EXPECT_EQ(tavi_people_pop_id(1), v.kind == Kind::ObjNamed ? 1 : -1);
                const char* name = tavi_people_pop_name(0);
                if (is_string(v.kind)) {
                    ASSERT_NE(name, nullptr);
                    EXPECT_EQ(std::strlen(name), v.len);
                } else {
                    EXPECT_EQ(name, nullptr);
                }
            } else {
                // The value is the root itself, so the count is its length: three nulls are three
                // blank people here, where the collections would give none.
                EXPECT_EQ(tavi_people_pop_count(), static_cast<int>(v.len));
            }
        });
    if (HasFailure()) return;
    nasty_raw(d, '[', ']', TAVI_OK);
}

// ---- Mutated documents.

TEST_F(Hostile, HomepageSurvivesMutatedDocuments) {
    Driver d(home_resource());
    // Compression turns on the extra check of the held JSON text in mutations(), which the other
    // resources have no counterpart for.
    mutations(d, kHomeDoc, 300, /*compress=*/true);
}

TEST_F(Hostile, CollectionsSurviveMutatedDocuments) {
    Driver d(colls_resource());
    mutations(d, kCollsDoc, 300, false);
}

TEST_F(Hostile, PersonSurvivesMutatedDocuments) {
    Driver d(person_resource());
    mutations(d, kPersonDoc, 300, false);
}

TEST_F(Hostile, PopularSurvivesMutatedDocuments) {
    Driver d(popular_resource());
    mutations(d, kPopularDoc, 300, false);
}

TEST_F(Hostile, HomepageSurvivesCorruptAndTruncatedZlib) {
    Driver d(home_resource());
    const std::string z = zlib_compress(kHomeDoc);
    // Fixed shapes first.
    const struct {
        const char* label;
        std::string body;
        int rc;
    } fixed[] = {
        {"zlib of an empty text", zlib_compress(""), TAVI_ERR_PARSE},
        {"zlib of null", zlib_compress("null"), TAVI_ERR_PARSE},
        {"zlib of a NUL", zlib_compress(std::string(1, '\0')), TAVI_ERR_PARSE},
        {"header only", z.substr(0, 2), TAVI_ERR_PARSE},
        {"no trailer", z.substr(0, z.size() - 4), TAVI_ERR_PARSE},
        {"not zlib", kHomeDoc, TAVI_ERR_PARSE},
        {"gzip magic", "\x1f\x8b\x08\x00" + z.substr(2), TAVI_ERR_PARSE},
        {"stored blocks", zlib_compress(kHomeDoc, 0), TAVI_OK},
        {"trailing garbage", z + "garbage", TAVI_OK},
        {"two streams", z + z, TAVI_OK},
        {"one byte", "\x78", TAVI_UNCHANGED},
    };
    for (const auto& f : fixed) {
        d.run(f.label, answer(200, f.body), f.rc);
        if (HasFailure()) return;
    }
    // Then seeded corruption of the compressed bytes.
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        Rng rng(seed);
        std::string body = z;
        switch (rng.below(4)) {
            case 0:
                // Always shorter than the original, as the new size is below the old one. It may
                // be 0.
                body.resize(rng.below(body.size()));
                break;
            case 1:
                // n is set once in the loop head, so the number of flips is drawn a single time
                // and not on each pass.
                for (size_t k = 0, n = 1 + rng.below(4); k < n; ++k)
                    body[rng.below(body.size())] ^= static_cast<char>(1u << rng.below(8));
                break;
            case 2: {
                std::string junk;
                for (size_t k = 0, n = 1 + rng.below(32); k < n; ++k)
                    junk += static_cast<char>(rng.below(256));
                body.insert(rng.below(body.size() + 1), junk);
                break;
            }
            default:
                body = mutate(body, rng);
                break;
        }
        Answer a = answer(200, body);
        if (rng.one_in(3)) a.chunk = 1 + rng.below(9);
        add_random_headers(a, rng);
        d.run("zlib seed " + std::to_string(seed), std::move(a));
        if (HasFailure()) return;
    }
}

// ---- Statuses, transport texts and headers.

TEST_F(Hostile, OddStatusesAndTransportTextsMapToDocumentedCodes) {
    // Held as long, because the extremes have to go through unchanged and come back from
    // tavi_last_http_code().
    const long statuses[] = {0,   1,   99,  100, 199, 201,  204, 206,  299,      300,     302,
                             304, 400, 404, 500, 599, 1000, -1,  -404, LONG_MAX, LONG_MIN};
    const std::string long_text(1000, 'e');
    const char* const texts[] = {"%s%s%s%n%x", "", "\xff\xfe", "line\r\nInjected: 1",
                                 long_text.c_str()};
    for (Resource r : {home_resource(), colls_resource(), person_resource(), popular_resource()}) {
        const bool home = std::string(r.name) == "homepage";
        // Each resource starts with a driver that holds nothing, so its first case loads its own
        // baseline.
        Driver d(r);
        for (long st : statuses) {
            // A good body goes with each status, so the status alone can be the cause of a
            // failure.
            Answer a = answer(st, d.resource().base_wire);
            int rc = TAVI_ERR_HTTP;
            if (st == 404) rc = TAVI_ERR_NOT_FOUND;
            // The homepage takes 200 alone, so 201 or 204 is an HTTP error there, while the other
            // resources take 200 to 299.
            if (home ? st == 200 : (st >= 200 && st <= 299)) rc = TAVI_OK;
            d.run("status " + std::to_string(st), std::move(a), rc, {}, [st](int got) {
                EXPECT_EQ(tavi_last_http_code(), st);
                if (got == TAVI_ERR_HTTP) {
                    EXPECT_EQ(std::string(tavi_last_error()), "HTTP " + std::to_string(st));
                }
            });
            if (HasFailure()) return;
        }
        for (const char* t : texts) {
            d.run(std::string("transport text ") + t, failure(std::string(t)), TAVI_ERR_TRANSPORT);
            if (HasFailure()) return;
            // The expected text starts with the prefix twice, 22 characters in all, and is cut at
            // 255. Of the 1000-character text 233 characters are left. The percent signs must come
            // out as they went in, which shows that the text is not used as a format.
            const std::string want = ("transport: transport: " + std::string(t)).substr(0, 255);
            EXPECT_EQ(std::string(tavi_last_error()), want) << r.name;
        }
    }
}

TEST_F(Hostile, HostileContentHashValuesAreReadSafely) {
    Driver d(home_resource());
    // Values with one obvious reading are checked; the rest must only be safe.
    const struct {
        const char* value;
        long long want;  // LLONG_MIN: no fixed reading demanded
    } table[] = {
        {"123", 123},
        {"abc", 0},
        {"", -1},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"12abc", 12},
        {"99999999999999999999999", LLONG_MIN},
        {"-99999999999999999999999", LLONG_MIN},
        {"\xff\xfe", 0},
        {"%s%n", 0},
    };
    for (const auto& c : table) {
        Answer a = answer(200, zlib_compress(kHomeDoc));
        a.headers = {{"ContentHash", c.value}};
        const long long want = c.want;
        d.run(std::string("ContentHash ") + c.value, std::move(a), TAVI_OK, {}, [want](int) {
            if (want != LLONG_MIN) {
                EXPECT_EQ(tavi_last_content_hash(), want);
            }
        });
        if (HasFailure()) return;
    }
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        Rng rng(seed);
        // Either a good document or a body of one byte, which the homepage reads as "unchanged".
        // The hash check below runs for both outcomes, so an unchanged answer must update the hash
        // too.
        Answer a = answer(200, rng.one_in(2) ? zlib_compress(kHomeDoc) : std::string("\xff"));
        const std::string v = random_header_value(rng);
        a.headers = {{"ContentHash", v}};
        add_random_headers(a, rng);
        // At most 18 digits, which always fit a long long, so the std::stoll below cannot throw.
        const bool digits =
            !v.empty() && v.size() < 19 && v.find_first_not_of("0123456789") == std::string::npos;
        // Taken after the random headers were added. Just one header means that no second spelling
        // of ContentHash can compete for the value.
        const bool first = a.headers.size() == 1;
        d.run("header seed " + std::to_string(seed), std::move(a), -1, {TAVI_OK, TAVI_UNCHANGED},
              [&](int) {
                  if (digits && first) {
                      EXPECT_EQ(tavi_last_content_hash(), std::stoll(v));
                  }
              });
        if (HasFailure()) return;
    }
    // A flood of headers and one huge value.
    Answer a = answer(200, zlib_compress(kHomeDoc));
    for (int i = 0; i < 500; ++i) a.headers.emplace_back("X-" + std::to_string(i), "v");
    // Sent after 500 others, so it is reached late. 100000 sevens fit no integer, so the case
    // demands success and no particular hash.
    a.headers.emplace_back("ContentHash", std::string(100000, '7'));
    d.run("header flood", std::move(a), TAVI_OK);
}

// ---- Hostile arguments: every byte reaches the wire percent-encoded.

// Only URL characters, and (when whole) every '%' starts an escape.
::testing::AssertionResult clean_url(const std::string& url, bool escapes_whole) {
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        // strchr also finds the terminator, so a NUL byte would pass as allowed. That is why c ==
        // 0 is tested on its own in the next step.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::strchr("-._~%&=?/:", c);
        if (!plain || c == 0)
            return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i;
        // With "%4" at the end of the text i + 2 equals the size, so the missing digit is reported
        // and not read.
        if (c == '%' && escapes_whole &&
            (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
             !std::isxdigit(static_cast<unsigned char>(url[i + 2]))))
            return ::testing::AssertionFailure() << "broken escape at " << i;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Hostile, HostileArgumentsReachTheWireEncoded) {
    const std::string long_text(5000, 'l');
    const char* const texts[] = {"%s%s%n%x", "a\r\nInjected: 1", "\xff\xfe\x80", "a b&c=d#e?f/g",
                                 long_text.c_str()};
    for (const char* t : texts) {
        SCOPED_TRACE(std::string(t).substr(0, 20));
        // The prefix keeps the id acceptable for each text, so what is tested is the encoding and
        // not the refusal of the id.
        const std::string id = std::string("nm") + t;

        script().reset();
        script().push(answer(200, "[]"));
        EXPECT_EQ(tavi_get_collections(t), TAVI_OK) << tavi_last_error();
        script().push(answer(200, R"({"Name":"n"})"));
        EXPECT_EQ(tavi_get_people_detail(id.c_str(), t), TAVI_OK) << tavi_last_error();
        script().push(answer(200, "[]"));
        // These numbers are still accepted, while the calls with INT_MAX in the second or third
        // place further down are refused.
        EXPECT_EQ(tavi_get_people_popular(INT_MAX, 100000, 1000, t), TAVI_OK) << tavi_last_error();
        // The script was reset once before the three calls, so the count covers all of them. The
        // texts differ from each other, so no round is answered by an entry from the one before.
        ASSERT_EQ(script().request_count(), 3u);
        for (const auto& rq : script().requests()) EXPECT_TRUE(clean_url(rq.url, true)) << rq.url;

        // The homepage's query tail has a fixed room, so a long language may
        // be cut inside an escape; the user id is always sent whole.
        script().reset();
        script().push(answer(200, zlib_compress("{}")));
        EXPECT_EQ(tavi_get_homepage(t, INT_MAX, t, ~0u), TAVI_OK) << tavi_last_error();
        ASSERT_EQ(script().request_count(), 1u);
        EXPECT_TRUE(clean_url(script().last().url, false)) << script().last().url;
        // The largest profile id has to arrive whole even next to a language of 5000 characters,
        // which shows that the cut does not reach it.
        EXPECT_NE(script().last().url.find("profileId=2147483647"), std::string::npos);
    }
    // Extreme numbers are refused before any request.
    script().reset();
    EXPECT_EQ(tavi_get_people_popular(INT_MIN, 20, 1, nullptr), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_people_popular(1, INT_MIN, 1, nullptr), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_people_popular(1, INT_MAX, 1, nullptr), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_people_popular(1, 20, INT_MAX, nullptr), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_people_popular(1, 20, INT_MIN, nullptr), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_homepage("u", INT_MIN, nullptr, 0), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_get_people_detail("n", nullptr), TAVI_ERR_INVALID_ARG);
    // The script was given no answers and the count stays 0, so the refusal comes from the
    // arguments and not from a failed fetch.
    EXPECT_EQ(script().request_count(), 0u);
}

// ---- Direct loading and odd field names.

TEST_F(Hostile, ParseHomepageJsonSurvivesRandomBytesAndLengths) {
    ASSERT_EQ(tavi_parse_homepage_json(kHomeDoc.data(), kHomeDoc.size()), TAVI_OK);
    // Changed by the lambda below: after each document that loads, the baseline is loaded and
    // swept again, since its strings then have new addresses.
    Sweep base;
    sweep_home(base);

    // The length is separate from the buffer, so the text is often not terminated at len and the
    // loader must go by the length alone. The ASSERTs leave just this lambda, so the loops ask
    // HasFailure() after each call.
    auto one = [&](const std::string& label, const std::string& buf, size_t len) {
        SCOPED_TRACE(label);
        const int rc = tavi_parse_homepage_json(buf.data(), len);
        ASSERT_NE(tavi_last_error(), nullptr);
        const std::string err = tavi_last_error();
        EXPECT_TRUE(rc == TAVI_OK || rc == TAVI_ERR_PARSE) << rc << " " << err;
        // Ties the two together in both directions: success leaves an empty text, and a failure
        // leaves a message.
        EXPECT_EQ(rc == TAVI_OK, err.empty()) << err;
        Sweep now;
        sweep_home(now);
        if (rc == TAVI_OK) {
            // The held text is a verbatim, NUL-terminated copy.
            const char* j = tavi_home_json();
            ASSERT_NE(j, nullptr);
            // memcmp and not a string compare, so bytes after a NUL inside the length are checked
            // as well.
            EXPECT_EQ(std::memcmp(j, buf.data(), len), 0);
            EXPECT_EQ(j[len], '\0');
            ASSERT_EQ(tavi_parse_homepage_json(kHomeDoc.data(), kHomeDoc.size()), TAVI_OK);
            base = Sweep{};
            sweep_home(base);
        } else {
            EXPECT_TRUE(now.fp == base.fp) << "the held homepage changed";
            EXPECT_EQ(now.ptrs, base.ptrs);
        }
    };

    for (uint64_t seed = 1; seed <= 300; ++seed) {
        Rng rng(seed);
        std::string buf(1 + rng.below(256), '\0');
        // Half of the bytes come from 12 characters that matter in JSON, so that some buffers get
        // past the first byte. The others are arbitrary, NUL included.
        for (char& c : buf)
            c = rng.one_in(2) ? "{}[]\":,0 \\tn"[rng.below(12)] : static_cast<char>(rng.below(256));
        one("random seed " + std::to_string(seed), buf, 1 + rng.below(buf.size()));
        if (HasFailure()) return;
    }
    // Every prefix of a real document, so each cut point is met once.
    const std::string small = R"({"Basics":[{"IMDbId":"tt1","Title":"T","Genres":["a"]}]})";
    for (size_t len = 1; len <= small.size(); ++len) {
        one("prefix " + std::to_string(len), small, len);
        if (HasFailure()) return;
    }
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        // Moved by 1000 so that these mutations of the same document are not those of seeds 1 to
        // 300, which already went through the fetch.
        Rng rng(seed + 1000);
        const std::string m = mutate(kHomeDoc, rng);
        // A length of 0 is an invalid argument and not a parse error, so the lambda would report
        // it as a wrong status.
        if (m.empty()) continue;
        one("mutation seed " + std::to_string(seed), m, m.size());
        if (HasFailure()) return;
    }
    one("NUL inside the length", std::string("{}\0\0", 4), 4);
    EXPECT_EQ(tavi_parse_homepage_json(nullptr, 10), TAVI_ERR_INVALID_ARG);
    EXPECT_EQ(tavi_parse_homepage_json("{}", 0), TAVI_ERR_INVALID_ARG);
}

TEST_F(Hostile, BasicFieldAnswersOnlyItsSixNamesWhateverTheName) {
    ASSERT_EQ(tavi_parse_homepage_json(kHomeDoc.data(), kHomeDoc.size()), TAVI_OK);
    const std::string huge(100000, 'a');
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"imdbid", "tt0133093"},   {"IMDBID", "tt0133093"},
        {"IMDbId", "tt0133093"},   {"title", "The Matrix"},
        {"TiTlE", "The Matrix"},   {"TagLine", "Free your mind"},
        {"PLOT", "A hacker..."},   {"posterURL", "p.jpg"},
        {"PictureUrl", "q.jpg"},   {"", nullptr},
        {" title", nullptr},       {"title ", nullptr},
        {"titl", nullptr},         {"titles", nullptr},
        {"title\t", nullptr},      {"poster", nullptr},
        {"picture", nullptr},      {"imdb", nullptr},
        {"id", nullptr},           {"year", nullptr},
        {"genres", nullptr},       {"t\xC3\xADtle", nullptr},
        {"T\xC4\xB0TLE", nullptr}, {"\xFF", nullptr},
        {"%s%n", nullptr},         {huge.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name).substr(0, 20));
        const char* got = tavi_home_basic_field(0, c.name);
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
        // The entry without an IMDb id, and indices out of range, answer nothing.
        for (int i : {1, 2, -1, INT_MAX, INT_MIN})
            EXPECT_EQ(tavi_home_basic_field(i, c.name), nullptr) << i;
    }
    EXPECT_EQ(tavi_home_basic_field(0, nullptr), nullptr);
    // With the entry gone the same question must answer null, and not a pointer into the cleared
    // text.
    tavi_cache_clear();
    EXPECT_EQ(tavi_home_basic_field(0, "title"), nullptr);
}

}  // namespace

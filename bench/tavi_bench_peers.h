// SPDX-License-Identifier: MIT
// The peers' pipelines: zlib's inflation, then another library's parse and
// the same fields read into the same records as our index (the record types
// of the client's internal header; nothing of the client is called).
// nlohmann::json, and RapidJSON validating UTF-8 with full-precision numbers
// as our parser does.
#pragma once

#include <rapidjson/document.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tavi_bench_page.h"
#include "tavi_internal.h"

namespace tavi_bench {

// Members are looked up by their PascalCase name, then camelCase (our index
// also falls back to a case-blind match, which costs it a little more).

struct NlohmannApi {
    using V = nlohmann::json;
    // Null when o is not an object or has neither spelling. The accessors below accept null, so a
    // lookup can be passed straight to them without a check.
    static const V* get(const V& o, const char* pascal, const char* camel) {
        if (!o.is_object()) return nullptr;
        auto it = o.find(pascal);
        if (it == o.end()) it = o.find(camel);
        return it == o.end() ? nullptr : &*it;
    }
    // get_ref reaches the stored string without copying it, so the pointer belongs to the document
    // and lasts no longer than it.
    static const char* str(const V* v) {
        return v && v->is_string() ? v->get_ref<const std::string&>().c_str() : nullptr;
    }
    // On a missing or non-numeric value *d is left alone, so the caller's initial value serves as
    // the default.
    static bool num(const V* v, double* d) {
        if (!v || !v->is_number()) return false;
        *d = v->get<double>();
        return true;
    }
    static long long i64(const V* v) {
        if (!v || !v->is_number()) return 0;
        // An integer is read directly and keeps all its digits; a fractional number goes through
        // double and is cut towards zero, so 3.7 gives 3.
        return v->is_number_float() ? static_cast<long long>(v->get<double>())
                                    : v->get<long long>();
    }
    static bool boolean(const V* v) { return v && v->is_boolean() && v->get<bool>(); }
    // Null or a value of another type counts as an empty array: f is not called, and size() gives
    // 0 to match.
    template <class F>
    static void elements(const V* v, F&& f) {
        if (v && v->is_array())
            for (const V& e : *v) f(e);
    }
    static size_t size(const V* v) { return v && v->is_array() ? v->size() : 0; }
    // nlohmann::json keeps object members sorted by key, so f sees them in that order rather than
    // in the order of the text. The key pointers belong to the document.
    template <class F>
    static void members(const V* v, F&& f) {
        if (v && v->is_object())
            for (auto it = v->begin(); it != v->end(); ++it) f(it.key().c_str(), *it);
    }
};

// The same set of static functions as NlohmannApi over RapidJSON values, with the same results for
// null and wrong types, so that peer_index can be compiled for either. A function added to one is
// needed in both once peer_index uses it.
struct RapidApi {
    using V = rapidjson::Value;
    static const V* get(const V& o, const char* pascal, const char* camel) {
        if (!o.IsObject()) return nullptr;
        // FindMember compares the members one after another, so a name that is absent costs a full
        // scan for each spelling.
        auto it = o.FindMember(pascal);
        if (it == o.MemberEnd()) it = o.FindMember(camel);
        return it == o.MemberEnd() ? nullptr : &it->value;
    }
    static const char* str(const V* v) { return v && v->IsString() ? v->GetString() : nullptr; }
    static bool num(const V* v, double* d) {
        if (!v || !v->IsNumber()) return false;
        *d = v->GetDouble();
        return true;
    }
    static long long i64(const V* v) {
        if (!v || !v->IsNumber()) return 0;
        // Values that fit a signed 64-bit integer are read exactly; others, such as 3.7, go
        // through double and lose the fraction.
        return v->IsInt64() ? v->GetInt64() : static_cast<long long>(v->GetDouble());
    }
    static bool boolean(const V* v) { return v && v->IsBool() && v->GetBool(); }
    template <class F>
    static void elements(const V* v, F&& f) {
        if (v && v->IsArray())
            for (const V& e : v->GetArray()) f(e);
    }
    static size_t size(const V* v) { return v && v->IsArray() ? v->Size() : 0; }
    // Members come in the order of the text here, so the ratings of a title may be ordered
    // differently than with nlohmann::json.
    template <class F>
    static void members(const V* v, F&& f) {
        if (v && v->IsObject())
            for (auto& m : v->GetObject()) f(m.name.GetString(), m.value);
    }
};

// The peer's index: the record arrays of ours, with the string and rating
// arrays of the title basics and playlists in pooled vectors.
struct PeerIndex {
    // The records hold pointers to strings inside the parsed document, so the document must
    // outlive the index.
    std::vector<tavi_idval> list, extent;
    std::vector<tavi_continue> continues;
    std::vector<tavi_level30> level30;
    std::vector<tavi_spotlight> spotlights;
    std::vector<tavi_home_basic> basics;
    std::vector<tavi_person> peoples;
    std::vector<tavi_collection> collections;
    // One inner vector per collection. Records point at the inner buffers, which stay where they
    // are even if the outer vector grows, since growth moves the inner vectors without copying
    // their elements. The same holds for strings and numbers.
    std::vector<std::vector<tavi_playlist>> playlists;
    std::vector<std::vector<const char*>> strings;
    std::vector<std::vector<double>> numbers;
    std::vector<tavi_membership> members;
    std::vector<tavi_profile> profiles;
    tavi_userinfo user{};
};

// Adds one vector to the pool and returns its buffer, which ix owns. Elements that are not strings
// are skipped, so *n can be smaller than the array: ["a", 1, "b"] gives 2. With *n at 0 the
// pointer may be null.
template <class A>
inline const char** strings_of(PeerIndex& ix, const typename A::V* arr, size_t* n) {
    ix.strings.emplace_back();
    auto& v = ix.strings.back();
    v.reserve(A::size(arr));
    A::elements(arr, [&](const typename A::V& e) {
        if (const char* s = A::str(&e)) v.push_back(s);
    });
    *n = v.size();
    // Taken after the last push_back; the buffer is not touched again, so the pointer stays valid
    // as long as ix.
    return v.data();
}

// Reads the sections one by one into ix, which is expected to be empty. A section that is missing
// or not an array comes through as size 0 with no elements, so its vector stays empty and nothing
// fails.
template <class A>
inline void peer_index(const typename A::V& root, PeerIndex& ix) {
    using V = typename A::V;
    auto g = [](const V& o, const char* p, const char* c) { return A::get(o, p, c); };
    auto idvals = [&](const V* arr, std::vector<tavi_idval>& out) {
        out.reserve(A::size(arr));
        A::elements(arr, [&](const V& e) {
            out.push_back({A::str(g(e, "Id", "id")), A::str(g(e, "Value", "value"))});
        });
    };
    idvals(g(root, "List", "list"), ix.list);
    idvals(g(root, "ExtentList", "extentList"), ix.extent);
    const V* arr = g(root, "Continues", "continues");
    ix.continues.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        // Zeroed first, because num() writes nothing when Value is absent.
        tavi_continue c{};
        c.imdb = A::str(g(e, "IMDbId", "imDbId"));
        c.season = static_cast<int>(A::i64(g(e, "Season", "season")));
        c.episode = static_cast<int>(A::i64(g(e, "Episode", "episode")));
        A::num(g(e, "Value", "value"), &c.value);
        c.size = A::i64(g(e, "Size", "size"));
        c.duration = A::str(g(e, "Duration", "duration"));
        c.size_str = A::str(g(e, "SizeStr", "sizeStr"));
        c.is_duration = A::boolean(g(e, "IsDuration", "isDuration"));
        c.updated = A::str(g(e, "UpdatedAt", "updatedAt"));
        ix.continues.push_back(c);
    });
    arr = g(root, "Level30s", "level30s");
    ix.level30.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        // The braces fill the record by position, so the values must keep its field order; two
        // swapped strings would still compile.
        ix.level30.push_back({A::str(g(e, "IMDbID", "imDbID")), A::i64(g(e, "Size", "size")),
                              A::str(g(e, "FileName", "fileName"))});
    });
    arr = g(root, "Spotlights", "spotlights");
    ix.spotlights.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        ix.spotlights.push_back({A::str(g(e, "Logo", "logo")), A::str(g(e, "Items", "items")),
                                 A::str(g(e, "Title", "title")),
                                 static_cast<int>(A::i64(g(e, "OrderIndex", "orderIndex")))});
    });
    arr = g(root, "Basics", "basics");
    ix.basics.reserve(A::size(arr));
    // Three pooled vectors per title (genres, directors, rating names) and 1000 spare for the
    // playlists read later. The generated page has 400 playlists, so the pool does not grow while
    // it is filled.
    ix.strings.reserve(3 * A::size(arr) + 1000);
    A::elements(arr, [&](const V& e) {
        tavi_home_basic b{};
        b.imdb = A::str(g(e, "IMDbId", "imDbId"));
        b.title = A::str(g(e, "Title", "title"));
        b.tagline = A::str(g(e, "TagLine", "tagLine"));
        b.plot = A::str(g(e, "Plot", "plot"));
        b.poster = A::str(g(e, "PosterUrl", "posterUrl"));
        b.picture = A::str(g(e, "PictureUrl", "pictureUrl"));
        b.id = static_cast<int>(A::i64(g(e, "ID", "id")));
        b.year = static_cast<int>(A::i64(g(e, "Year", "year")));
        b.duration = static_cast<int>(A::i64(g(e, "Duration", "duration")));
        b.is_tv = A::boolean(g(e, "IsTVShow", "isTVShow"));
        b.genres = strings_of<A>(ix, g(e, "Genres", "genres"), &b.n_genres);
        b.directors = strings_of<A>(ix, g(e, "Directors", "directors"), &b.n_directors);
        // Both pools get their new entry before the references are taken, since emplace_back may
        // move the entries and leave a reference dangling.
        ix.strings.emplace_back();
        ix.numbers.emplace_back();
        auto& src = ix.strings.back();
        auto& val = ix.numbers.back();
        // The name is stored only once its value has proved numeric, which keeps the two arrays
        // the same length. Of the generated page's three ratings, the percentage string is dropped
        // and two remain.
        A::members(g(e, "Ratings", "ratings"), [&](const char* k, const V& v) {
            double d;
            if (!A::num(&v, &d)) return;
            src.push_back(k);
            val.push_back(d);
        });
        // The buffers may move while ratings are being added, so their addresses are read only
        // now.
        b.rating_src = src.data();
        b.rating_val = val.data();
        b.n_ratings = src.size();
        ix.basics.push_back(b);
    });
    arr = g(root, "Peoples", "peoples");
    ix.peoples.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        ix.peoples.push_back({static_cast<int>(A::i64(g(e, "ID", "id"))),
                              A::str(g(e, "Name", "name")), A::str(g(e, "KnowsFor", "knowsFor")),
                              A::str(g(e, "ProfileUrl", "profileUrl")),
                              A::str(g(e, "IMDbId", "imDbId"))});
    });
    arr = g(root, "CollectionPlaylists", "collectionPlaylists");
    ix.collections.reserve(A::size(arr));
    // Room for each collection up front, so the reference pls below is not invalidated by a later
    // one.
    ix.playlists.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        tavi_collection c{};
        c.id = static_cast<int>(A::i64(g(e, "Id", "id")));
        c.name = A::str(g(e, "Name", "name"));
        c.backdrop = A::str(g(e, "Backdrop", "backdrop"));
        c.cover = A::str(g(e, "Cover", "cover"));
        c.logo = A::str(g(e, "Logo", "logo"));
        c.is_auto = A::boolean(g(e, "IsAuto", "isAuto"));
        ix.playlists.emplace_back();
        auto& pls = ix.playlists.back();
        const V* parr = g(e, "Playlists", "playlists");
        pls.reserve(A::size(parr));
        // The inner strings_of call grows ix.strings, not ix.playlists, so pls stays valid through
        // the loop.
        A::elements(parr, [&](const V& p) {
            tavi_playlist pl{};
            pl.name = A::str(g(p, "Name", "name"));
            pl.origin = A::str(g(p, "OriginCountry", "originCountry"));
            pl.logo = A::str(g(p, "Logo", "logo"));
            pl.imdb = strings_of<A>(ix, g(p, "IMDbIds", "imDbIds"), &pl.n_imdb);
            pls.push_back(pl);
        });
        c.playlists = pls.data();
        c.n_playlists = pls.size();
        ix.collections.push_back(c);
    });
    // Without UserInfo the user record keeps its zeroes: null pointers and counts of 0.
    if (const V* u = g(root, "UserInfo", "userInfo")) {
        ix.user.id = A::str(g(*u, "ID", "id"));
        ix.user.email = A::str(g(*u, "Email", "email"));
        A::elements(g(*u, "Memberships", "memberships"), [&](const V& m) {
            ix.members.push_back({static_cast<int>(A::i64(g(m, "Type", "type"))),
                                  A::str(g(m, "Name", "name")),
                                  A::boolean(g(m, "IsActive", "isActive")),
                                  A::str(g(m, "Expiration", "expiration"))});
        });
        A::elements(g(*u, "Profiles", "profiles"), [&](const V& p) {
            ix.profiles.push_back({static_cast<int>(A::i64(g(p, "ID", "id"))),
                                   A::str(g(p, "Name", "name")), A::str(g(p, "Poster", "poster")),
                                   A::boolean(g(p, "Deleted", "deleted")),
                                   A::boolean(g(p, "IsEnabled", "isEnabled")),
                                   A::boolean(g(p, "IsEmpty", "isEmpty"))});
        });
        // These vectors grow without a reserve, so the user record takes their addresses only
        // after both are complete.
        ix.user.members = ix.members.data();
        ix.user.n_members = ix.members.size();
        ix.user.profiles = ix.profiles.data();
        ix.user.n_profiles = ix.profiles.size();
    }
}

// A peer's whole pipeline over the compressed page: zlib into out (kept by
// the caller), the parse (`parse` fills the document and says whether it is
// an object), the records.
template <class Api, class Doc, class Parse>
bool peer_pipeline(const std::string& z, std::vector<unsigned char>& out, Parse&& parse) {
    // An output of 0 bytes means that inflation failed, and the run is reported as failed.
    size_t n = zlib_inflate(z, out);
    if (n == 0) return false;
    // Declared before ix, so it is destroyed after it and the records' pointers hold to the end.
    // Both are built and freed in each call, so a timed run includes that work.
    Doc doc;
    if (!parse(doc, std::string_view(reinterpret_cast<char*>(out.data()), n))) return false;
    PeerIndex ix;
    peer_index<Api>(doc, ix);
    // A parse that succeeds but yields ten titles or fewer counts as a failure, so an index that
    // found next to nothing is not timed as a good run.
    return ix.basics.size() > 10;
}

inline bool peer_nlohmann(const std::string& z, std::vector<unsigned char>& out) {
    return peer_pipeline<NlohmannApi, nlohmann::json>(
        z, out, [](nlohmann::json& doc, std::string_view text) {
            // No callback, and exceptions turned off: malformed text gives a discarded value,
            // which is not an object, so the next line reports it as false.
            doc = nlohmann::json::parse(text, nullptr, false);
            return doc.is_object();
        });
}

inline bool peer_rapidjson(const std::string& z, std::vector<unsigned char>& out) {
    return peer_pipeline<RapidApi, rapidjson::Document>(
        z, out, [](rapidjson::Document& doc, std::string_view text) {
            // The length is passed because the text is not zero-terminated: out is larger than the
            // page, and what lies after the text is not part of it. Parse copies the strings into
            // the document and leaves out unchanged.
            doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(
                text.data(), text.size());
            return !doc.HasParseError() && doc.IsObject();
        });
}

}  // namespace tavi_bench

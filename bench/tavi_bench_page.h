// SPDX-License-Identifier: MIT
// The bench's homepage: deterministic and realistic (every section populated,
// title basics with prose plots, some non-ASCII words, PascalCase keys), of
// any size, and zlib's streaming inflation of it (the baseline every figure
// is a ratio to).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavi_bench {

// A 64-bit counter generator: the state moves by a fixed odd step, so it runs through 2^64 values
// before it repeats, and the mixing works on a copy. The page is a function of the seed and the
// order of draws, so one draw added or removed anywhere changes everything generated after it.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Yields 0 to n - 1; n must not be zero, as it is the divisor.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    // The top 53 bits over 2^53, which a double holds exactly, so the result can be 0 but stays
    // below 1. word() relies on that bound for its index.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// A vocabulary built once from the generator, then sampled for words, sentences and ids. It keeps
// a reference to the caller's Rng, which must outlive it, and shares its sequence: draws made
// through rng() and draws made by word() come from the same stream.
class Corpus {
  public:
    explicit Corpus(Rng& r) : r_(r) {
        static const char* syl[] = {"ka",  "lo",  "mi",  "ran", "tes", "vor", "shi", "en",  "da",
                                    "qui", "bel", "nor", "str", "ath", "ul",  "zen", "mar", "o",
                                    "pe",  "ric", "gan", "tho", "ly",  "sa",  "ver", "in"};
        static const char* foreign[] = {"café", "naïve",  "über",   "señor", "Zürich",
                                        "東京", "смерть", "façade", "Ærø",   "niño",
                                        "déjà", "Straße", "日本語", "crème", "😀"};
        // Each word joins one to four syllables, so none is empty and sentence() may look at the
        // first character. Duplicates are kept.
        for (int i = 0; i < 30000; ++i) {
            std::string w;
            size_t n = 1 + r_.below(4);
            for (size_t k = 0; k < n; ++k) w += syl[r_.below(sizeof syl / sizeof *syl)];
            words_.push_back(w);
        }
        // The 15 non-ASCII words go last because word() finds them by position from the end; its
        // two constants of 15 must change together with this list.
        for (const char* f : foreign) words_.push_back(f);
    }
    // Common words far more often than rare ones, as in prose.
    const std::string& word() {
        // One draw decides both the kind of word and its place. Below 0.03 a second draw picks one
        // of the last 15 words.
        double u = r_.unit();
        if (u < 0.03) return words_[words_.size() - 1 - r_.below(15)];
        // Squaring u pulls the index towards the front: u = 0.5 gives 0.25 * 30000 = 7500, so
        // nearly half of these draws land in the first quarter of the vocabulary. As u is below 1,
        // the index stays short of the non-ASCII tail.
        return words_[static_cast<size_t>(u * u * (words_.size() - 15))];
    }
    std::string sentence(size_t words) {
        std::string s;
        for (size_t i = 0; i < words; ++i) {
            if (i) s += r_.below(12) == 0 ? ", " : " ";
            std::string w = word();
            // Only ASCII letters are raised; the lead byte of a UTF-8 sequence falls outside a to
            // z and stays as it is, so the text remains valid UTF-8.
            if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            s += w;
        }
        // About one sentence in twenty carries quotes already escaped for JSON (a backslash before
        // each), because q() adds no escapes. They give the parsers some strings to unescape.
        if (r_.below(20) == 0) s += " \\\"quoted\\\"";
        return s + ".";
    }
    std::string prose(size_t sentences) {
        std::string s;
        for (size_t i = 0; i < sentences; ++i) {
            if (i) s += ' ';
            s += sentence(6 + r_.below(14));
        }
        return s;
    }
    std::string imdb() {
        return std::string("tt").append(std::to_string(1000000 + r_.below(9000000)));
    }
    Rng& rng() { return r_; }

  private:
    Rng& r_;
    std::vector<std::string> words_;
};

// Wraps the text in quotes without escaping it, so the argument must already be valid inside a
// JSON string.
inline std::string q(const std::string& s) { return "\"" + s + "\""; }

// Writes the fixed-size sections first, then title basics until the text reaches target. The seed
// is constant, so repeated calls with one target give the same text. The size is a floor: the last
// record and the closing brackets go past it, and a target smaller than the fixed sections leaves
// Basics empty.
inline std::string make_homepage(size_t target) {
    Rng rng{42};
    Corpus c(rng);
    std::string j = "{";
    // Writes one array member and leaves a comma after it, which is valid JSON only because
    // UserInfo always follows the last section.
    auto section = [&](const char* key, size_t n, auto&& element) {
        j += q(key) + ":[";
        for (size_t i = 0; i < n; ++i) {
            if (i) j += ',';
            element(i);
        }
        j += "],";
    };
    section("List", 200, [&](size_t i) {
        j += "{\"Id\":" + q(std::to_string(i)) + ",\"Value\":" + q(c.sentence(3)) + "}";
    });
    // Size runs from 1000000000 to 4999999999, past 32 bits, so a reader has to take it as a
    // 64-bit integer.
    section("Continues", 300, [&](size_t i) {
        j += "{\"IMDbId\":" + q(c.imdb()) + ",\"Season\":" + std::to_string(i % 9) +
             ",\"Episode\":" + std::to_string(i % 24) +
             ",\"Value\":" + std::to_string(c.rng().unit()) +
             ",\"Size\":" + std::to_string(1000000000 + c.rng().below(4000000000)) +
             ",\"Duration\":\"01:42:17\",\"SizeStr\":\"3.4 GB\",\"IsDuration\":true," +
             "\"UpdatedAt\":\"2024-05-01T12:00:00Z\"}";
    });
    // The id key here ends in a capital D, unlike IMDbId in the other sections; readers match it
    // exactly.
    section("Level30s", 500, [&](size_t) {
        j += "{\"IMDbID\":" + q(c.imdb()) + ",\"Size\":" + std::to_string(c.rng().below(1u << 31)) +
             ",\"FileName\":" + q(c.word() + "." + c.word() + ".2160p.mkv") + "}";
    });
    // Items is a single string of three ids joined by commas, not an array.
    section("Spotlights", 40, [&](size_t i) {
        j += "{\"Logo\":\"https://img.example/logo/" + std::to_string(i) +
             ".png\",\"Items\":" + q(c.imdb() + "," + c.imdb() + "," + c.imdb()) +
             ",\"Title\":" + q(c.sentence(4)) + ",\"OrderIndex\":" + std::to_string(i) + "}";
    });
    section("ExtentList", 200, [&](size_t i) {
        j += "{\"Id\":" + q(std::string("x").append(std::to_string(i))) +
             ",\"Value\":" + q(c.word()) + "}";
    });
    section("Peoples", 2000, [&](size_t i) {
        j += "{\"ID\":" + std::to_string(i) + ",\"Name\":" + q(c.word() + " " + c.word()) +
             ",\"KnowsFor\":" + q(c.sentence(3)) + ",\"ProfileUrl\":\"https://img.example/p/" +
             std::to_string(i) +
             ".jpg\",\"IMDbId\":" + q(std::string("nm").append(std::to_string(i))) + "}";
    });
    // The deepest nesting of the page: 80 collections of 5 playlists with 30 ids each, 12000 short
    // strings in all.
    section("CollectionPlaylists", 80, [&](size_t i) {
        j +=
            "{\"Id\":" + std::to_string(i) + ",\"Name\":" + q(c.sentence(2)) +
            ",\"Backdrop\":\"https://img.example/b.jpg\",\"Cover\":\"https://img.example/c.jpg\"," +
            "\"Logo\":\"https://img.example/l.png\",\"IsAuto\":false,\"Playlists\":[";
        for (int p = 0; p < 5; ++p) {
            if (p) j += ',';
            j += "{\"Name\":" + q(c.sentence(2)) + ",\"OriginCountry\":\"FR\",\"Logo\":\"l\"," +
                 "\"IMDbIds\":[";
            for (int k = 0; k < 30; ++k) {
                if (k) j += ',';
                j += q(c.imdb());
            }
            j += "]}";
        }
        j += "]}";
    });
    j += "\"UserInfo\":{\"ID\":\"u-123\",\"Email\":\"someone@example.org\",\"Memberships\":[";
    j += "{\"Type\":1,\"Name\":\"Premium\",\"IsActive\":true,\"Expiration\":\"2030-01-01\"}],";
    j += "\"Profiles\":[";
    for (int p = 0; p < 5; ++p)
        j += std::string(p ? "," : "").append("{\"ID\":") + std::to_string(p) +
             ",\"Name\":" + q(c.word()) +
             ",\"Poster\":\"https://img.example/a.png\",\"Deleted\":false," +
             "\"IsEnabled\":true,\"IsEmpty\":false}";
    j += "]},\"Basics\":[";
    // The size is tested before each record, so a record is always written whole.
    for (size_t i = 0; j.size() < target; ++i) {
        if (i) j += ',';
        // Ratings mixes types on purpose of the data: IMDb (1.0 to 9.9) and Metacritic are
        // numbers, while RottenTomatoes is a string such as "57%", which an index of numeric
        // ratings passes over.
        j += "{\"IMDbId\":" + q(c.imdb()) + ",\"Title\":" + q(c.sentence(1 + c.rng().below(4))) +
             ",\"TagLine\":" + q(c.sentence(6)) + ",\"Plot\":" + q(c.prose(3 + c.rng().below(6))) +
             ",\"PosterUrl\":\"https://img.example/poster/" + std::to_string(i) +
             ".jpg\",\"PictureUrl\":\"https://img.example/pic/" + std::to_string(i) +
             ".jpg\",\"ID\":" + std::to_string(i) +
             ",\"Year\":" + std::to_string(1950 + c.rng().below(75)) +
             ",\"Duration\":" + std::to_string(80 + c.rng().below(100)) +
             ",\"IsTVShow\":" + (c.rng().below(3) ? "false" : "true") + ",\"Genres\":[" +
             q(c.word()) + "," + q(c.word()) + "],\"Directors\":[" + q(c.word() + " " + c.word()) +
             "],\"Ratings\":{\"IMDb\":" + std::to_string(1 + c.rng().below(90) / 10.0) +
             ",\"Metacritic\":" + std::to_string(c.rng().below(100)) + ",\"RottenTomatoes\":\"" +
             std::to_string(c.rng().below(100)) + "%\"}}";
    }
    j += "]}";
    return j;
}

inline std::string zcompress(const std::string& text) {
    // cap goes in as the room available, the worst case for this input, and comes back from
    // compress2 as the length written. The string is cut to that length below; otherwise zero
    // bytes would trail the stream.
    uLongf cap = compressBound(text.size());
    std::string out(cap, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                  reinterpret_cast<const Bytef*>(text.data()), text.size(), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(cap);
    return out;
}

// zlib's streaming inflation into out, whose capacity the caller keeps for
// every call (so the baseline allocates nothing and frees nothing that a
// measured step could reuse); the bytes made, 0 on failure.
inline size_t zlib_inflate(const std::string& z, std::vector<unsigned char>& out) {
    // Zeroed fields select zlib's default allocator and must be set before inflateInit.
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return 0;
    // The cast only satisfies zlib's non-const field type; inflate reads the input and does not
    // write it.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the whole input and room for the whole output are given at once.
    // Truncated or corrupt data, or an output buffer that is too small, ends in another status and
    // so in 0; a valid stream of no bytes also returns 0.
    int st = inflate(&s, Z_NO_FLUSH);
    size_t n = st == Z_STREAM_END ? s.total_out : 0;
    inflateEnd(&s);
    return n;
}

}  // namespace tavi_bench

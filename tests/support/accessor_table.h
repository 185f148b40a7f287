// SPDX-License-Identifier: MIT
// Every exported accessor of the four resources in one table, read at every
// valid index and at the edges around each count, with its documented
// default and the range its values must lie in. The hostile-input suite,
// the homepage accessor tests and the fuzz harnesses all drive it, so an
// accessor added to the library is added here once. Needs no GoogleTest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavi_test {

enum class Resource { kHome, kCollections, kPerson, kPopular };

// One call of one accessor.
struct AccessorRead {
    const char* name;   // the accessor, e.g. "tavi_home_basic_genre"
    std::string where;  // the call with its arguments, for messages
    bool in_range;      // every index (and field name) names something held
    bool is_string;     // str is what it returned
    const char* str;    // the string returned, or null
    std::string value;  // the result as text (show below)
    std::string dflt;   // the documented default as text
    bool value_ok;      // the result lies in its documented range
};

using AccessorVisitor = std::function<void(const AccessorRead&)>;

// Calls visit for every accessor of r: those without an index once, the
// others at INT_MIN, -2, -1, every valid index, n, n + 1 and INT_MAX, nested
// ones under every outer index so read. Out of range (or with nothing held),
// every result must be its default.
void read_all(Resource r, const AccessorVisitor& visit);
void read_all(const AccessorVisitor& visit);  // the four resources in turn

// The documented default of the accessor name ("" when unknown).
std::string accessor_default(const char* name);

// A result as text: strings quoted, null as "null", long long with "LL".
std::string show(const char* s);
std::string show(int v);
std::string show(long long v);
std::string show(double v);

}  // namespace tavi_test

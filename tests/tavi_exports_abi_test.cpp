// SPDX-License-Identifier: MIT
// The shared library's exported surface, read from its dynamic symbol table
// and checked against the published list; then loaded the way a host does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kVersion = "TAVI_1.0";
constexpr const char* kVersion11 = "TAVI_1.1";

// One row of the symbol table, with the columns kept as readelf prints them. The name is stored
// without its version suffix.
struct DynSym {
    std::string type, bind, vis, ndx, name, version;
    bool default_version = false;  // "@@": the version a new link binds to
};

// Parses `readelf --dyn-syms -W`: Num: Value Size Type Bind Vis Ndx Name.
std::vector<DynSym> read_dynsyms(const std::string& path) {
    std::vector<DynSym> out;
    // The quotes let the path contain spaces, though not a single quote. Error text is folded into
    // the pipe, where the row filter below drops it.
    std::string cmd = "readelf --dyn-syms -W '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run readelf";
        return out;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string num, value, size;
        DynSym s;
        // Seven columns are required but the name is read separately, since a row may have none,
        // as the table's null entry does.
        if (!(in >> num >> value >> size >> s.type >> s.bind >> s.vis >> s.ndx)) continue;
        // Keeps rows whose first column looks like "12:". The heading "Num:" also ends in a colon
        // but does not start with a digit.
        if (num.size() < 2 || num.back() != ':' ||
            !std::isdigit(static_cast<unsigned char>(num[0])))
            continue;
        in >> s.name;
        // For "tavi_version@@TAVI_1.0", at is 12, the version starts at 14 and the name is cut to
        // 12 characters. The version must be copied before the cut. Without "@" the version stays
        // empty.
        size_t at = s.name.find('@');
        if (at != std::string::npos) {
            s.default_version = s.name.compare(at, 2, "@@") == 0;
            s.version = s.name.substr(at + (s.default_version ? 2 : 1));
            s.name.resize(at);
        }
        if (!s.name.empty()) out.push_back(s);
    }
    // pclose() waits for readelf and returns its exit status; the rows already parsed are returned
    // even when this fails.
    EXPECT_EQ(pclose(p), 0) << "readelf failed on " << path;
    return out;
}

struct Listed {
    std::string name, node;
};

// Function names of the list: the identifier before "(" on each entry line,
// at TAVI_1.0 until a comment line names TAVI_1.1.
std::vector<Listed> read_list(const std::string& path) {
    std::vector<Listed> names;
    std::string node = kVersion;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#' && line.find(kVersion11) != std::string::npos)
            node = kVersion11;
        if (line.empty() || line[0] == '#') continue;
        size_t paren = line.find('(');
        if (paren == std::string::npos) {
            ADD_FAILURE() << "list entry without argument list: " << line;
            continue;
        }
        size_t end = paren;
        while (end > 0 && line[end - 1] == ' ') --end;
        size_t begin = end;
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) ||
                             line[begin - 1] == '_'))
            --begin;
        names.push_back({line.substr(begin, end - begin), node});
    }
    return names;
}

// Puts each name on its own indented line in sorted order; an empty set gives an empty string.
std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += "\n  " + n;
    return s;
}

class Exports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        syms = read_dynsyms(TAVI_SO_PATH);
        auto names = read_list(std::string(TAVI_TESTS_DIR) + "/abi_exports.txt");
        for (const Listed& l : names) {
            listed.insert(l.name);
            node_of[l.name] = l.node;
        }
        EXPECT_EQ(listed.size(), names.size()) << "the list names a function twice";
    }
    static bool defined(const DynSym& s) { return s.ndx != "UND"; }
    // The linker's own marker for a version node defined by the version script.
    static bool version_node(const DynSym& s) {
        return s.ndx == "ABS" && s.type == "OBJECT" && (s.name == kVersion || s.name == kVersion11);
    }
    static inline std::vector<DynSym> syms;
    static inline std::set<std::string> listed;
    static inline std::map<std::string, std::string> node_of;
};

TEST_F(Exports, ListNamesOnlyTaviFunctions) {
    ASSERT_FALSE(listed.empty());
    for (const auto& n : listed) EXPECT_EQ(n.rfind("tavi_", 0), 0u) << n;
}

TEST_F(Exports, EveryDefinedSymbolIsATaviFunctionAtItsVersionNode) {
    ASSERT_FALSE(syms.empty()) << "no dynamic symbols read from " << TAVI_SO_PATH;
    std::set<std::string> stray;
    for (const DynSym& s : syms) {
        if (!defined(s) || version_node(s)) continue;
        bool ok = s.name.rfind("tavi_", 0) == 0 && s.type == "FUNC" && s.bind == "GLOBAL" &&
                  s.vis == "DEFAULT" && s.default_version && node_of.count(s.name) &&
                  s.version == node_of[s.name];
        if (!ok)
            stray.insert(s.name + " (" + s.type + " " + s.bind + " " + s.vis + " @" + s.version +
                         ")");
    }
    EXPECT_TRUE(stray.empty()) << "exported beyond the ABI:" << joined(stray);
}

TEST_F(Exports, ExportedFunctionsAreExactlyTheListedOnes) {
    std::set<std::string> exported;
    for (const DynSym& s : syms)
        if (defined(s) && !version_node(s)) exported.insert(s.name);
    // The difference is taken in both directions, and both checks are non-fatal, so one run
    // reports additions and removals together.
    std::set<std::string> unlisted, missing;
    for (const auto& n : exported)
        if (!listed.count(n)) unlisted.insert(n);
    for (const auto& n : listed)
        if (!exported.count(n)) missing.insert(n);
    EXPECT_TRUE(unlisted.empty()) << "exported but not listed:" << joined(unlisted);
    EXPECT_TRUE(missing.empty()) << "listed but not exported:" << joined(missing);
}

// TAVI_1.1 must inherit TAVI_1.0, so that a 1.1 runtime satisfies a 1.0 program.
TEST(VersionNodes, OneOneInheritsOneZero) {
    std::string cmd = std::string("readelf -V -W '") + TAVI_SO_PATH + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0);
    size_t d = out.find(".gnu.version_d");
    ASSERT_NE(d, std::string::npos) << "no version definitions:\n" << out;
    size_t def = out.find("Name: TAVI_1.1", d);
    ASSERT_NE(def, std::string::npos) << out;
    size_t line_end = out.find('\n', def);
    size_t next = out.find('\n', line_end + 1);
    std::string parent = out.substr(line_end + 1, next - line_end - 1);
    EXPECT_NE(parent.find("Parent 1: TAVI_1.0"), std::string::npos)
        << "TAVI_1.1 definition not followed by its parent TAVI_1.0:\n"
        << out.substr(d, 800);
}

TEST(LoadedLibrary, ResolvesEverythingAndReportsItsVersion) {
    void* h = dlopen(TAVI_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using version_fn = const char* (*)();
    auto plain = reinterpret_cast<version_fn>(dlsym(h, "tavi_version"));
    auto versioned = reinterpret_cast<version_fn>(dlvsym(h, "tavi_version", kVersion));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain, versioned);
    EXPECT_STREQ(plain(), "1.1.0");
    EXPECT_NE(dlvsym(h, "tavi_set_threads", kVersion11), nullptr);
    EXPECT_EQ(dlvsym(h, "tavi_set_threads", kVersion), nullptr) << "a 1.1 function at 1.0";
    EXPECT_EQ(dlsym(h, "tarnix_http_curl"), nullptr) << "transport functions stay hidden";
    EXPECT_EQ(dlsym(h, "tavi_set_err"), nullptr) << "internal functions stay hidden";
    dlclose(h);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The version a host compiles against (the generated macros of tavi.h) and
// the one it loads (tavi_version() of the shared library) agree, and the
// library carries the versioned SONAME with its symlink chain.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tavi.h"

namespace {

namespace fs = std::filesystem;

#define TAVI_STR2(x) #x
#define TAVI_STR(x) TAVI_STR2(x)

TEST(Version, MacrosAgreeWithTheLoadedLibrary) {
    // The parts spell the string, so neither can drift from the other.
    const std::string parts = std::to_string(TAVI_VERSION_MAJOR) + "." +
                              std::to_string(TAVI_VERSION_MINOR) + "." +
                              std::to_string(TAVI_VERSION_PATCH);
    EXPECT_EQ(parts, TAVI_VERSION_STRING);
    EXPECT_STREQ(TAVI_VERSION_STRING, "1.1.0");
    static_assert(TAVI_VERSION_MAJOR == 1 && TAVI_VERSION_MINOR == 1 && TAVI_VERSION_PATCH == 0);

    void* h = dlopen(TAVI_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using version_fn = const char* (*)();
    auto version = reinterpret_cast<version_fn>(dlsym(h, "tavi_version"));
    ASSERT_NE(version, nullptr) << dlerror();
    EXPECT_STREQ(version(), TAVI_VERSION_STRING);
    dlclose(h);
}

std::string soname_of(const std::string& path) {
    std::string out;
    std::string cmd = "readelf -d '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        size_t at = l.find("Library soname: [");
        if (at == std::string::npos) continue;
        at += 17;
        out = l.substr(at, l.find(']', at) - at);
    }
    pclose(p);
    return out;
}

TEST(Version, SonameCarriesTheMajorVersionWithItsSymlinkChain) {
    const fs::path real(TAVI_SO_PATH);
    const fs::path dir = real.parent_path();
    const std::string base = "libtarnix-lumevo-quorel-catalogue-client.so";
    const std::string major = base + "." TAVI_STR(TAVI_VERSION_MAJOR);

    EXPECT_EQ(real.filename().string(), base + "." TAVI_VERSION_STRING);
    EXPECT_EQ(soname_of(real.string()), major);
    // The development name a host links by, and the SONAME the loader looks
    // for, are both links that end at the one real file.
    for (const std::string& link : {base, major}) {
        SCOPED_TRACE(link);
        const fs::path p = dir / link;
        ASSERT_TRUE(fs::is_symlink(p));
        EXPECT_TRUE(fs::equivalent(p, real));
    }
    EXPECT_EQ(fs::read_symlink(dir / base).string(), major);
    EXPECT_EQ(fs::read_symlink(dir / major).string(), real.filename().string());
}

}  // namespace

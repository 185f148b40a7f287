// SPDX-License-Identifier: MIT
// The offline backend's test fixture: the client with the backend
// installed on the built corpus, a scratch directory, and a request sent
// straight to the backend as the catalogue GET would send it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tavi.h"
#include "test_files.h"

namespace tavi_test {

namespace fsys = std::filesystem;

inline constexpr const char* kFakeHost = "http://cat.test";

inline std::string corpus_path(const char* name) {
    return std::string(TAVI_CORPUS_DIR) + "/" + name;
}

// What one request through the backend handed back.
struct Reply {
    int rc = 0;
    long code = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int body_calls = 0;
    bool has_err = false;
    std::string err;

    const std::string* header(const char* name) const;
};

// Sends one request straight to the backend; stop is what the callbacks
// answer, which the backend must ignore.
Reply send(const char* url, std::vector<const char*> lines = {}, int stop = 0);

inline std::string url_of(const std::string& tail) {
    return std::string(kFakeHost) + "/api/AAA/" + tail;
}

long long hash_of(const std::string& text);

// The client on the backend over the built corpus, no fault, counters zero.
class OfflineBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        tavi_set_host(kFakeHost);
        ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_NONE), 0);
        ASSERT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
        tavi_fake_reset();
        ASSERT_EQ(tavi_use_fake(), 0);
    }
    void TearDown() override {
        tavi_fake_mode(TAVI_FAULT_NONE);
        tavi_fake_corpus(TAVI_CORPUS_DIR);
        tavi_fake_reset();
        tavi_shutdown();
    }
};

}  // namespace tavi_test

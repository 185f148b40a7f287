/* SPDX-License-Identifier: MIT */
/*
 * tarnix_curl_setopt.h: how the libcurl transports set their options
 * (internal, never exported). libcurl copies option texts, and a copy that
 * fails leaves the option at its default: no proxy set means the proxy
 * variables decide, no CA file means the system store, no credentials means
 * none are sent. So every option is checked and the first failure ends the
 * request before anything is sent.
 */
#ifndef TARNIX_CURL_SETOPT_H
#define TARNIX_CURL_SETOPT_H

#include <curl/curl.h>
#include <stdio.h>

#include <type_traits>

/* The text a transport reports for a failed option or query: "transport
 * setup failed: " and the name in lower case, without CURLOPT_/CURLINFO_. */
#define TARNIX_SETUP_ERROR "transport setup failed: "

class tarnix_curl_setopt {
  public:
    explicit tarnix_curl_setopt(CURL* e) : e_(e) {}

    /* Sets o to v unless an earlier option failed. v has the type libcurl
     * reads for o: a long, a curl_off_t, a pointer or a function. */
    template <typename T>
    tarnix_curl_setopt& operator()(CURLoption o, T v) {
        static_assert(
            !std::is_integral_v<T> || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>,
            "libcurl reads a long or a curl_off_t");
        if (ok_ && curl_easy_setopt(e_, o, v) != CURLE_OK) {
            ok_ = false;
            failed_ = o;
        }
        return *this;
    }

    bool ok() const { return ok_; }

    /* The message for the option that failed, in buf. */
    const char* error(char* buf, size_t size) const {
        const curl_easyoption* opt = curl_easy_option_by_id(failed_);
        return name_error(buf, size, opt ? opt->name : "option");
    }

    /* TARNIX_SETUP_ERROR and name (upper case as libcurl spells it) in lower
     * case, in buf. */
    static const char* name_error(char* buf, size_t size, const char* name) {
        int n = snprintf(buf, size, TARNIX_SETUP_ERROR "%s", name);
        for (size_t i = sizeof TARNIX_SETUP_ERROR - 1; n > 0 && i < size && buf[i]; ++i) {
            if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] - 'A' + 'a');
        }
        return buf;
    }

  private:
    CURL* e_;
    bool ok_ = true;
    CURLoption failed_ = CURLOPT_LASTENTRY;
};

#endif /* TARNIX_CURL_SETOPT_H */

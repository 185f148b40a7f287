// SPDX-License-Identifier: MIT
// Retry-After of the last GET's response (tavi_last_retry_after): delta
// seconds, or an HTTP-date in any of its three forms counted from the
// response's Date (else from the clock).
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "tavi_common.h"

namespace {

// -1 until a response carries a readable Retry-After: none, or no GET yet.
long s_retry_after = -1;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// A cursor over one field value; every reader advances only on a match.
struct Cursor {
    const char* p;

    bool lit(const char* s) {
        const size_t n = std::strlen(s);
        if (std::strncmp(p, s, n) != 0) return false;
        p += n;
        return true;
    }
    // Exactly n digits.
    bool num(int n, int* out) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') return false;
            v = v * 10 + (p[i] - '0');
        }
        p += n;
        *out = v;
        return true;
    }
    // One of names, matched case-sensitively as the date grammar says.
    template <size_t N>
    bool name(const char* const (&names)[N], int* out) {
        for (size_t i = 0; i < N; ++i)
            if (lit(names[i])) {
                *out = static_cast<int>(i);
                return true;
            }
        return false;
    }
};

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid(const Stamp& s) {
    static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int len = kLen[s.month] + (s.month == 1 && leap(s.year) ? 1 : 0);
    return s.day >= 1 && s.day <= len && s.hour <= 23 && s.minute <= 59 && s.second <= 60;
}

// Seconds since 1970 of a UTC stamp, without the process's time zone.
int64_t epoch_seconds(const Stamp& s) {
    // Days from civil: March-based years make February the last month.
    const int y = s.year - (s.month < 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (s.month + 10) % 12;  // s.month counts from 0
    const int doy = (153 * mp + 2) / 5 + s.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

bool time_of_day(Cursor& c, Stamp* s) {
    return c.num(2, &s->hour) && c.lit(":") && c.num(2, &s->minute) && c.lit(":") &&
           c.num(2, &s->second);
}

// A two-digit year is the latest one with those digits that is not more
// than 50 years ahead of the clock.
int full_year(int yy) {
    const time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    const int this_year = tm.tm_year + 1900;
    int y = this_year - this_year % 100 + yy + 100;
    while (y > this_year + 50) y -= 100;
    return y;
}

// Sun, 06 Nov 1994 08:49:37 GMT / Sunday, 06-Nov-94 08:49:37 GMT /
// Sun Nov  6 08:49:37 1994. The day name is checked for form only.
bool http_date(const char* v, int64_t* out) {
    Stamp s;
    int wday = 0;
    Cursor c{v};
    bool ok = false;
    if (c.name(kDays, &wday) && c.lit(", ")) {
        ok = c.num(2, &s.day) && c.lit(" ") && c.name(kMonths, &s.month) && c.lit(" ") &&
             c.num(4, &s.year) && c.lit(" ") && time_of_day(c, &s) && c.lit(" GMT");
    } else if (c = Cursor{v}; c.name(kLongDays, &wday) && c.lit(", ")) {
        int yy = 0;
        ok = c.num(2, &s.day) && c.lit("-") && c.name(kMonths, &s.month) && c.lit("-") &&
             c.num(2, &yy) && c.lit(" ") && time_of_day(c, &s) && c.lit(" GMT");
        s.year = full_year(yy);
    } else if (c = Cursor{v}; c.name(kDays, &wday) && c.lit(" ")) {
        ok = c.name(kMonths, &s.month) && c.lit(" ") &&
             (c.lit(" ") ? c.num(1, &s.day) : c.num(2, &s.day)) && c.lit(" ") &&
             time_of_day(c, &s) && c.lit(" ") && c.num(4, &s.year);
    }
    if (!ok || *c.p || !valid(s)) return false;
    *out = epoch_seconds(s);
    return true;
}

// 1 to 10 digits and nothing else.
bool delta_seconds(const char* v, long* out) {
    const size_t n = std::strlen(v);
    if (n < 1 || n > 10 || std::strspn(v, "0123456789") != n) return false;
    long s = 0;
    for (size_t i = 0; i < n; ++i) s = s * 10 + (v[i] - '0');
    *out = s;
    return true;
}

// A field value without the optional white space around it.
struct Trimmed {
    char text[64];
    bool fits;
    explicit Trimmed(const char* v) {
        while (*v == ' ' || *v == '\t') ++v;
        size_t n = std::strlen(v);
        while (n && (v[n - 1] == ' ' || v[n - 1] == '\t')) --n;
        fits = n < sizeof text;
        if (!fits) n = 0;
        std::memcpy(text, v, n);
        text[n] = '\0';
    }
};

long read_retry_after(const tarnix_buf* hdrs) {
    const char* raw = tarnix_hdrs_get(hdrs, "Retry-After");
    if (!raw) return -1;
    // No valid form is anywhere near this long.
    const Trimmed v(raw);
    if (!v.fits) return -1;
    long secs = 0;
    if (delta_seconds(v.text, &secs)) return secs;
    int64_t at = 0;
    if (!http_date(v.text, &at)) return -1;
    int64_t base = static_cast<int64_t>(std::time(nullptr));
    if (const char* d = tarnix_hdrs_get(hdrs, "Date")) {
        const Trimmed dv(d);
        int64_t sent = 0;
        if (dv.fits && http_date(dv.text, &sent)) base = sent;
    }
    if (at <= base) return 0;
    const int64_t wait = at - base;
    return wait > LONG_MAX ? -1 : static_cast<long>(wait);
}

}  // namespace

void tavi_retry_after_note(const tarnix_buf* hdrs) {
    s_retry_after = hdrs ? read_retry_after(hdrs) : -1;
}

void tavi_retry_after_reset(void) { s_retry_after = -1; }

extern "C" TAVI_API long tavi_last_retry_after(void) { return s_retry_after; }

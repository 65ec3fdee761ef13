// Time-zone conversions through the C library's zone database.
#include "sim/clock.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace korvane::sim {

namespace {

// TZ is process-wide state: every conversion sets it under this lock and puts it back.
std::mutex& tz_mutex() {
    static std::mutex m;
    return m;
}

// Holds the TZ lock for its whole lifetime. The mutex is not recursive, so a thread must never
// open a second scope inside the first.
class ZoneScope {
public:
    explicit ZoneScope(const std::string& tz) : lock_(tz_mutex()) {
        const char* old = std::getenv("TZ");
        if (old != nullptr) {
            // Copied, because the setenv below may invalidate the pointer that getenv returned.
            old_ = old;
        }
        setenv("TZ", tz.c_str(), 1);
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;
    ZoneScope(ZoneScope&&) = delete;
    ZoneScope& operator=(ZoneScope&&) = delete;
    ~ZoneScope() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // A TZ that was absent is removed again, not left set.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Declared first so that it is released last, after the destructor has restored TZ.
    std::lock_guard<std::mutex> lock_;
    std::optional<std::string> old_;
};

// Accepts digits only, without sign or space, and leaves out untouched on failure. Callers ask for
// four digits at most, so v cannot overflow.
bool read_int(std::string_view text, std::size_t pos, std::size_t len, int& out) {
    if (pos + len > text.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

LocalTime to_local(double unix_secs, const std::string& tz) {
    // Setting TZ races with getenv on other threads, so the zone is asked once per zone and UTC hour
    // (offsets change on whole hours) and the answer kept.
    static std::mutex cache_mutex;
    static std::map<std::pair<std::string, long long>, long> offsets;
    const double hour_secs = 3600.0;
    // Rounds down, not towards zero, so the second before 1970 falls in hour -1.
    auto hour = static_cast<long long>(std::floor(unix_secs / hour_secs));
    long offset = 0;
    {
        // Lock order is cache_mutex, then the TZ lock inside ZoneScope. from_local takes only the
        // second, so the two cannot deadlock.
        std::lock_guard<std::mutex> lock(cache_mutex);
        auto key = std::make_pair(tz, hour);
        auto it = offsets.find(key);
        if (it == offsets.end()) {
            ZoneScope zone(tz);
            auto t = static_cast<std::time_t>(hour * 3600LL);
            std::tm tm{};
            localtime_r(&t, &tm);
            it = offsets.emplace(key, tm.tm_gmtoff).first;
        }
        offset = it->second;
    }
    double local = unix_secs + static_cast<double>(offset);
    // With offset 0, the instant -1 gives day -1 and 86399 seconds, so secs is never negative.
    double day = std::floor(local / 86400.0);
    LocalTime out;
    out.date = date_from_days(static_cast<int>(day));
    out.secs = local - day * 86400.0;
    return out;
}

double from_local(LocalTime local, const std::string& tz) {
    ZoneScope zone(tz);
    // mktime works in whole seconds; the fraction is set aside and added back at the end.
    double whole = std::floor(local.secs);
    std::tm tm{};
    // 20240315 becomes year 124, month 2 and day 15, as std::tm counts from 1900 and from January.
    tm.tm_year = local.date / 10000 - 1900;
    tm.tm_mon = (local.date / 100) % 100 - 1;
    tm.tm_mday = local.date % 100;
    // Split into fields: mktime would otherwise pick the zone's offset at midnight, wrong on days the
    // clocks change.
    auto total = static_cast<int>(whole);
    tm.tm_hour = total / 3600;
    tm.tm_min = (total / 60) % 60;
    tm.tm_sec = total % 60;
    // A negative value lets mktime work out whether summer time applies.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) + (local.secs - whole);
}

std::optional<LocalTime> parse_local(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The length is tested first, which keeps the fixed indexes below in bounds.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (!read_int(text, 0, 4, y) || !read_int(text, 5, 2, mo) || !read_int(text, 8, 2, d) ||
        !read_int(text, 11, 2, h) || !read_int(text, 14, 2, mi) || !read_int(text, 17, 2, s)) {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    int date = y * 10000 + mo * 100 + d;
    if (date_from_days(days_from_date(date)) != date) {
        return std::nullopt;  // 31 April and the like
    }
    return LocalTime{date, h * 3600.0 + mi * 60.0 + s};
}

int map_into_range(int date, DateRange range) {
    int day = days_from_date(date);
    int first = days_from_date(range.first);
    int last = days_from_date(range.last);
    if (day >= first && day <= last) {
        return date;
    }
    if (last - first >= 6) {
        // Rounds the number of weeks up: day 100 with range 110 to 130 moves 2 weeks to 114, and
        // day 150 moves back 3 weeks to 129. The span of at least seven days guarantees a landing
        // inside.
        int shift = day < first ? (first - day + 6) / 7 : -((day - last + 6) / 7);
        return date_from_days(day + shift * 7);
    }
    for (int d = first; d <= last; ++d) {
        // The second modulo lifts negative remainders: a difference of -8 gives 6, and -7 gives 0,
        // a match.
        if ((((d - day) % 7) + 7) % 7 == 0) {
            return date_from_days(d);
        }
    }
    return range.first;
}

}  // namespace korvane::sim

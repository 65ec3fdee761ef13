// Time-zone conversions through ICU's zone database, which needs no process-wide state such as TZ.
#include "schedule/clock.hpp"

#include <cmath>
#include <map>
#include <memory>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace korvane::schedule {

namespace {

// Converts between UNIX instants and wall-clock readings, checks written local times and moves
// dates into a calendar range. Both conversions take their zone from a per-thread cache, ask ICU
// for the offset in milliseconds, and fall back to a zero offset, that is UTC, if ICU reports an
// error. Dates travel as yyyymmdd numbers and become day counts wherever arithmetic is needed.
constexpr std::size_t kMaxCachedZones = 64;

// The zone named tz, or kDefaultZone when ICU does not know it. Zones are kept per thread: ICU's zone
// objects are not meant to be shared between threads without care, and making one costs a lookup.
const icu::TimeZone& zone(const std::string& tz) {
    thread_local std::map<std::string, std::unique_ptr<icu::TimeZone>> zones;
    auto it = zones.find(tz);
    if (it != zones.end()) {
        return *it->second;
    }
    // Emptying the cache destroys its zones, so a reference from an earlier call must not be used
    // after calling this again.
    if (zones.size() >= kMaxCachedZones) {
        zones.clear();
    }
    std::unique_ptr<icu::TimeZone> made(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(tz)));
    // ICU answers an unrecognised name with its "unknown" zone rather than null. The replacement
    // is stored under the name asked for, so the next lookup of that name is a plain hit.
    if (!made || *made == icu::TimeZone::getUnknown()) {
        made.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(kDefaultZone)));
    }
    return *zones.emplace(tz, std::move(made)).first->second;
}

// Accepts digits only, so signs and spaces fail; out is written only on success.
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

bool known_zone(const std::string& tz) {
    std::unique_ptr<icu::TimeZone> made(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(tz)));
    return made && *made != icu::TimeZone::getUnknown();
}

LocalTime to_local(double unix_secs, const std::string& tz) {
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone(tz).getOffset(unix_secs * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) {
        raw = 0;
        dst = 0;
    }
    double local = unix_secs + static_cast<double>(raw + dst) / 1000.0;
    // Rounding down, not towards zero, keeps secs within the day before 1970 too: local -1 gives
    // day -1 and 86399 s. With an offset of 3600, instant 90000 is local 93600: day 1, 7200 s.
    double day = std::floor(local / 86400.0);
    LocalTime out;
    out.date = date_from_days(static_cast<int>(day));
    out.secs = local - day * 86400.0;
    return out;
}

double from_local(LocalTime local, const std::string& tz) {
    double local_ms = (static_cast<double>(days_from_date(local.date)) * 86400.0 + local.secs) * 1000.0;
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    const icu::TimeZone& z = zone(tz);
    // Only BasicTimeZone lets the caller choose the offset around a clock change. In Paris, 02:30
    // on 2024-03-31 does not exist and is read at +1 h, giving 01:30 UTC.
    if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&z)) {
        basic->getOffsetFromLocal(local_ms, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
    } else {
        z.getOffset(local_ms, true, raw, dst, status);
    }
    if (U_FAILURE(status)) {
        raw = 0;
        dst = 0;
    }
    return (local_ms - static_cast<double>(raw + dst)) / 1000.0;
}

std::optional<LocalTime> parse_local(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The length is tested first, which keeps the fixed positions after it in bounds.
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
        // Rounds up to whole weeks: 9 days before first gives (9 + 6) / 7 = 2 weeks, landing 5
        // days after it. The overshoot is at most 6 days, which is why the range must span 7
        // dates.
        int shift = day < first ? (first - day + 6) / 7 : -((day - last + 6) / 7);
        return date_from_days(day + shift * 7);
    }
    for (int d = first; d <= last; ++d) {
        // The remainder is negative when d is before day; adding 7 brings it back to 0..6.
        if ((((d - day) % 7) + 7) % 7 == 0) {
            return date_from_days(d);
        }
    }
    return range.first;
}

}  // namespace korvane::schedule

// Local time in a network's time zone, and the mapping of a date onto the archive's calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "schedule/timetable.hpp"

namespace korvane::schedule {

// The zone used when an archive names none or one the zone database does not know.
inline constexpr const char* kDefaultZone = "Europe/Paris";

// A wall-clock reading in some time zone: a yyyymmdd date and seconds after its midnight.
struct LocalTime {
    int date = 0;
    double secs = 0.0;
    bool operator==(const LocalTime&) const = default;
};

// Whether the zone database knows the IANA zone tz.
bool known_zone(const std::string& tz);

// The local date and time of a UNIX instant in the IANA zone tz (for example "Europe/Paris"); an unknown
// zone counts as kDefaultZone. Uses the zone database of ICU; never touches TZ. Any thread.
LocalTime to_local(double unix_secs, const std::string& tz);

// The UNIX instant of a local date and time in tz (a time that occurs twice takes its first occurrence,
// one skipped by a spring change is read with the offset from before the change). Any thread.
double from_local(LocalTime local, const std::string& tz);

// Reads "YYYY-MM-DDTHH:MM:SS" (or with a space instead of T); empty when malformed.
std::optional<LocalTime> parse_local(std::string_view text);

// The date itself when inside range, else the date moved by whole weeks into the range, so the
// weekday is kept; when the range is shorter than a week, the date of range with that weekday if
// any, else range.first.
int map_into_range(int date, DateRange range);

}  // namespace korvane::schedule

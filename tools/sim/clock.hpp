// Local time in a network's time zone, and the mapping of today onto the archive's calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/timetable.hpp"

namespace korvane::sim {

// A wall-clock reading in some time zone: a yyyymmdd date and seconds after its midnight.
struct LocalTime {
    int date = 0;
    double secs = 0.0;
};

// The local date and time of a UNIX instant in the IANA zone tz (for example "Europe/Paris").
LocalTime to_local(double unix_secs, const std::string& tz);

// The UNIX instant of a local date and time in tz (ambiguous times take the zone's first guess).
double from_local(LocalTime local, const std::string& tz);

// Reads "YYYY-MM-DDTHH:MM:SS" (or with a space instead of T); empty when malformed.
std::optional<LocalTime> parse_local(std::string_view text);

// The date itself when inside range, else the date moved by whole weeks into the range, so the
// weekday is kept; when the range is shorter than a week, the date of range with that weekday if
// any, else range.first.
int map_into_range(int date, DateRange range);

}  // namespace korvane::sim

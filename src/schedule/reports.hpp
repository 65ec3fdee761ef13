// The trips a timetable says are running at an instant, as the vehicle reports the map draws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtfsrt/vehicle_report.hpp"
#include "schedule/clock.hpp"
#include "schedule/delays.hpp"
#include "schedule/timetable.hpp"

namespace korvane::schedule {

// Key of the report of a trip copy: "t:{trip id}:{first departure}", the departure written HH:MM:SS
// (hours past 23 kept as they are), so that the copies of a frequency trip stay apart.
std::string report_key(std::string_view trip_id, int start_secs);

// One report per trip copy running at local time `at` (the service day's local clock in the timetable's
// zone): position, heading and speed from the timetable, the stop it is at or heads to, and now_secs as
// its timestamp. No vehicle id, label or occupancy: the timetable does not know them.
std::vector<gtfsrt::VehicleReport> reports_at(const Timetable& timetable, LocalTime at,
                                              std::uint64_t now_secs);

// reports_at with the announced delays: a cancelled copy is left out; a copy with a delay in effect (see
// delay_for) is placed where the timetable puts it that many seconds earlier, and its report carries the
// delay.
std::vector<gtfsrt::VehicleReport> reports_at(const Timetable& timetable, LocalTime at,
                                              std::uint64_t now_secs, const Delays& delays);

}  // namespace korvane::schedule

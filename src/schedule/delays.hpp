// The delays a network announces, matched to the trips of its timetable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gtfsrt/trip_updates.hpp"
#include "schedule/timetable.hpp"

namespace korvane::schedule {

// Trip updates older than this are not trusted any more.
inline constexpr double kMaxDelayAgeSecs = 600.0;

// What is announced for one trip (or one copy of it when the update names its start).
struct TripDelays {
    std::optional<int> start_secs;  // from the update's start_time
    std::optional<int> start_date;  // yyyymmdd, from its start_date
    bool canceled = false;
    // (stop_sequence, delay in seconds) in ascending sequence: each applies from its stop to the next one.
    std::vector<std::pair<std::uint32_t, std::int32_t>> from_stop;
};

// The announced delays by trip id.
struct Delays {
    std::unordered_map<std::string, std::vector<TripDelays>> by_trip;
    std::size_t dropped_old = 0;  // trip updates older than kMaxDelayAgeSecs
};

// The delays of the decoded feeds at wall-clock now: trip updates of unknown trips, and those whose own
// timestamp (else the feed's) is more than kMaxDelayAgeSecs old, are dropped; a stop update gives its
// departure delay, else its arrival delay, else the difference between its announced time and the
// timetable's (a stop named only by its id is found in the trip); skipped stops give none. midnight_unix
// turns a service date into the UNIX time of its midnight (noon minus 12 hours) in the timetable's zone.
Delays delays_from(const std::vector<gtfsrt::TripUpdateFeed>& feeds, const Timetable& timetable, double now);

// The delay in effect for a trip copy whose next stop has stop_sequence: the latest announced at or before
// that stop; empty when none applies. canceled is set when the copy is cancelled.
std::optional<std::int32_t> delay_for(const Delays& delays, std::string_view trip_id, int start_secs,
                                      int start_date, std::uint32_t stop_sequence, bool& canceled);

// "HH:MM:SS" (hours past 23 allowed) as seconds; empty when malformed.
std::optional<int> parse_start_time(std::string_view text);

}  // namespace korvane::schedule

// Matching trip updates to the timetable's trips and picking the delay in effect for each running copy.
#include "schedule/delays.hpp"

#include <algorithm>
#include <charconv>

#include "schedule/clock.hpp"
#include "schedule/tables.hpp"

namespace korvane::schedule {

namespace {

// Boils realtime trip updates down to a list of stop delays per trip, then answers which delay
// applies to one running copy. delays_from filters the updates, resolves each stop to its sequence
// number and sorts the delays by it; delay_for relies on that order to stop its scan early.
// Updates for the same trip stay in feed order, and the first one matching a copy's start decides
// alone.
std::optional<int> parse_date(std::string_view text) {
    int v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // All eight characters must be consumed, so "2024-1-3" is refused although its length fits.
    if (text.size() != 8 || r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<int> parse_start_time(std::string_view text) {
    return parse_gtfs_time(text);
}

Delays delays_from(const std::vector<gtfsrt::TripUpdateFeed>& feeds, const Timetable& timetable, double now) {
    Delays out;
    for (const gtfsrt::TripUpdateFeed& feed : feeds) {
        for (const gtfsrt::TripUpdate& u : feed.updates) {
            if (!u.trip_id || timetable.trip_path(*u.trip_id).empty()) {
                continue;
            }
            std::optional<std::uint64_t> stamp = u.timestamp ? u.timestamp : feed.header_timestamp;
            // An update with no timestamp of its own or from the feed is kept, as is one exactly
            // 600 s old.
            if (stamp && now - static_cast<double>(*stamp) > kMaxDelayAgeSecs) {
                ++out.dropped_old;
                continue;
            }
            TripDelays d;
            // A start that stays empty acts as a wildcard in delay_for, so the update then covers
            // copies whatever their start.
            if (u.start_time) {
                d.start_secs = parse_start_time(*u.start_time);
            }
            if (u.start_date) {
                d.start_date = parse_date(*u.start_date);
            }
            d.canceled = u.trip_schedule_relationship == gtfsrt::kTripCanceled;
            for (const gtfsrt::StopTimeUpdate& s : u.stop_time_update) {
                if (s.schedule_relationship == gtfsrt::kStopSkipped) {
                    continue;
                }
                // A given sequence number wins; the stop id is only looked up without one.
                std::optional<std::uint32_t> seq = s.stop_sequence;
                if (!seq && s.stop_id) {
                    seq = timetable.sequence_of_stop(*u.trip_id, *s.stop_id);
                }
                if (!seq) {
                    continue;
                }
                std::optional<std::int32_t> delay;
                // Departure comes first in the list, so arrival counts only when departure has no
                // delay.
                for (const auto& event : {s.departure, s.arrival}) {
                    if (!delay && event && event->delay) {
                        delay = event->delay;
                    }
                }
                if (!delay && d.start_date && d.start_secs) {
                    // An announced time: its difference from the timetable's, on the update's service day.
                    for (const auto& event : {s.departure, s.arrival}) {
                        if (delay || !event || !event->time) {
                            continue;
                        }
                        std::optional<int> planned =
                            timetable.scheduled_secs(*u.trip_id, *d.start_secs, *seq);
                        if (!planned) {
                            continue;
                        }
                        // Noon minus 12 hours differs from local midnight on days when the clock
                        // changes: in Paris on 2024-03-31 it is 23:00 the evening before, and a
                        // planned 08:00 (28800 s) still lands on 08:00 summer time.
                        double midnight =
                            from_local(LocalTime{*d.start_date, 12 * 3600.0}, timetable.timezone()) -
                            12 * 3600.0;
                        double diff = static_cast<double>(*event->time) - (midnight + *planned);
                        // A difference of a day or more is discarded, which also keeps the cast in
                        // range; the arrival time may then still supply a delay.
                        if (diff > -86400.0 && diff < 86400.0) {
                            delay = static_cast<std::int32_t>(diff);
                        }
                    }
                }
                if (delay) {
                    d.from_stop.emplace_back(*seq, *delay);
                }
            }
            // The stable sort keeps feed order among equal sequences, so delay_for ends up with
            // the last one given.
            std::stable_sort(d.from_stop.begin(), d.from_stop.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            out.by_trip[*u.trip_id].push_back(std::move(d));
        }
    }
    return out;
}

std::optional<std::int32_t> delay_for(const Delays& delays, std::string_view trip_id, int start_secs,
                                      int start_date, std::uint32_t stop_sequence, bool& canceled) {
    canceled = false;
    auto it = delays.by_trip.find(std::string(trip_id));
    if (it == delays.by_trip.end()) {
        return std::nullopt;
    }
    for (const TripDelays& d : it->second) {
        if ((d.start_secs && *d.start_secs != start_secs) || (d.start_date && *d.start_date != start_date)) {
            continue;
        }
        if (d.canceled) {
            canceled = true;
            return std::nullopt;
        }
        // With (3, 60) and (7, 120), stop 5 gets 60, stop 7 gets 120 and stop 2 gets nothing, as
        // no delay has started yet.
        std::optional<std::int32_t> found;
        for (const auto& [seq, delay] : d.from_stop) {
            if (seq > stop_sequence) {
                break;
            }
            found = delay;
        }
        return found;
    }
    return std::nullopt;
}

}  // namespace korvane::schedule

// Turns timetable placements into vehicle reports.
#include "schedule/reports.hpp"

#include <charconv>

namespace korvane::schedule {

// Builds vehicle reports from the copies the timetable places at a given instant. Both reports_at
// overloads finish in to_reports, which moves the placements' texts into the reports; the one with
// delays first drops cancelled copies and places late or early ones again. The key joins trip id
// and first departure, so 90305 s on trip A gives "t:A:25:05:05", and a negative start counts as
// 0.
std::string report_key(std::string_view trip_id, int start_secs) {
    // "t:{trip}:HH:MM:SS", hours past 24 as they come; formatted by hand, as this runs for every vehicle
    // at every refresh.
    const int secs = start_secs < 0 ? 0 : start_secs;
    // Sixteen characters hold the hours of any int, so the conversion cannot run out of room.
    char hours[16];
    auto [end, ec] = std::to_chars(hours, hours + sizeof hours, secs / 3600);
    (void)ec;
    std::string key;
    key.reserve(2 + trip_id.size() + 1 + 10);
    key.append("t:").append(trip_id).push_back(':');
    // Pads a single digit only: 9 becomes "09", while 25 or 100 stay as they are.
    if (end - hours < 2) {
        key.push_back('0');
    }
    key.append(hours, end);
    const int minutes = (secs / 60) % 60;
    const int seconds = secs % 60;
    const char rest[6] = {':', static_cast<char>('0' + minutes / 10), static_cast<char>('0' + minutes % 10),
                          ':', static_cast<char>('0' + seconds / 10), static_cast<char>('0' + seconds % 10)};
    key.append(rest, sizeof rest);
    return key;
}

namespace {

std::vector<gtfsrt::VehicleReport> to_reports(std::vector<Placement> placed, std::uint64_t now_secs,
                                              const std::vector<std::optional<std::int32_t>>& delays) {
    std::vector<gtfsrt::VehicleReport> out;
    out.reserve(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        Placement& p = placed[i];
        gtfsrt::VehicleReport r;
        // delays runs parallel to placed and may be shorter; the overload without delays passes an
        // empty list, leaving each delay unset.
        r.delay_secs = i < delays.size() ? delays[i] : std::nullopt;
        // The key must be built before trip_id is moved out below.
        r.key = report_key(p.trip_id, p.start_secs);
        r.lat = p.pos.lat;
        r.lon = p.pos.lon;
        r.bearing = p.bearing_deg;
        r.speed = p.speed_m_s;
        // A now_secs of 0 means no known time and leaves the timestamp unset.
        if (now_secs > 0) {
            r.timestamp = now_secs;
        }
        r.trip_id = std::move(p.trip_id);
        r.route_id = std::move(p.route_id);
        r.stop_id = std::move(p.stop_id);
        r.current_status = static_cast<std::int32_t>(p.status);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

std::vector<gtfsrt::VehicleReport> reports_at(const Timetable& timetable, LocalTime at,
                                              std::uint64_t now_secs) {
    return to_reports(timetable.vehicles_at(at.date, at.secs), now_secs, {});
}

std::vector<gtfsrt::VehicleReport> reports_at(const Timetable& timetable, LocalTime at,
                                              std::uint64_t now_secs, const Delays& delays) {
    std::vector<Placement> placed = timetable.vehicles_at(at.date, at.secs);
    std::vector<Placement> kept;
    // Filled in step with kept, because to_reports pairs the two by position.
    std::vector<std::optional<std::int32_t>> kept_delays;
    kept.reserve(placed.size());
    for (Placement& p : placed) {
        int date = 0;
        std::from_chars(p.start_date.data(), p.start_date.data() + p.start_date.size(), date);
        bool canceled = false;
        // The stop sequence comes from the on-time placement, before any shift.
        std::optional<std::int32_t> delay =
            delay_for(delays, p.trip_id, p.start_secs, date, p.stop_sequence, canceled);
        if (canceled) {
            continue;
        }
        // A copy from another service date is taken as the previous day's, whose clock reads 86400
        // s more. At 00:30 (1800 s) such a copy is at 88200, and with a delay of 300 s it is
        // placed as of 87900. A negative delay moves it ahead.
        if (delay && *delay != 0) {
            // The copy runs delay seconds behind its timetable: where the timetable had it that long ago.
            double service_secs = at.secs + (date == at.date ? 0.0 : 86400.0);
            // When no placement comes back, the copy keeps its on-time position but still reports
            // the delay.
            if (auto late =
                    timetable.place_copy(p.trip_id, p.start_secs, p.start_date, service_secs - *delay)) {
                p = std::move(*late);
            }
        }
        kept.push_back(std::move(p));
        kept_delays.push_back(delay);
    }
    return to_reports(std::move(kept), now_secs, kept_delays);
}

}  // namespace korvane::schedule

// Turns timetable placements into vehicle reports.
#include "schedule/reports.hpp"

#include <cstdio>

namespace korvane::schedule {

std::string report_key(std::string_view trip_id, int start_secs) {
    char when[24];
    int secs = start_secs < 0 ? 0 : start_secs;
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", secs / 3600, (secs / 60) % 60, secs % 60);
    std::string key = "t:";
    key.append(trip_id);
    key.push_back(':');
    key.append(when);
    return key;
}

std::vector<gtfsrt::VehicleReport> reports_at(const Timetable& timetable, LocalTime at,
                                              std::uint64_t now_secs) {
    std::vector<Placement> placed = timetable.vehicles_at(at.date, at.secs);
    std::vector<gtfsrt::VehicleReport> out;
    out.reserve(placed.size());
    for (Placement& p : placed) {
        gtfsrt::VehicleReport r;
        r.key = report_key(p.trip_id, p.start_secs);
        r.lat = p.pos.lat;
        r.lon = p.pos.lon;
        r.bearing = p.bearing_deg;
        r.speed = p.speed_m_s;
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

}  // namespace korvane::schedule

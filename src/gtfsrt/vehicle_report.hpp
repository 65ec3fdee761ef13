// One vehicle position as read from a live feed, identified within its network by its key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::gtfsrt {

// A plain value; strings are empty when the feed does not give them.
struct VehicleReport {
    // Built member by member: polls make thousands, and a value-initialised aggregate would be zeroed whole
    // first.
    VehicleReport() {}

    std::string key;   // "{feed}:v:{vehicle id}", "{feed}:e:{entity id}" or "{feed}:i:{entity number}"
    double lat = 0.0;  // degrees
    double lon = 0.0;  // degrees
    std::optional<float> bearing;            // degrees as sent; only when finite
    std::optional<float> speed;              // metres per second; only when finite and not negative
    std::optional<std::uint64_t> timestamp;  // POSIX seconds: the vehicle's own, else the header's; never 0
    std::string trip_id;
    std::string route_id;
    std::string vehicle_id;
    std::string label;
    std::string stop_id;
    std::optional<std::int32_t> current_status;    // raw VehicleStopStatus
    std::optional<std::int32_t> occupancy_status;  // raw OccupancyStatus
    // Positions from a timetable: the announced delay the position was shifted by, in seconds (negative
    // when early); absent when none is known. Live feeds never set it.
    std::optional<std::int32_t> delay_secs{};
    bool operator==(const VehicleReport&) const = default;
};

}  // namespace korvane::gtfsrt

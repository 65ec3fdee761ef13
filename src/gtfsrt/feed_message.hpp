// The GTFS-realtime messages the program reads from a vehicle-position feed, every field with its presence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::gtfsrt {

// Raw values of VehiclePosition.current_status (VehicleStopStatus of GTFS-realtime). Feeds may send others.
inline constexpr std::int32_t kIncomingAt = 0;
inline constexpr std::int32_t kStoppedAt = 1;
inline constexpr std::int32_t kInTransitTo = 2;

// Raw values of VehiclePosition.occupancy_status (OccupancyStatus of GTFS-realtime). Feeds may send others.
inline constexpr std::int32_t kEmpty = 0;
inline constexpr std::int32_t kManySeatsAvailable = 1;
inline constexpr std::int32_t kFewSeatsAvailable = 2;
inline constexpr std::int32_t kStandingRoomOnly = 3;
inline constexpr std::int32_t kCrushedStandingRoomOnly = 4;
inline constexpr std::int32_t kFull = 5;
inline constexpr std::int32_t kNotAcceptingPassengers = 6;
inline constexpr std::int32_t kNoDataAvailable = 7;
inline constexpr std::int32_t kNotBoardable = 8;

// Every field keeps its presence: an unset field is std::nullopt, distinct from a zero, false or empty value.
// Field numbers of the GTFS-realtime schema are given beside each field.

// Metadata of a whole feed.
struct FeedHeader {
    std::optional<std::string> gtfs_realtime_version;  // 1
    std::optional<std::uint64_t> timestamp;            // 3, POSIX seconds of the feed
    bool operator==(const FeedHeader&) const = default;
};

// The trip a vehicle serves, as the static timetable names it.
struct TripDescriptor {
    std::optional<std::string> trip_id;         // 1
    std::optional<std::string> route_id;        // 5
    std::optional<std::uint32_t> direction_id;  // 6
    bool operator==(const TripDescriptor&) const = default;
};

// Identification of the physical vehicle.
struct VehicleDescriptor {
    std::optional<std::string> id;             // 1, stable vehicle identifier
    std::optional<std::string> label;          // 2, user-visible label
    std::optional<std::string> license_plate;  // 3
    bool operator==(const VehicleDescriptor&) const = default;
};

// Where a vehicle is and how it moves.
struct Position {
    std::optional<float> latitude;   // 1, degrees WGS 84
    std::optional<float> longitude;  // 2, degrees WGS 84
    std::optional<float> bearing;    // 3, degrees clockwise from true north
    std::optional<float> speed;      // 5, metres per second
    bool operator==(const Position&) const = default;
};

// One vehicle's live state.
struct VehiclePosition {
    std::optional<TripDescriptor> trip;                  // 1
    std::optional<Position> position;                    // 2
    std::optional<std::uint32_t> current_stop_sequence;  // 3
    std::optional<std::int32_t> current_status;          // 4, raw VehicleStopStatus
    std::optional<std::uint64_t> timestamp;              // 5, POSIX seconds of this position
    std::optional<std::string> stop_id;                  // 7
    std::optional<VehicleDescriptor> vehicle;            // 8
    std::optional<std::int32_t> occupancy_status;        // 9, raw OccupancyStatus
    bool operator==(const VehiclePosition&) const = default;
};

// One item of a feed; only vehicle positions are declared, other kinds decode as entities without vehicle.
struct FeedEntity {
    std::optional<std::string> id;           // 1
    std::optional<bool> is_deleted;          // 2
    std::optional<VehiclePosition> vehicle;  // 4
    bool operator==(const FeedEntity&) const = default;
};

// The top-level message of a feed body.
struct FeedMessage {
    std::optional<FeedHeader> header;  // 1
    std::vector<FeedEntity> entity;    // 2, in feed order
    bool operator==(const FeedMessage&) const = default;
};

}  // namespace korvane::gtfsrt

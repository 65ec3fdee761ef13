// The GTFS-realtime trip updates a network announces: which trips run late or early, and which are cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace korvane::gtfsrt {

// Raw values of TripDescriptor.schedule_relationship and StopTimeUpdate.schedule_relationship.
inline constexpr std::int32_t kTripCanceled = 3;
inline constexpr std::int32_t kStopSkipped = 1;

// StopTimeEvent: a delay in seconds or an absolute POSIX time.
struct StopTimeEvent {
    std::optional<std::int32_t> delay;  // 1
    std::optional<std::int64_t> time;   // 2
    bool operator==(const StopTimeEvent&) const = default;
};

struct StopTimeUpdate {
    std::optional<std::uint32_t> stop_sequence;         // 1
    std::optional<StopTimeEvent> arrival;               // 2
    std::optional<StopTimeEvent> departure;             // 3
    std::optional<std::string> stop_id;                 // 4
    std::optional<std::int32_t> schedule_relationship;  // 5, raw
    bool operator==(const StopTimeUpdate&) const = default;
};

// One TripUpdate with the fields of its TripDescriptor that name the trip.
struct TripUpdate {
    std::optional<std::string> trip_id;                      // trip.1
    std::optional<std::string> start_time;                   // trip.2, "HH:MM:SS"
    std::optional<std::string> start_date;                   // trip.3, "YYYYMMDD"
    std::optional<std::int32_t> trip_schedule_relationship;  // trip.4, raw
    std::vector<StopTimeUpdate> stop_time_update;            // 2, in feed order
    std::optional<std::uint64_t> timestamp;                  // 4, POSIX seconds
    bool operator==(const TripUpdate&) const = default;
};

// The trip updates of a feed body, in entity order, and the header's timestamp.
struct TripUpdateFeed {
    std::optional<std::uint64_t> header_timestamp;
    std::vector<TripUpdate> updates;
    bool operator==(const TripUpdateFeed&) const = default;
};

// Most trip updates kept from one feed body, and stop time updates kept per trip update; the rest of a
// larger body is read (and checked) but not kept, so memory follows what is kept.
inline constexpr std::size_t kMaxTripUpdates = 100000;
inline constexpr std::size_t kMaxStopTimeUpdates = 500;

// Decodes the trip updates of a feed body, as strictly as decode does vehicle positions: a declared field
// with another wire type, a malformed key, varint or length, invalid UTF-8 in a declared string or nesting
// deeper than kMaxNesting fails the whole body (the text starts with kDecodeFailed). Entities that are
// deleted or carry no trip update are skipped; undeclared fields are skipped whatever their wire type.
// Separate from decode, which skips trip updates, so that a malformed one never breaks a vehicle feed.
// Never throws; any thread.
Result<TripUpdateFeed> decode_trip_updates(std::string_view bytes);

}  // namespace korvane::gtfsrt

// GTFS-realtime VehiclePositions bodies written from the simulated vehicles.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "schedule/timetable.hpp"

namespace korvane::sim {

inline constexpr double kTeleportM = 5000.0;

struct FeedOptions {
    std::uint64_t now = 0;       // POSIX seconds written in the header
    std::uint64_t age_secs = 3;  // how old each vehicle's position is
    double noise_m = 4.0;        // positions are moved by up to this many metres
    double drop_fraction = 0.0;  // share of vehicles left out of this poll
    // Share of vehicles reported kTeleportM north of where they are on odd polls, so each of them
    // leaps back and forth by more than any correction the viewer would glide over.
    double teleport_fraction = 0.0;
    std::uint64_t poll = 0;  // poll number: decides which vehicles are left out
};

// A FeedMessage (FULL_DATASET, version 2.0) with one entity per vehicle, named after its trip copy, with
// a label and an occupancy made up from that name. The noise and the dropped vehicles depend only on the
// copy names, now and poll, so a body is reproducible.
std::string encode_feed(std::span<const schedule::Placement> vehicles, const FeedOptions& options);

struct TripUpdateOptions {
    std::uint64_t now = 0;        // POSIX seconds written in the header and in each trip update
    double share = 0.5;           // share of trips given a delay
    double max_delay_secs = 300;  // delays spread over [-max/4, max], in whole minutes
};

// A FeedMessage of trip updates, one entity per running trip copy: its trip (id, start date and time) and
// one stop time update at the stop it is at or heads to, with the arrival and departure delay. The delayed
// trips and their delays depend only on the copy names, so they stay the same from one poll to the next.
std::string encode_trip_updates(std::span<const schedule::Placement> vehicles,
                                const TripUpdateOptions& options);

// The delay encode_trip_updates announces for a copy, in seconds (0 for a trip on time).
std::int32_t chosen_delay_secs(const std::string& copy_id, const TripUpdateOptions& options);

// The same body with its bytes damaged so that no protobuf decoder accepts it.
std::string corrupt_feed(std::string body);

}  // namespace korvane::sim

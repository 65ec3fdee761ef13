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

// The same body with its bytes damaged so that no protobuf decoder accepts it.
std::string corrupt_feed(std::string body);

}  // namespace korvane::sim

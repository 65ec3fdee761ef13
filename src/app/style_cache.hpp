// The line style of every vehicle, kept from frame to frame: computed again only when the timetable is
// replaced or a vehicle's report names another route or trip, and shared by all the vehicles of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/line_style.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::app {

// Keyed by an identity of the vehicle that stays the same while it lives (its address in the vehicle
// table). The owner of the vehicles calls forget when a vehicle leaves or its report comes to name another
// route or trip, so that a frame's lookups compare nothing but the timetable. Lookups do not allocate
// unless a style has to be computed. UI thread only.
class StyleCache {
public:
    // The style of the line of the vehicle `who` reporting `report`, against the timetable data (may be
    // null), as style_for_report gives it; vehicles of one line get the same object. The reference stays
    // valid until trim or clear, or until a call with another timetable.
    const LineStyle& get(const void* who, const std::shared_ptr<const gtfs::StaticData>& data,
                         const gtfsrt::VehicleReport& report);

    // Drops what is kept for a vehicle that left the table or whose report names another route or trip.
    void forget(const void* who);

    // Drops everything (a new network).
    void clear();

    // Drops the styles of route ids no vehicle may use any more once they far outnumber the vehicles
    // (a feed inventing route ids); between frames, as it ends the references given out.
    void trim();

    // Vehicles and distinct line styles kept, for tests.
    std::size_t vehicles() const { return count_; }
    std::size_t lines() const { return by_route_.size() + by_id_.size(); }

private:
    // One vehicle's kept style. Entries sit in an open-addressed table (linear probing, at most half
    // full, power-of-two size): a frame looks up every vehicle, and a node-based table would cost a
    // cache miss or two for each.
    struct Entry {
        const void* who = nullptr;  // null: a free slot
        std::uint64_t epoch = 0;
        const LineStyle* style = nullptr;
    };
    std::size_t slot_of(const void* who) const;
    Entry& find_or_add(const void* who);

    std::shared_ptr<const gtfs::StaticData> data_;  // the timetable the styles were made with
    std::uint64_t epoch_ = 1;                       // changes with data_ and on clear
    std::vector<Entry> entries_;
    std::size_t count_ = 0;
    // One style per line: by the route found, or by the report's route id when there is none.
    std::unordered_map<const gtfs::Route*, LineStyle> by_route_;
    std::unordered_map<std::string, LineStyle> by_id_;
};

}  // namespace korvane::app

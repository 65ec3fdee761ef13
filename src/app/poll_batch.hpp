// A poll prepared on its worker: each report's path and its place on it, worked out against the tables and
// the vehicles as they were when the poll started, so that the user-interface thread only applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo/world.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"
#include "motion/path.hpp"
#include "motion/vehicle.hpp"

namespace korvane::app {

// A path of a table with its id, as the table stores them.
using PathEntry = motion::Paths::value_type;

// The path a report's trip runs on: the shape of its trip in `data` (may be null), when `paths` has it;
// null otherwise.
const PathEntry* trip_path(const gtfs::StaticData* data, const motion::Paths& paths,
                           const gtfsrt::VehicleReport& report);

// One vehicle of the table when the poll started.
struct VehicleBasis {
    std::string key;
    const motion::Path* path = nullptr;  // the path it is attached to, in PollBasis::paths; null when free
    double along = 0.0;                  // metres along that path
    geo::World pos;                      // its latest reported point
};

// What the poll's worker is given: the shared tables and the vehicles, copied on the user-interface thread.
struct PollBasis {
    std::shared_ptr<const gtfs::StaticData> data;  // may be null
    std::shared_ptr<const motion::Paths> paths;    // never null
    std::vector<VehicleBasis> vehicles;
    std::uint64_t token = 0;  // names this basis for the user-interface thread
    // Reports an earlier poll replaced: nothing but memory to let go of, away from the user-interface thread.
    std::vector<gtfsrt::VehicleReport> spent;
};

// A report's vehicle not in the basis.
inline constexpr std::size_t kNotInBasis = static_cast<std::size_t>(-1);

// One report as prepared: its trip's path and where it attaches there, searched first around window_m, the
// vehicle's place on that path when the poll started (update's window), if it was attached to it then.
struct PreparedReport {
    const PathEntry* shape = nullptr;  // into PreparedPoll::paths; null when the trip has no known path
    std::optional<double> window_m;
    motion::Placement placed;
    std::size_t basis_index = kNotInBasis;  // the report's vehicle in PollBasis::vehicles
};

// A whole poll as prepared, one entry per report in the poll's order, with the tables it was prepared
// against (which keep the entries' paths alive). Its pointers are only read.
struct PreparedPoll {
    std::shared_ptr<const gtfs::StaticData> data;
    std::shared_ptr<const motion::Paths> paths;
    std::vector<PreparedReport> reports;
    std::uint64_t basis_token = 0;  // PollBasis::token
    // The extra code points of the reports' texts (add_report_texts), as UTF-8; empty when there are none.
    std::string extra_glyphs;
};

// Prepares `reports` against `basis`, as App::apply_vehicles would place them on vehicles in that state.
// Any thread; reads nothing but its arguments.
PreparedPoll prepare_poll(const PollBasis& basis, std::span<const gtfsrt::VehicleReport> reports);

}  // namespace korvane::app

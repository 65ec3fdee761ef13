// Trips by id: numbered ids and a vector of trips.
#include "gtfs/trip_table.hpp"

#include <stdexcept>

namespace korvane::gtfs {

const Trip* TripTable::find(std::string_view id) const {
    const auto n = static_cast<std::size_t>(ids_.find(id));
    return n == 0 ? nullptr : &trips_[n - 1];
}

const Trip& TripTable::at(std::string_view id) const {
    const Trip* trip = find(id);
    if (trip == nullptr) {
        throw std::out_of_range("no such trip_id");
    }
    return *trip;
}

void TripTable::put(std::string_view id, std::size_t hash, const Trip& trip) {
    // Room for a new trip first, so that an id never goes in without its trip.
    if (trips_.size() == trips_.capacity()) {
        trips_.reserve(trips_.empty() ? 16 : 2 * trips_.size());
    }
    const auto n = static_cast<std::size_t>(ids_.add(id, hash));
    if (n == 0) {
        return;
    }
    if (n > trips_.size()) {
        trips_.push_back(trip);
    } else {
        trips_[n - 1] = trip;
    }
}

}  // namespace korvane::gtfs

// Interning the ids of stop_times and keeping its rows in blocks.
#include "schedule/stop_times.hpp"

namespace korvane::schedule {
namespace {

std::uint32_t intern(std::string_view id, std::vector<std::string>& ids,
                     core::StringMap<std::uint32_t>& lookup) {
    auto it = lookup.find(id);
    if (it != lookup.end()) {
        return it->second;
    }
    const auto index = static_cast<std::uint32_t>(ids.size());
    ids.emplace_back(id);
    lookup.emplace(ids.back(), index);
    return index;
}

}  // namespace

StopTimes::StopTimes(std::initializer_list<StopTimeRow> rows) {
    for (const StopTimeRow& row : rows) {
        push_back(row);
    }
}

void StopTimes::push_back(const StopTimeRow& row) {
    Row r;
    r.trip = trip_index(row.trip_id);
    r.stop = stop_index(row.stop_id);
    r.sequence = row.sequence;
    r.arrival = row.arrival_secs.value_or(kNoTime);
    r.departure = row.departure_secs.value_or(kNoTime);
    if (row.dist) {
        r.dist = *row.dist;
    }
    push(r);
}

void StopTimes::push(const Row& row) {
    if (blocks_.empty() || blocks_.back().size() == kBlockRows) {
        blocks_.emplace_back().reserve(kBlockRows);
    }
    blocks_.back().push_back(row);
    ++size_;
}

void StopTimes::reserve_ids(std::size_t trips, std::size_t stops) {
    trip_ids_.reserve(trips);
    trip_lookup_.reserve(trips);
    stop_ids_.reserve(stops);
    stop_lookup_.reserve(stops);
}

std::uint32_t StopTimes::trip_index(std::string_view id) {
    return intern(id, trip_ids_, trip_lookup_);
}

std::uint32_t StopTimes::stop_index(std::string_view id) {
    return intern(id, stop_ids_, stop_lookup_);
}

std::optional<std::uint32_t> StopTimes::find_trip(std::string_view id) const {
    auto it = trip_lookup_.find(id);
    if (it == trip_lookup_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::uint32_t> StopTimes::find_stop(std::string_view id) const {
    auto it = stop_lookup_.find(id);
    if (it == stop_lookup_.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace korvane::schedule

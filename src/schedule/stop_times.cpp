// Interning the ids of stop_times and keeping its rows in blocks.
#include "schedule/stop_times.hpp"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace korvane::schedule {
namespace {

// Stores the rows of stop_times in memory-mapped blocks, with trip and stop ids replaced by small
// indexes. An id gets the next index when first seen, so its index is also its position in the id
// list, and later sightings reuse it. Rows are appended to the last block, and a new one is mapped
// when it is full. Each block owns its mapping and hands it back when destroyed or assigned over,
// which is how release_block frees rows.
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
    r.sequence = sequence_of(row.sequence);
    // An absent time becomes the kNoTime marker, while an absent distance leaves the row's default
    // NaN in place.
    r.arrival = row.arrival_secs.value_or(kNoTime);
    r.departure = row.departure_secs.value_or(kNoTime);
    if (row.dist) {
        r.dist = dist_of(*row.dist);
    }
    push(r);
}

StopTimes::Block StopTimes::Block::map(std::size_t capacity) {
    void* at =
        ::mmap(nullptr, capacity * sizeof(Row), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not a null pointer.
    if (at == MAP_FAILED) {
        throw std::bad_alloc();
    }
    Block block;
    block.rows = static_cast<Row*>(at);
    block.capacity = capacity;
    return block;
}

StopTimes::Block& StopTimes::Block::operator=(Block&& other) noexcept {
    if (this != &other) {
        // The old mapping must go before the fields are overwritten, since munmap needs its
        // address and length.
        if (rows != nullptr) {
            ::munmap(rows, capacity * sizeof(Row));
        }
        rows = other.rows;
        used = other.used;
        capacity = other.capacity;
        // Emptying the source leaves one owner, so its destructor does not unmap these rows.
        other.rows = nullptr;
        other.used = 0;
        other.capacity = 0;
    }
    return *this;
}

StopTimes::Block::~Block() {
    if (rows != nullptr) {
        ::munmap(rows, capacity * sizeof(Row));
    }
}

StopTimes::StopTimes(const StopTimes& other)
    : trip_ids_(other.trip_ids_),
      stop_ids_(other.stop_ids_),
      trip_lookup_(other.trip_lookup_),
      stop_lookup_(other.stop_lookup_) {
    blocks_.reserve(other.blocks_.size());
    for (const Block& from : other.blocks_) {
        // A released block is copied as an empty placeholder, because row lookup finds a block by
        // its position.
        Block& to = blocks_.emplace_back();
        if (from.rows != nullptr) {
            // The full capacity is mapped, not just the used part, so the copy can go on appending
            // to its last block.
            to = Block::map(from.capacity);
            std::copy(from.rows, from.rows + from.used, to.rows);
            to.used = from.used;
        }
    }
    size_ = other.size_;
    shift_ = other.shift_;
}

StopTimes& StopTimes::operator=(const StopTimes& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this table as it was.
        StopTimes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void StopTimes::push(const Row& row) {
    // At the default shift of 14, a block takes 16384 rows, so row 16384 opens block 1. Capacity
    // has to equal 1 << shift_, as operator[] splits the row number by that shift.
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        // Mapped before the list is touched, so a failure adds no block and no row.
        Block fresh = Block::map(std::size_t{1} << shift_);
        blocks_.push_back(std::move(fresh));
    }
    Block& block = blocks_.back();
    block.rows[block.used++] = row;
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

// Unlike trip_index, this never adds the id, so it works on a const table.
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

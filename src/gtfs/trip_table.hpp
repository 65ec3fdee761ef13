// The trips of a network by trip_id, held flat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtfs/text_pool.hpp"

namespace korvane::gtfs {

// One row of trips.txt, its texts numbered in the trip_texts of the StaticData holding it and read
// through that StaticData (route_id, headsign, shape_id); each is TextId{}, the empty text, when its
// column or value is absent. The numbers mean nothing to another StaticData: two reads of one table may
// number its texts differently.
struct Trip {
    TextId route_id{};
    TextId headsign{};
    TextId shape_id{};
    friend bool operator==(const Trip&, const Trip&) = default;
};

// Trips by trip_id: the ids numbered once each in a TextPool, in the order first put, and the trips in a
// vector beside, by number. A plain value: copies and moves read as the original. Ids total less than
// 4 GiB (TextPool).
class TripTable {
public:
    using value_type = std::pair<std::string_view, const Trip&>;

    // Walks the trips in the order their ids were first put.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TripTable::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator() = default;
        value_type operator*() const {
            return {table_->ids_[TextId{static_cast<std::uint32_t>(at_ + 1)}], table_->trips_[at_]};
        }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        friend class TripTable;
        const_iterator(const TripTable* table, std::size_t at) : table_(table), at_(at) {}
        const TripTable* table_ = nullptr;
        std::size_t at_ = 0;
    };

    // The hash put and prefetch take for id.
    static std::size_t hash(std::string_view id) { return TextPool::hash(id); }

    // The trip of id; null when none.
    const Trip* find(std::string_view id) const;
    // The trip of id; throws std::out_of_range when none (for tests, as a map's at does).
    const Trip& at(std::string_view id) const;

    // Sets the trip of id, replacing the one put before under it: a later row wins. An empty id is not
    // kept (rows without a trip_id are skipped before).
    void put(std::string_view id, const Trip& trip) { put(id, hash(id), trip); }
    // The same, hash being hash(id), worked out beforehand (on another thread).
    void put(std::string_view id, std::size_t hash, const Trip& trip);

    // Asks early for the memory a put or find of this hash reads first.
    void prefetch(std::size_t hash) const { ids_.prefetch(hash); }

    std::size_t size() const { return trips_.size(); }
    bool empty() const { return trips_.empty(); }
    // Slots of the index: a power of two, at least twice the trips, or 0 when there are none.
    std::size_t slot_count() const { return ids_.slot_count(); }
    void clear() { *this = TripTable(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, trips_.size()}; }

private:
    TextPool ids_;
    std::vector<Trip> trips_;  // trips_[n - 1]: the trip of id number n
};

}  // namespace korvane::gtfs

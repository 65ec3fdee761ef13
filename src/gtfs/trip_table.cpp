// Trips by id in flat storage, with an open-addressed index of numbers.
#include "gtfs/trip_table.hpp"

#include <limits>
#include <stdexcept>

namespace korvane::gtfs {
namespace {

constexpr std::size_t kFirstSlots = 16;

}  // namespace

std::size_t TripTable::slot_of(std::string_view id, std::uint32_t folded) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = folded & mask;; s = (s + 1) & mask) {
        const Slot slot = slots_[s];
        if (slot.number == 0 || (slot.hash == folded && id_at(slot.number - 1) == id)) {
            return s;
        }
    }
}

void TripTable::grow() {
    std::vector<Slot> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (old.number == 0) {
            continue;
        }
        std::size_t s = old.hash & mask;
        while (slots[s].number != 0) {
            s = (s + 1) & mask;
        }
        slots[s] = old;
    }
    slots_ = std::move(slots);
}

const Trip* TripTable::find(std::string_view id) const {
    if (slots_.empty()) {
        return nullptr;
    }
    const Slot slot = slots_[slot_of(id, fold(hash(id)))];
    return slot.number == 0 ? nullptr : &trips_[slot.number - 1];
}

const Trip& TripTable::at(std::string_view id) const {
    const Trip* trip = find(id);
    if (trip == nullptr) {
        throw std::out_of_range("no such trip_id");
    }
    return *trip;
}

void TripTable::put(std::string_view id, std::size_t hash, const Trip& trip) {
    const std::uint32_t folded = fold(hash);
    std::size_t s = 0;
    if (!slots_.empty()) {
        s = slot_of(id, folded);
        if (slots_[s].number != 0) {
            trips_[slots_[s].number - 1] = trip;
            return;
        }
    }
    const std::size_t start = chars_.size();
    if (id.size() > std::numeric_limits<std::uint32_t>::max() - start ||
        trips_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
        throw std::length_error("trip ids past 4 GiB");
    }
    try {
        if (2 * (trips_.size() + 1) > slots_.size()) {
            grow();
            s = slot_of(id, folded);
        }
        chars_.append(id);
        ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
        trips_.push_back(trip);
    } catch (...) {
        // As it was, the grown index apart (it holds the same trips).
        chars_.resize(start);
        ends_.resize(trips_.size());
        throw;
    }
    slots_[s] = Slot{static_cast<std::uint32_t>(trips_.size()), folded};
}

}  // namespace korvane::gtfs

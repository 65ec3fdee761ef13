// The kept line styles of the vehicles.
#include "app/style_cache.hpp"

#include <algorithm>
#include <cstdint>

namespace korvane::app {

namespace {

// Route ids met without a route are kept once each; a feed that keeps inventing them cannot make the
// table grow past this many beyond the vehicles it has.
constexpr std::size_t kSpareIds = 1024;

}  // namespace

std::size_t StyleCache::slot_of(const void* who) const {
    // Fibonacci hashing of the address: vehicles are node allocations, alike in their low bits.
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(who)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (entries_.size() - 1);
}

StyleCache::Entry& StyleCache::find_or_add(const void* who) {
    if (2 * (count_ + 1) > entries_.size()) {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(std::max<std::size_t>(64, old.size() * 2), Entry{});
        count_ = 0;
        for (const Entry& e : old) {
            if (e.who != nullptr) {
                std::size_t i = slot_of(e.who);
                while (entries_[i].who != nullptr) {
                    i = (i + 1) & (entries_.size() - 1);
                }
                entries_[i] = e;
                ++count_;
            }
        }
    }
    std::size_t i = slot_of(who);
    while (entries_[i].who != nullptr && entries_[i].who != who) {
        i = (i + 1) & (entries_.size() - 1);
    }
    if (entries_[i].who == nullptr) {
        entries_[i] = Entry{who, 0, nullptr};
        ++count_;
    }
    return entries_[i];
}

void StyleCache::forget(const void* who) {
    if (entries_.empty()) {
        return;
    }
    std::size_t mask = entries_.size() - 1;
    std::size_t i = slot_of(who);
    while (entries_[i].who != who) {
        if (entries_[i].who == nullptr) {
            return;
        }
        i = (i + 1) & mask;
    }
    // Backward-shift deletion: later entries of the probe run move up so that no lookup stops early.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask; entries_[j].who != nullptr; j = (j + 1) & mask) {
        std::size_t home = slot_of(entries_[j].who);
        // The entry at j may fill the hole when its home is not cyclically within (hole, j].
        bool stays = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            entries_[hole] = entries_[j];
            hole = j;
        }
    }
    entries_[hole] = Entry{};
    --count_;
}

void StyleCache::trim() {
    if (by_id_.size() > count_ + kSpareIds) {
        by_id_.clear();
        ++epoch_;
    }
}

void StyleCache::clear() {
    entries_.clear();
    count_ = 0;
    by_route_.clear();
    by_id_.clear();
    data_.reset();
    ++epoch_;
}

const LineStyle& StyleCache::get(const void* who, const std::shared_ptr<const gtfs::StaticData>& data,
                                 const gtfsrt::VehicleReport& report) {
    if (data != data_) {
        // The old timetable is held until here, so a new one cannot sit at its address unnoticed.
        by_route_.clear();
        by_id_.clear();
        data_ = data;
        ++epoch_;
    }
    Entry& e = find_or_add(who);
    if (e.epoch == epoch_ && e.style != nullptr) {
        return *e.style;
    }
    const gtfs::Route* route = data_ ? data_->route(report.route_id, report.trip_id) : nullptr;
    const LineStyle* style = nullptr;
    if (route != nullptr) {
        auto [it, fresh] = by_route_.try_emplace(route);
        if (fresh) {
            it->second = style_for_report(data_.get(), report);
        }
        style = &it->second;
    } else {
        auto [it, fresh] = by_id_.try_emplace(report.route_id);
        if (fresh) {
            it->second = style_for_report(data_.get(), report);
        }
        style = &it->second;
    }
    e.epoch = epoch_;
    e.style = style;
    return *style;
}

}  // namespace korvane::app

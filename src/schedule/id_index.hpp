// Finding a record by its text id among records that hold their own ids, without a copy of each id.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::schedule {

// Positions of distinct ids held elsewhere (by the records themselves), found by open addressing on
// their hashes: built with one allocation whatever the count, searched with a view. Holds 8 bytes per
// slot, at least two slots per id. A plain value, read-only once built.
class IdIndex {
public:
    // The hash that the constructor expects for an id.
    static std::uint64_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

    IdIndex() = default;
    // Indexes the records 0 .. hashes.size() - 1, given the hash of each one's id; their ids are
    // distinct.
    explicit IdIndex(std::span<const std::uint64_t> hashes) {
        slots_.assign(std::bit_ceil(std::max<std::size_t>(2 * hashes.size(), 16)), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            std::size_t at = static_cast<std::size_t>(hashes[i]) & mask;
            while (slots_[at] != 0) {
                at = (at + 1) & mask;
            }
            slots_[at] = tag(hashes[i]) | (static_cast<std::uint64_t>(i) + 1);
        }
    }

    // The record whose id is `id`, id_of(i) giving the id of record i; empty when none has it.
    template <class IdOf>
    std::optional<std::uint32_t> find(std::string_view id, const IdOf& id_of) const {
        if (slots_.empty()) {
            return std::nullopt;
        }
        const std::uint64_t h = hash(id);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) {
                return std::nullopt;
            }
            const auto index = static_cast<std::uint32_t>((slot & kIndexMask) - 1);
            if ((slot & ~kIndexMask) == tag(h) && id_of(index) == id) {
                return index;
            }
        }
    }

private:
    static constexpr std::uint64_t kIndexMask = 0xFFFF'FFFFULL;
    // The high half of a hash, kept beside the index so that most misses compare no text.
    static std::uint64_t tag(std::uint64_t h) { return h & ~kIndexMask; }

    std::vector<std::uint64_t> slots_;  // tag | (index + 1); 0 is an empty slot
};

}  // namespace korvane::schedule

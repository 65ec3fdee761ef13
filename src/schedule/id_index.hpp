// Finding a record by its text id among records that hold their own ids, without a copy of each id.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The hash that the constructor expects for an id. Reads only the id's own bytes, eight at a time:
    // ids are short, and stop_times looks one up on each of its millions of rows.
    static std::uint64_t hash(std::string_view id) {
        const char* p = id.data();
        std::size_t n = id.size();
        std::uint64_t h = kSeed ^ (n * kMulA);
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = mix(h ^ w);
        }
        if (n > 0) {
            h = mix(h ^ load(p, n));
        }
        return mix(h ^ (h >> 32));
    }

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
    static constexpr std::uint64_t kSeed = 0x9E37'79B9'7F4A'7C15ULL;
    static constexpr std::uint64_t kMulA = 0xBF58'476D'1CE4'E5B9ULL;
    static constexpr std::uint64_t kMulB = 0x94D0'49BB'1331'11EBULL;

    static std::uint64_t mix(std::uint64_t h) {
        h *= kMulA;
        h ^= h >> 31;
        h *= kMulB;
        return h ^ (h >> 29);
    }
    // The n (1 to 7) bytes at p as one word, the first byte lowest.
    static std::uint64_t load(const char* p, std::size_t n) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) {
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
        return w;
    }

    static constexpr std::uint64_t kIndexMask = 0xFFFF'FFFFULL;
    // The high half of a hash, kept beside the index so that most misses compare no text.
    static std::uint64_t tag(std::uint64_t h) { return h & ~kIndexMask; }

    std::vector<std::uint64_t> slots_;  // tag | (index + 1); 0 is an empty slot
};

}  // namespace korvane::schedule

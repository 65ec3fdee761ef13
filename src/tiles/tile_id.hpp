// The address of one map tile in the standard OpenStreetMap layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvane::tiles {

// One 256 x 256 tile: zoom 0-19, column x already wrapped into [0, 2^z), row y in [0, 2^z).
struct TileId {
    std::uint32_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend bool operator==(TileId a, TileId b) = default;
};

// Hash over all three fields.
struct TileIdHash {
    std::size_t operator()(TileId id) const noexcept {
        std::uint64_t k = (static_cast<std::uint64_t>(id.z) << 58) ^
                          (static_cast<std::uint64_t>(id.x) << 29) ^ static_cast<std::uint64_t>(id.y);
        return std::hash<std::uint64_t>{}(k);
    }
};

}  // namespace korvane::tiles

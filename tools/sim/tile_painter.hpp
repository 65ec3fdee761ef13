// Map tiles drawn locally: a plain land background, a faint grid and the network's paths as streets.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "geo/world.hpp"

namespace korvane::sim {

// Holds the lines in world coordinates; read-only after construction, so any thread may paint.
class TilePainter {
public:
    explicit TilePainter(const std::vector<std::vector<geo::LatLon>>& lines);

    // A 256 x 256 PNG of tile z/x/y of the Web Mercator grid; an error when z is outside 0..22 or
    // x, y outside the zoom's grid, or when cairo fails.
    Result<std::string> png(int z, int x, int y) const;

private:
    struct Line {
        std::vector<geo::World> pts;
        geo::World min;
        geo::World max;
    };
    std::vector<Line> lines_;
};

}  // namespace korvane::sim

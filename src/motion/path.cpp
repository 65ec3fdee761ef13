// Shape paths: projection onto a polyline and interpolation by distance.
#include "motion/path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvane::motion {

Path::Path(std::vector<geo::LatLon> lat_lon_deg) : lat_lon(std::move(lat_lon_deg)) {
    points.reserve(lat_lon.size());
    cumulative.reserve(lat_lon.size());
    for (const geo::LatLon& ll : lat_lon) {
        points.push_back(geo::project_lat_lon(ll.lat, ll.lon));
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            cumulative.push_back(0.0);
        } else {
            // The scale at the segment's first vertex: segments are short enough for it to hold along them.
            double seg = geo::length(points[i] - points[i - 1]) * geo::metres_per_unit(points[i - 1].y);
            cumulative.push_back(cumulative[i - 1] + seg);
        }
    }
}

std::optional<Projection> Path::project_within(geo::World p, double lowest_m, double highest_m) const {
    if (points.size() < 2) {
        return std::nullopt;
    }
    const double scale = geo::metres_per_unit(p.y);
    bool found = false;
    double best_distance = 0.0;
    double best_along = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (cumulative[i] < lowest_m || cumulative[i - 1] > highest_m) {
            continue;
        }
        const geo::World a = points[i - 1];
        const geo::World d = points[i] - a;
        const double len2 = d.x * d.x + d.y * d.y;
        double t = 0.0;
        if (len2 > 0.0) {
            t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
        }
        const geo::World q = a + t * d;
        const double distance = geo::length(q - p) * scale;
        if (!found || distance < best_distance) {
            found = true;
            best_distance = distance;
            best_along = cumulative[i - 1] + t * (cumulative[i] - cumulative[i - 1]);
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return Projection{best_along, best_distance};
}

std::optional<Projection> Path::project(geo::World p) const {
    return project_within(p, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

PathPoint Path::at(double along_m) const {
    const double t = std::clamp(along_m, 0.0, cumulative.back());
    auto it = std::lower_bound(cumulative.begin(), cumulative.end(), t);
    auto i = static_cast<std::size_t>(it - cumulative.begin());
    i = std::clamp<std::size_t>(i, 1, points.size() - 1);
    const geo::World a = points[i - 1];
    const geo::World b = points[i];
    const double ca = cumulative[i - 1];
    const double cb = cumulative[i];
    const double fraction = cb - ca > 0.0 ? (t - ca) / (cb - ca) : 0.0;
    PathPoint out{a + fraction * (b - a), std::nullopt};
    if (b != a) {
        out.heading_deg = heading_deg(b - a);
    }
    return out;
}

float heading_deg(geo::World displacement) {
    double deg = std::atan2(displacement.x, -displacement.y) * 180.0 / geo::kPi;
    auto out = static_cast<float>(std::fmod(deg + 360.0, 360.0));
    // Just below 360 may round up to 360 in single precision; keep the range half-open.
    return out >= 360.0f ? 0.0f : out;
}

Paths build_paths(std::unordered_map<std::string, std::vector<geo::LatLon>> shapes) {
    Paths out;
    out.reserve(shapes.size());
    while (!shapes.empty()) {
        auto node = shapes.extract(shapes.begin());
        if (node.mapped().size() < 2) {
            continue;
        }
        out.emplace(std::move(node.key()), Path(std::move(node.mapped())));
    }
    return out;
}

}  // namespace korvane::motion

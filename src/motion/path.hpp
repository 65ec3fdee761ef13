// Measured shape paths: a trip's shape in world coordinates with the distance run to each vertex.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/parallel.hpp"
#include "core/string_map.hpp"
#include "geo/world.hpp"

namespace korvane::motion {

// Where a position falls on a path: metres from the start of the path to the nearest point, and
// metres from the position to that point.
struct Projection {
    double along_m = 0.0;
    double distance_m = 0.0;
};

// A point at a given distance along a path, with the heading of the segment it lies on (degrees
// clockwise from north; absent on a zero-length segment, which points nowhere).
struct PathPoint {
    geo::World point;
    std::optional<float> heading_deg;
};

struct Path;

// Where an earlier call of Path::at found its point: the segment (the index of its end vertex) and a copy
// of what that segment is read from, so that reading the same segment again, as a vehicle drawn frame after
// frame does, needs none of the path's memory. A hint belongs to one path; a new one (or a default one)
// is needed for another.
// Laid out in one cache line, as a vehicle keeps one among the fields every frame reads.
struct SegmentHint {
    std::size_t segment = 0;
    double start_m = 0.0;  // distance at the segment's ends
    double end_m = 0.0;
    geo::World start;
    geo::World end;
    float heading_deg = 0.0f;  // when has_heading
    bool has_heading = false;
    bool held = false;   // the values above are those of `segment`
    bool first = false;  // `segment` is the path's first
    bool last = false;   // and its last
};

// One shape ready for projection and interpolation. Built once, never modified afterwards, so it can be
// shared read-only between threads.
struct Path {
    std::vector<geo::World> points;  // vertices in shape order
    std::vector<double> cumulative;  // metres from the first vertex to each vertex; never decreasing
    // Heading of the segment ending at each vertex, worked out once because every frame asks for it;
    // kNoHeading at the first vertex and after a zero-length segment. A path assembled by hand may
    // leave it empty, and headings are then computed when asked for.
    std::vector<float> headings_deg;

    static constexpr float kNoHeading = std::numeric_limits<float>::quiet_NaN();

    Path() = default;

    // Projects and measures the given vertices (in degrees, as read), which are let go once projected:
    // everything drawn and measured works on the projected points.
    explicit Path(std::vector<geo::LatLon> lat_lon_deg);

    // Total length in metres (0 for a path without vertices).
    double length_m() const { return cumulative.empty() ? 0.0 : cumulative.back(); }

    // Nearest point of the path to p among the segments that reach into [lowest_m, highest_m] (a segment
    // overlapping the window counts whole). On equal distances the earlier segment wins. Nothing when
    // the path has fewer than two vertices or no segment reaches into the window. The widest finite
    // window searches the whole path.
    std::optional<Projection> project_within(geo::World p, double lowest_m, double highest_m) const;

    // Nearest point over the whole path.
    std::optional<Projection> project(geo::World p) const;

    // The point at along_m metres from the start, clamped to the path. Requires at least two vertices.
    // Costs one bisection of cumulative.
    PathPoint at(double along_m) const;

    // The same point, starting from the segment `segment` (the index of its end vertex) found by an earlier
    // call, and leaving there the segment of this one: a distance that moved a few segments on or back
    // since costs no bisection. Any value of `segment` gives the same point as at(along_m).
    PathPoint at(double along_m, std::size_t& segment) const;

    // The same point again, from the segment copied into `hint` when along_m still falls on it, else as
    // above from hint.segment, copying the segment found into `hint`.
    PathPoint at(double along_m, SegmentHint& hint) const;
};

using core::StringHash;

// Paths keyed by shape id.
using Paths = core::StringMap<Path>;

// Heading in degrees clockwise from north, in [0, 360), of a displacement in world coordinates.
float heading_deg(geo::World displacement);

namespace detail {
// The first index whose value is not below t in a non-decreasing list (what std::lower_bound gives).
std::size_t first_not_below(std::span<const double> values, double t);
}  // namespace detail

// Builds one path per shape with at least two vertices; shorter shapes are dropped. Consumes the input.
// The paths are measured on up to `threads` short-lived threads (the calling one among them), joined
// before returning; the result does not depend on their number. Rethrows what measuring threw
// (std::bad_alloc).
Paths build_paths(std::unordered_map<std::string, std::vector<geo::LatLon>> shapes,
                  unsigned threads = core::usable_cpus());

// Builds paths from shapes handed over one at a time, as a table is read: each path is measured on the
// thread that hands its shape over, several threads at once. Holds what build_paths would give for
// the same shapes.
class PathBuilder {
public:
    PathBuilder();

    // Measures and keeps the path of one shape, replacing an earlier one of the same id; a shape of
    // fewer than two points keeps none. Safe to call from several threads at once.
    void add(std::string shape_id, std::vector<geo::LatLon> points);

    // The paths kept; leaves the builder empty.
    Paths take();

private:
    std::mutex mutex_;
    Paths paths_;
};

}  // namespace korvane::motion

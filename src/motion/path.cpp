// Shape paths: projection onto a polyline and interpolation by distance.
#include "motion/path.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "core/parallel.hpp"

namespace korvane::motion {

namespace detail {

std::size_t first_not_below(std::span<const double> values, double t) {
    const std::size_t n = values.size();
    if (n == 0) {
        return 0;
    }
    const double* c = values.data();
    // Vertices are spread fairly evenly along a shape, so the answer usually lies within a few entries of
    // the index proportional to t; bracketing it from there by doubling steps reads a cache line or two,
    // where a plain bisection reads entries scattered over the whole list.
    const double total = c[n - 1];
    std::size_t guess = 0;
    if (total > 0.0 && t > 0.0) {
        const double g = t / total * static_cast<double>(n - 1);
        guess = g >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(g);
    }
    std::size_t lo = 0;  // every entry before lo is below t
    std::size_t hi = n;  // the entry at hi, when hi < n, is not below t
    if (c[guess] < t) {
        lo = guess + 1;
        for (std::size_t step = 1; lo < n; step *= 2) {
            const std::size_t probe = std::min(lo + step - 1, n - 1);
            if (c[probe] >= t) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    } else {
        hi = guess;
        for (std::size_t step = 1; hi > 0; step *= 2) {
            const std::size_t probe = hi > step ? hi - step : 0;
            if (c[probe] < t) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    }
    // Branch-free bisection of what is left, which is usually small.
    const double* first = c + lo;
    std::size_t len = hi - lo;
    while (len > 1) {
        const std::size_t half = len / 2;
        first += first[half - 1] < t ? half : 0;
        len -= half;
    }
    if (len == 0) {
        return lo;
    }
    return static_cast<std::size_t>(first - c) + (*first < t ? 1 : 0);
}

}  // namespace detail

Path::Path(std::vector<geo::LatLon> lat_lon_deg) {
    const std::vector<geo::LatLon> lat_lon = std::move(lat_lon_deg);  // freed once projected
    const std::size_t n = lat_lon.size();
    points.resize(n);
    cumulative.resize(n);
    headings_deg.resize(n);
    double scale = 0.0;  // at the previous vertex
    for (std::size_t i = 0; i < n; ++i) {
        const geo::ScaledWorld p = geo::project_lat_lon_scaled(lat_lon[i].lat, lat_lon[i].lon);
        points[i] = p.at;
        if (i == 0) {
            cumulative[i] = 0.0;
            headings_deg[i] = kNoHeading;
        } else {
            // The scale at the segment's first vertex: segments are short enough for it to hold along them.
            const geo::World d = p.at - points[i - 1];
            cumulative[i] = cumulative[i - 1] + geo::length(d) * scale;
            headings_deg[i] = p.at != points[i - 1] ? heading_deg(d) : kNoHeading;
        }
        scale = p.metres_per_unit;
    }
}

std::optional<Projection> Path::project_within(geo::World p, double lowest_m, double highest_m) const {
    if (points.size() < 2) {
        return std::nullopt;
    }
    const double scale = geo::metres_per_unit(p.y);
    bool found = false;
    double best_d2 = 0.0;  // squared world distance: the same order as metres, without a root per segment
    double best_along = 0.0;
    // Segments ending before the window are skipped by bisection; the first one starting after it ends
    // the scan, as distances along the path never decrease.
    const std::size_t start = std::max<std::size_t>(1, detail::first_not_below(cumulative, lowest_m));
    for (std::size_t i = start; i < points.size(); ++i) {
        if (cumulative[i - 1] > highest_m) {
            break;
        }
        const geo::World a = points[i - 1];
        const geo::World d = points[i] - a;
        const double len2 = d.x * d.x + d.y * d.y;
        double t = 0.0;
        if (len2 > 0.0) {
            t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
        }
        const geo::World q = a + t * d - p;
        const double d2 = q.x * q.x + q.y * q.y;
        if (!found || d2 < best_d2) {
            found = true;
            best_d2 = d2;
            best_along = cumulative[i - 1] + t * (cumulative[i] - cumulative[i - 1]);
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return Projection{best_along, std::sqrt(best_d2) * scale};
}

std::optional<Projection> Path::project(geo::World p) const {
    return project_within(p, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

namespace {

// Segments walked from a hint before it is given up for a bisection.
constexpr std::size_t kHintSteps = 8;

// The heading of segment i (the index of its end vertex, in [1, n - 1]).
std::optional<float> heading_of(const Path& path, std::size_t i) {
    if (path.headings_deg.size() == path.points.size()) {
        if (!std::isnan(path.headings_deg[i])) {
            return path.headings_deg[i];
        }
    } else if (path.points[i] != path.points[i - 1]) {
        return heading_deg(path.points[i] - path.points[i - 1]);
    }
    return std::nullopt;
}

// The point at distance t (already clamped) between a, at distance ca, and b, at cb.
geo::World point_between(geo::World a, geo::World b, double ca, double cb, double t) {
    const double fraction = cb - ca > 0.0 ? (t - ca) / (cb - ca) : 0.0;
    return a + fraction * (b - a);
}

// The point at distance t (already clamped) on segment i.
PathPoint point_on(const Path& path, std::size_t i, double t) {
    return {point_between(path.points[i - 1], path.points[i], path.cumulative[i - 1], path.cumulative[i], t),
            heading_of(path, i)};
}

// The segment holding distance t: the first vertex not below t, kept within [1, last].
std::size_t segment_of(std::span<const double> cumulative, std::size_t last, double t) {
    return std::clamp<std::size_t>(detail::first_not_below(cumulative, t), 1, last);
}

}  // namespace

PathPoint Path::at(double along_m) const {
    const double t = std::clamp(along_m, 0.0, cumulative.back());
    return point_on(*this, segment_of(cumulative, points.size() - 1, t), t);
}

PathPoint Path::at(double along_m, std::size_t& segment) const {
    const double t = std::clamp(along_m, 0.0, cumulative.back());
    const std::size_t last = points.size() - 1;
    const double* c = cumulative.data();
    std::size_t i = std::clamp<std::size_t>(segment, 1, last);
    // Segment i is the one segment_of gives exactly when its end is not below t (or it is the last) and its
    // start is below t (or it is the first): distances never decrease, so walking finds that one.
    for (std::size_t k = 0; k < kHintSteps && i < last && c[i] < t; ++k) {
        ++i;
    }
    for (std::size_t k = 0; k < kHintSteps && i > 1 && c[i - 1] >= t; ++k) {
        --i;
    }
    if (!((i == last || c[i] >= t) && (i == 1 || c[i - 1] < t))) {
        i = segment_of(cumulative, last, t);
    }
    segment = i;
    return point_on(*this, i, t);
}

PathPoint Path::at(double along_m, SegmentHint& hint) const {
    if (hint.held) {
        // The clamp of at(along_m): only the last segment ends at the path's length, and a distance past
        // the end of any other one is not on it.
        double t = along_m < 0.0 ? 0.0 : along_m;
        if (hint.last && hint.end_m < t) {
            t = hint.end_m;
        }
        if ((hint.last || hint.end_m >= t) && (hint.first || hint.start_m < t)) {
            return {point_between(hint.start, hint.end, hint.start_m, hint.end_m, t),
                    hint.has_heading ? std::optional<float>(hint.heading_deg) : std::nullopt};
        }
    }
    const PathPoint out = at(along_m, hint.segment);
    const std::size_t i = hint.segment;
    hint.held = true;
    hint.first = i == 1;
    hint.last = i == points.size() - 1;
    hint.has_heading = out.heading_deg.has_value();
    hint.heading_deg = out.heading_deg.value_or(0.0f);
    hint.start_m = cumulative[i - 1];
    hint.end_m = cumulative[i];
    hint.start = points[i - 1];
    hint.end = points[i];
    return out;
}

namespace {

// atan2(y, x) to within 5e-10 radians (3e-8 degrees, below a float's step over the headings' range),
// several times cheaper than std::atan2: a path measures one per vertex. atan(t) on [0, 1] is
// t * P(t * t), P fitted on Chebyshev nodes; the octant is put back from the signs and the larger side.
// Zero, infinite and NaN sides go to std::atan2.
double fast_atan2(double y, double x) {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double big = std::max(ax, ay);
    if (!(big > 0.0) || !(big < std::numeric_limits<double>::infinity())) {
        return std::atan2(y, x);
    }
    const double t = std::min(ax, ay) / big;
    const double u = t * t;
    double p = 0.0010576074380572421365;
    p = p * u - 0.0070306694704242130924;
    p = p * u + 0.021912945865448392351;
    p = p * u - 0.04392841073326746383;
    p = p * u + 0.066852815178774237275;
    p = p * u - 0.087850432823628451107;
    p = p * u + 0.1105077127584966133;
    p = p * u - 0.14278576024807983583;
    p = p * u + 0.19999558100363981977;
    p = p * u - 0.33333322488911591291;
    p = p * u + 0.99999999955353762057;
    double a = t * p;
    if (ay > ax) {
        a = geo::kPi / 2.0 - a;
    }
    if (x < 0.0) {
        a = geo::kPi - a;
    }
    return y < 0.0 ? -a : a;
}

}  // namespace

float heading_deg(geo::World displacement) {
    double deg = fast_atan2(displacement.x, -displacement.y) * 180.0 / geo::kPi;
    if (deg < 0.0) {
        deg += 360.0;
    }
    auto out = static_cast<float>(deg);
    // Just below 360 may round up to 360 in single precision; keep the range half-open.
    return out >= 360.0f ? 0.0f : out;
}

Paths build_paths(std::unordered_map<std::string, std::vector<geo::LatLon>> shapes, unsigned threads) {
    std::vector<std::pair<std::string, std::vector<geo::LatLon>>> kept;
    kept.reserve(shapes.size());
    while (!shapes.empty()) {
        auto node = shapes.extract(shapes.begin());
        if (node.mapped().size() >= 2) {
            kept.emplace_back(std::move(node.key()), std::move(node.mapped()));
        }
    }
    // Shapes differ widely in length: workers take small runs of them in turn rather than equal shares.
    constexpr std::size_t kRun = 16;
    std::vector<Path> built(kept.size());
    std::atomic<std::size_t> next{0};
    const std::size_t workers =
        std::clamp<std::size_t>((kept.size() + kRun - 1) / kRun, 1, std::max(threads, 1u));
    core::run_workers(workers, [&kept, &built, &next](std::size_t) {
        for (;;) {
            const std::size_t first = next.fetch_add(kRun);
            if (first >= kept.size()) {
                return;
            }
            for (std::size_t i = first; i < std::min(first + kRun, kept.size()); ++i) {
                built[i] = Path(std::move(kept[i].second));
            }
        }
    });
    Paths out;
    // Sparse buckets: every frame looks up every vehicle's path, and a lookup that meets another key in
    // its bucket pays for a second division and a key comparison.
    out.max_load_factor(0.25f);
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out.emplace(std::move(kept[i].first), std::move(built[i]));
    }
    return out;
}

PathBuilder::PathBuilder() {
    // As build_paths leaves them: every frame looks up every vehicle's path.
    paths_.max_load_factor(0.25f);
}

void PathBuilder::add(std::string shape_id, std::vector<geo::LatLon> points) {
    if (points.size() < 2) {
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.erase(shape_id);
        return;
    }
    Path path(std::move(points));
    std::lock_guard<std::mutex> hold(mutex_);
    paths_.insert_or_assign(std::move(shape_id), std::move(path));
}

Paths PathBuilder::take() {
    std::lock_guard<std::mutex> hold(mutex_);
    Paths out = std::move(paths_);
    paths_ = Paths();
    paths_.max_load_factor(0.25f);
    return out;
}

}  // namespace korvane::motion

// The vehicle motion model: attachment, extrapolation and blending of corrections.
#include "motion/vehicle.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace korvane::motion {

namespace {

constexpr double kWidestLowM = std::numeric_limits<double>::lowest();
constexpr double kWidestHighM = std::numeric_limits<double>::max();
constexpr std::uintptr_t kCacheLineBytes = 64;

using detail::AnchorView;

AnchorView view_of(const Anchor& a) {
    if (const Along* al = std::get_if<Along>(&a)) {
        return {&al->shape_id, al->along, {}};
    }
    const Free& f = std::get<Free>(a);
    return {nullptr, 0.0, {f.x, f.y}};
}

bool same_path(const AnchorView& a, const AnchorView& b) {
    return a.shape_id != nullptr && b.shape_id != nullptr && *a.shape_id == *b.shape_id;
}

Anchor to_anchor(const AnchorView& v) {
    if (v.shape_id != nullptr) {
        return Along{*v.shape_id, v.along};
    }
    return Free{v.free.x, v.free.y};
}

// The path with the given id, through `handle` when one is given (the table is then the one the handle
// points into, and the handle is for that id once known): looked up once, then kept.
const Path* find_path(const std::string& id, const Paths& paths, Vehicle::PathHandle* handle) {
    if (handle != nullptr && handle->known) {
        assert(handle->id == nullptr || *handle->id == id);
        return handle->path;
    }
    auto it = paths.find(id);
    const bool found = it != paths.end();
    if (handle != nullptr) {
        *handle = found ? Vehicle::PathHandle{&it->first, &it->second, {}, true}
                        : Vehicle::PathHandle{nullptr, nullptr, {}, true};
    }
    return found ? &it->second : nullptr;
}

// A handle kept when it is still for `id` (null: free), else emptied to be looked up again; a handle known
// to miss is looked up again too, as its id cannot be compared.
void keep_if_same(Vehicle::PathHandle& handle, const std::string* id) {
    if (id == nullptr || handle.id == nullptr || *handle.id != *id) {
        handle = {};
    }
}

Pose resolve_view(const AnchorView& v, const Paths& paths, geo::World fallback,
                  Vehicle::PathHandle* handle = nullptr) {
    if (v.shape_id == nullptr) {
        return {v.free, std::nullopt};
    }
    const Path* path = find_path(*v.shape_id, paths, handle);
    if (path == nullptr || path->points.size() < 2) {
        return {fallback, std::nullopt};
    }
    PathPoint pp = handle != nullptr ? path->at(v.along, handle->hint) : path->at(v.along);
    return {pp.point, pp.heading_deg};
}

double clamp_speed(double mps) {
    return std::clamp(mps, 0.0, kSpeedCapMps);
}

double time_of(const gtfsrt::VehicleReport& r, double now) {
    if (r.timestamp) {
        return std::min(now, static_cast<double>(*r.timestamp));
    }
    return now;
}

// Fixed-point text of any finite double; the elapsed time before the first blend has about 310 digits.
std::string fixed(double v, int decimals) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return n < 0 ? std::string() : std::string(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string anchor_text(const Anchor& a) {
    if (const Along* al = std::get_if<Along>(&a)) {
        return "along " + al->shape_id + "@" + fixed(al->along, 0);
    }
    return "free";
}

}  // namespace

bool same_path(const Anchor& a, const Anchor& b) {
    return same_path(view_of(a), view_of(b));
}

// The view-based forms of the derived values live here so that `position` can use them without
// building anchors.
namespace {

AnchorView target_view(const Vehicle& v, double now) {
    if (v.shape_id) {
        return {&*v.shape_id, v.along + v.advance_m(now), {}};
    }
    return {nullptr, 0.0, v.pos};
}

}  // namespace

double Vehicle::advance_m(double now) const {
    const double age = report_age(now);
    const double ext = age > kExtrapolationMaxSecs ? 0.0 : std::clamp(age, 0.0, kExtrapolationCapSecs);
    return std::min(speed * ext, kAdvanceCapM);
}

Anchor Vehicle::target(double now) const {
    return to_anchor(target_view(*this, now));
}

double Vehicle::blend_fraction(double now) const {
    return std::clamp((now - blend_start) / blend_duration, 0.0, 1.0);
}

double Vehicle::smoothed_fraction(double now) const {
    const double f = blend_fraction(now);
    return f * f * (3.0 - 2.0 * f);
}

Placement place_report(const gtfsrt::VehicleReport& report, const Path* path, std::optional<double> window_m,
                       std::optional<geo::World> last_pos) {
    Placement out;
    out.pos = geo::project_lat_lon(report.lat, report.lon);
    if (last_pos) {
        out.step_from = last_pos;
        out.step_m = geo::distance_m(*last_pos, out.pos);
        out.step_heading_deg = heading_deg(out.pos - *last_pos);
    }
    if (path == nullptr) {
        return out;
    }
    if (window_m) {
        const double lowest = *window_m - kWindowBehindM;
        const double highest = *window_m + kWindowAheadM;
        auto proj = path->project_within(out.pos, lowest, highest);
        // A best point outside the window only means the report's true place lies beyond it (a segment
        // reaching into the window counts whole); the whole-path search finds that place.
        if (proj && proj->distance_m <= kSnapRadiusM && proj->along_m >= lowest && proj->along_m <= highest) {
            out.along_m = proj->along_m;
            return out;
        }
    }
    auto proj = path->project_within(out.pos, kWidestLowM, kWidestHighM);
    if (proj && proj->distance_m <= kSnapRadiusM) {
        out.along_m = proj->along_m;
    }
    return out;
}

namespace {

// The vehicle's report becomes `next`, which is left holding the report the vehicle had. A text equal on
// both sides stays where it is: from one poll to the next most texts do not change, and comparing one
// costs less than moving it.
void exchange_reports(gtfsrt::VehicleReport& kept, gtfsrt::VehicleReport& next) {
    static_assert(sizeof(gtfsrt::VehicleReport) == 264, "every field of a report is exchanged below");
    for (auto text : {&gtfsrt::VehicleReport::key, &gtfsrt::VehicleReport::trip_id,
                      &gtfsrt::VehicleReport::route_id, &gtfsrt::VehicleReport::vehicle_id,
                      &gtfsrt::VehicleReport::label, &gtfsrt::VehicleReport::stop_id}) {
        if (kept.*text != next.*text) {
            (kept.*text).swap(next.*text);
        }
    }
    std::swap(kept.lat, next.lat);
    std::swap(kept.lon, next.lon);
    std::swap(kept.bearing, next.bearing);
    std::swap(kept.speed, next.speed);
    std::swap(kept.timestamp, next.timestamp);
    std::swap(kept.current_status, next.current_status);
    std::swap(kept.occupancy_status, next.occupancy_status);
    std::swap(kept.delay_secs, next.delay_secs);
}

}  // namespace

Vehicle::Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, double now)
    : Vehicle(std::move(first), shape, Placement{}, now, true) {}

Vehicle::Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, const Placement& placed,
                 double now)
    : Vehicle(std::move(first), shape, placed, now, false) {}

Vehicle::Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, const Placement& given,
                 double now, bool place)
    : report(std::move(first)) {
    const Placement placed =
        place ? place_report(report, shape ? shape->path : nullptr, std::nullopt) : given;
    pos = placed.pos;
    if (shape && shape->path != nullptr && placed.along_m) {
        shape_id = std::string(shape->id);
        along = *placed.along_m;
    }
    speed = report.speed ? clamp_speed(kReportedSpeedFactor * static_cast<double>(*report.speed)) : 0.0;
    report_time = time_of(report, now);
    bearing = report.bearing;
    from = target(now);
    blend_start = kNoBlend;
    blend_duration = 1.0;
    missing_since.reset();
    settle();
}

std::optional<double> Vehicle::window_on(std::string_view id) const {
    if (shape_id && *shape_id == id) {
        return along;
    }
    return std::nullopt;
}

bool Vehicle::update(gtfsrt::VehicleReport next, std::optional<ShapeRef> shape, const Paths& paths,
                     double now) {
    const Path* path = shape ? shape->path : nullptr;
    const Placement placed = place_report(next, path, path != nullptr ? window_on(shape->id) : std::nullopt);
    return update(next, shape, placed, paths, now);
}

bool Vehicle::update(gtfsrt::VehicleReport& next, std::optional<ShapeRef> shape, const Placement& placed,
                     const Paths& paths, double now) {
    missing_since.reset();
    const geo::World new_pos = placed.pos;
    const bool repeat = (next.timestamp && report.timestamp) ? *next.timestamp == *report.timestamp
                                                             : (new_pos.x == pos.x && new_pos.y == pos.y);
    if (repeat) {
        exchange_reports(report, next);
        return false;
    }

    DrawnView origin = drawn_view(paths, now);
    const double new_time = time_of(next, now);

    // Staying on the same path keeps the id as it is, without a copy.
    const bool found = shape && shape->path != nullptr && placed.along_m;
    // Bound, the kept handle tells without comparing ids: `shape` lies in `paths`, as does the handle's path.
    const bool by_handle = table_.get() == &paths && path_.known;
    const bool same =
        found && shape_id &&
        (by_handle ? path_.path != nullptr && path_.path == shape->path : *shape_id == shape->id);
    const double new_along = found ? *placed.along_m : 0.0;
    const bool shape_changed = found ? !same : shape_id.has_value();
    // The origin may be seen in `shape_id`, which changes below when the vehicle leaves its path.
    std::string origin_id;
    if (shape_changed && shape_id && origin.anchor.shape_id == &*shape_id) {
        origin_id = *shape_id;
        origin.anchor.shape_id = &origin_id;
    }

    const bool step_known = placed.step_from && *placed.step_from == pos;
    const double straight_m = step_known ? placed.step_m : geo::distance_m(pos, new_pos);
    const double moved_m = same ? std::max(new_along - along, 0.0) : straight_m;

    const double dt = new_time - report_time;
    if (dt >= kSampleMinSecs && dt < kSampleMaxSecs) {
        speed =
            kSpeedSampleWeight * std::min(moved_m / dt, kSpeedCapMps) + (1.0 - kSpeedSampleWeight) * speed;
    } else if (next.speed) {
        speed = clamp_speed(kReportedSpeedFactor * static_cast<double>(*next.speed));
    }

    if (next.bearing) {
        bearing = next.bearing;
    } else if (straight_m > kBearingMinMoveM) {
        bearing = step_known ? placed.step_heading_deg : heading_deg(new_pos - pos);
    }

    pos = new_pos;
    report_time = new_time;
    if (!found) {
        shape_id.reset();
    } else if (!same) {
        shape_id = std::string(shape->id);
    }
    along = new_along;
    exchange_reports(report, next);

    blend_to(origin.anchor, origin.point, paths, now, shape_changed);
    return true;
}

void Vehicle::attach(std::optional<ShapeRef> shape, const Paths& paths, double now) {
    if (attached() || !shape || shape->path == nullptr) {
        return;
    }
    auto proj = shape->path->project_within(pos, kWidestLowM, kWidestHighM);
    if (!proj || proj->distance_m > kSnapRadiusM) {
        return;
    }
    Drawn origin = drawn(paths, now);
    shape_id = std::string(shape->id);
    along = proj->along_m;
    start_blend(origin.anchor, origin.point, paths, now);
}

Pose Vehicle::resolve(const Anchor& anchor, const Paths& paths, geo::World fallback) {
    return resolve_view(view_of(anchor), paths, fallback);
}

void Vehicle::start_blend(const Anchor& origin, geo::World origin_point, const Paths& paths, double now) {
    blend_to(view_of(origin), origin_point, paths, now, true);
}

void Vehicle::set_from(const AnchorView& origin) {
    if (origin.shape_id == nullptr) {
        from = Free{origin.free.x, origin.free.y};
    } else if (Along* fa = std::get_if<Along>(&from)) {
        if (&fa->shape_id != origin.shape_id) {
            fa->shape_id = *origin.shape_id;
        }
        fa->along = origin.along;
    } else {
        from = Along{*origin.shape_id, origin.along};
    }
}

void Vehicle::blend_to(const AnchorView& origin, geo::World origin_point, const Paths& paths, double now,
                       bool shape_changed) {
    if (shape_changed) {
        settle();
    }
    const AnchorView tv = target_view(*this, now);
    const AnchorView& ov = origin;
    const geo::World target_point =
        resolve_view(tv, paths, pos, table_.get() == &paths ? &path_ : nullptr).point;
    const bool on_path = same_path(ov, tv);
    const double distance =
        on_path ? std::abs(tv.along - ov.along) : geo::distance_m(origin_point, target_point);
    if (distance > kJumpM) {
        blend_start = kNoBlend;
        no_hold_ = true;
        return;
    }
    if (attached()) {
        blend_duration =
            std::clamp(distance / kAttachedBlendMps, kAttachedBlendMinSecs, kAttachedBlendMaxSecs);
    } else {
        blend_duration = std::clamp(distance / kFreeBlendMps, kFreeBlendMinSecs, kFreeBlendMaxSecs);
    }
    no_hold_ = on_path && tv.along - ov.along < -kHoldBackM;
    set_from(origin);
    blend_start = now;
    // `from` is now the origin: on the path of `shape_id` exactly when the origin and target share it.
    from_on_path_ = on_path;
    if (on_path) {
        from_path_ = path_;
    } else if (table_) {
        const Along* fa = std::get_if<Along>(&from);
        keep_if_same(from_path_, fa != nullptr ? &fa->shape_id : nullptr);
    }
}

namespace {

// True when `from` lies on the path the vehicle is attached to: the target is then on the same path as
// `from`. Computed once per call, as it compares two ids.
bool from_on_current(const Vehicle& v) {
    const Along* fa = std::get_if<Along>(&v.from);
    return fa != nullptr && v.shape_id && fa->shape_id == *v.shape_id;
}

AnchorView shown_view(const Vehicle& v, bool from_on_path, bool no_hold, double now) {
    const AnchorView tv = target_view(v, now);
    if (!from_on_path) {
        return tv;
    }
    const AnchorView fv = view_of(v.from);
    const double d = tv.along - fv.along;
    if (d >= 0.0 || d < -kHoldBackM || no_hold) {
        return {fv.shape_id, fv.along + v.smoothed_fraction(now) * d, {}};
    }
    return fv;
}

}  // namespace

Anchor Vehicle::shown(double now) const {
    return to_anchor(shown_view(*this, from_on_current(*this), no_hold_, now));
}

void Vehicle::settle() {
    from_on_path_ = from_on_current(*this);
    if (!table_) {
        return;
    }
    keep_if_same(path_, shape_id ? &*shape_id : nullptr);
    const Along* fa = std::get_if<Along>(&from);
    if (fa != nullptr && path_.id != nullptr && *path_.id == fa->shape_id) {
        from_path_ = path_;
    } else {
        keep_if_same(from_path_, fa != nullptr ? &fa->shape_id : nullptr);
    }
}

const Path* Vehicle::path_in(const Paths& paths) const {
    if (!shape_id) {
        return nullptr;
    }
    return find_path(*shape_id, paths, table_.get() == &paths ? &path_ : nullptr);
}

namespace {

// Every cache line holding a byte of [first, first + size).
void prefetch_bytes(const void* first, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(first);
    for (std::uintptr_t line = start & ~(kCacheLineBytes - 1); line < start + size; line += kCacheLineBytes) {
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
}

}  // namespace

void Vehicle::prefetch_fields() const {
    prefetch_bytes(this, static_cast<std::size_t>(reinterpret_cast<const char*>(&batch) -
                                                  reinterpret_cast<const char*>(this)));
}

void Vehicle::prefetch_whole() const {
    prefetch_bytes(this, sizeof(Vehicle));
}

void Vehicle::prefetch_texts() const {
    for (const std::string* s : {&report.key, &report.trip_id, &report.route_id, &report.vehicle_id,
                                 &report.label, &report.stop_id}) {
        __builtin_prefetch(s->data());
    }
    if (shape_id) {
        __builtin_prefetch(shape_id->data());
    }
    if (const Along* fa = std::get_if<Along>(&from)) {
        __builtin_prefetch(fa->shape_id.data());
    }
}

namespace {

void prefetch_segment(const Vehicle::PathHandle& h) {
    const Path* p = h.path;
    const std::size_t i = h.hint.segment;
    if (p == nullptr || i == 0 || i >= p->points.size()) {
        return;
    }
    __builtin_prefetch(&p->cumulative[i - 1]);
    __builtin_prefetch(&p->points[i - 1]);
    if (i < p->headings_deg.size()) {
        __builtin_prefetch(&p->headings_deg[i]);
    }
}

}  // namespace

void Vehicle::prefetch_path() const {
    prefetch_segment(path_);
    // Off the path of `from`, a blend reads that path too.
    if (!from_on_path_) {
        prefetch_segment(from_path_);
    }
}

Pose Vehicle::position(const Paths& paths, double now) const {
    // Bound, the kept flag and handles stand for the id comparisons and lookups.
    const bool bound = table_.get() == &paths;
    const bool on_path = bound ? from_on_path_ : from_on_current(*this);
    Pose p = resolve_view(shown_view(*this, on_path, no_hold_, now), paths, pos, bound ? &path_ : nullptr);
    if (!on_path) {
        const double s = smoothed_fraction(now);
        if (s < 1.0) {
            const geo::World f = resolve_view(view_of(from), paths, pos, bound ? &from_path_ : nullptr).point;
            p.point = f + s * (p.point - f);
        }
    }
    if (!p.heading_deg) {
        p.heading_deg = bearing;
    }
    return p;
}

Drawn Vehicle::drawn(const Paths& paths, double now) const {
    const DrawnView d = drawn_view(paths, now);
    return {to_anchor(d.anchor), d.point};
}

Vehicle::DrawnView Vehicle::drawn_view(const Paths& paths, double now) const {
    const geo::World point = position(paths, now).point;
    // Bound, the kept flag stands for the id comparison, as in position().
    const bool on_path = table_.get() == &paths ? from_on_path_ : from_on_current(*this);
    const AnchorView sv = shown_view(*this, on_path, no_hold_, now);
    if (sv.shape_id != nullptr && (blend_finished(now) || on_path)) {
        return {sv, point};
    }
    return {AnchorView{nullptr, 0.0, point}, point};
}

std::string Vehicle::describe(double now) const {
    std::string along_text = "none";
    if (shape_id) {
        along_text = "some(" + fixed(std::round(along), 1) + ")";
    }
    return "from " + anchor_text(from) + " \u2192 " + anchor_text(target(now)) + ", blend " +
           fixed(now - blend_start, 1) + "/" + fixed(blend_duration, 1) + " s, speed " + fixed(speed, 1) +
           ", report age " + fixed(report_age(now), 0) + " s, along " + along_text;
}

}  // namespace korvane::motion

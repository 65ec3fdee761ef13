// The vehicle motion model: sparse, late and noisy reports turned into continuous movement along paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "geo/world.hpp"
#include "gtfsrt/vehicle_report.hpp"
#include "motion/path.hpp"

namespace korvane::motion {

constexpr double kSnapRadiusM = 60.0;         // farthest a report may lie from a path and still attach to it
constexpr double kWindowBehindM = 150.0;      // projection window on the current path, behind `along`
constexpr double kWindowAheadM = 5000.0;      // and ahead of it
constexpr double kReportedSpeedFactor = 0.6;  // feeds' own speeds are optimistic
constexpr double kSpeedCapMps = 25.0;
constexpr double kSpeedSampleWeight = 0.6;       // share of a new measured sample; the rest is the old speed
constexpr double kSampleMinSecs = 3.0;           // reports closer than this give no speed sample
constexpr double kSampleMaxSecs = 600.0;         // nor reports this far apart
constexpr double kExtrapolationCapSecs = 90.0;   // extrapolation stops growing past this age
constexpr double kExtrapolationMaxSecs = 180.0;  // and stops altogether past this one
constexpr double kAdvanceCapM = 700.0;
constexpr double kJumpM = 3000.0;  // corrections beyond this are shown at once
constexpr double kAttachedBlendMps = 20.0;
constexpr double kAttachedBlendMinSecs = 1.0;
constexpr double kAttachedBlendMaxSecs = 20.0;
constexpr double kFreeBlendMps = 6.0;
constexpr double kFreeBlendMinSecs = 2.0;
constexpr double kFreeBlendMaxSecs = 25.0;
constexpr double kHoldBackM = 300.0;         // smaller backward corrections along a path wait instead
constexpr double kBearingMinMoveM = 3.0;     // smaller movements are noise, not a heading
constexpr double kMissingRemoveSecs = 60.0;  // for the owner of the vehicle table
constexpr double kNoBlend = std::numeric_limits<double>::lowest();  // `blend_start` before any blend

// A point in world coordinates, not tied to any path.
struct Free {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Free&, const Free&) = default;
};

// A distance in metres along the path with the given shape id.
struct Along {
    std::string shape_id;
    double along = 0.0;
    friend bool operator==(const Along&, const Along&) = default;
};

// Where a vehicle is.
using Anchor = std::variant<Free, Along>;

// True when both anchors are along the path with the same id.
bool same_path(const Anchor& a, const Anchor& b);

// The path of a report's trip, found by the caller in the current map of paths. `path` is never null and
// must outlive the call it is passed to.
struct ShapeRef {
    std::string_view id;
    const Path* path = nullptr;
};

// Where a report attaches to its trip's path, worked out apart from its vehicle (place_report), possibly on
// another thread.
struct Placement {
    geo::World pos;                 // the report's world point
    std::optional<double> along_m;  // metres along the path, when the report lies within 60 m of it
    // The step from the vehicle's previous point, when place_report was given it: that point, and the
    // length (metres) and heading of the step, as update works them out.
    std::optional<geo::World> step_from;
    double step_m = 0.0;
    float step_heading_deg = 0.0f;
};

// Where `report` attaches to `path` (null: none): nearest within the window from 150 m behind to 5 km ahead
// of window_m when given (a vehicle already attached to that path searches there first), else, or when
// the window holds no point within 60 m, over the whole path. With `last_pos`, the vehicle's point before
// the report, also the step from there. Reads nothing but its arguments.
Placement place_report(const gtfsrt::VehicleReport& report, const Path* path, std::optional<double> window_m,
                       std::optional<geo::World> last_pos = std::nullopt);

// A world point with the heading to draw there (degrees clockwise from north), when one is known.
struct Pose {
    geo::World point;
    std::optional<float> heading_deg;
};

// Where a vehicle is drawn, as an anchor to start a blend from and as a world point.
struct Drawn {
    Anchor anchor;
    geo::World point;
};

namespace detail {

// An anchor seen without owning its shape id, so that every-frame code never copies a string. The id
// points into the vehicle (its `shape_id` or its `from`), which outlives the view.
struct AnchorView {
    const std::string* shape_id = nullptr;  // null for a free point
    double along = 0.0;
    geo::World free;
};

}  // namespace detail

// One live vehicle. Owned by the user-interface thread; every time-dependent operation takes `now` (UNIX
// seconds) from the caller and never reads a clock. The fields are read directly by the map and the
// vehicle card; only the operations below write them. A vehicle keeps handles into the table of paths
// given to bind_paths, so that drawing it every frame looks no path up and compares no id; the operations
// keep the handles in step with `shape_id` and `from`, so whoever writes those two directly must first
// unbind the vehicle (bind_paths(nullptr)).
class Vehicle {
public:
    // A handle to one path of the bound table, once looked up (`known`): the key it is stored under and
    // the path (both null when the table lacks the id), and the segment where it was last read, with its
    // copy (Path::at).
    struct PathHandle {
        const std::string* id = nullptr;
        const Path* path = nullptr;
        SegmentHint hint;
        bool known = false;
    };

private:
    // The bound table (kept alive here, so the handles into it stay valid and its address names it), and
    // the handle to the path of `shape_id`, filled in by the const readers on first use: the vehicle belongs
    // to one thread. The handle to the path of `from` is further down, with the fields a frame seldom reads.
    std::shared_ptr<const Paths> table_;
    mutable PathHandle path_;
    // `from` lies on the path of `shape_id` (the two ids are equal), kept by the operations.
    bool from_on_path_ = false;
    // Set when `from` must not hold the vehicle back: the current blend started as a long backward
    // correction (it then runs to its end even once the target comes back within the hold distance,
    // instead of jumping to where the blend began), or the last correction was a jump (`from` is then
    // stale, and holding there would throw the vehicle back to an old place).
    bool no_hold_ = false;

public:
    // The fields every frame reads come first, together: a frame reads thousands of vehicles lying apart
    // in memory, and each cache line it needs costs a wait.
    double along = 0.0;                   // metres along that path of the latest report
    double speed = 0.0;                   // extrapolation speed, m/s, in [0, 25]
    double report_time = 0.0;             // time of the latest report, never later than when it arrived
    double blend_start = kNoBlend;        // start of the current blend
    double blend_duration = 1.0;          // seconds
    geo::World pos;                       // world point of the latest report
    std::optional<double> missing_since;  // set by the owner when a batch lacks the vehicle
    std::optional<float> bearing;         // degrees clockwise from north, when no path gives a heading
    std::optional<std::string> shape_id;  // the path the vehicle is attached to; absent while free
    Anchor from;                          // where the current blend starts
    std::uint64_t batch = 0;              // the owner's number of the last batch that had the vehicle

private:
    mutable PathHandle from_path_;

public:
    // Last, after the fields every frame reads.
    gtfsrt::VehicleReport report;  // the latest report

    // A vehicle from its first report, attached to `shape` when the report lies within 60 m of it, and
    // shown at its target at once.
    Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, double now);
    // The same from a placement made by place_report(first, shape's path, no window).
    Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, const Placement& placed, double now);

    // Takes a newer report: re-attaches, measures speed and bearing, and starts a blend from where the
    // vehicle was drawn. Returns false, changing nothing but `report` and `missing_since`, for a repeat.
    bool update(gtfsrt::VehicleReport next, std::optional<ShapeRef> shape, const Paths& paths, double now);
    // The same from a placement made by place_report(next, shape's path, window_on(shape's id)) while the
    // vehicle was as it is now; `next` is left holding the previous report, for the caller to let go of
    // where it suits.
    bool update(gtfsrt::VehicleReport& next, std::optional<ShapeRef> shape, const Placement& placed,
                const Paths& paths, double now);

    // Where update searches first for a report on the path with this id: `along` when the vehicle is
    // attached to that path, else nothing.
    std::optional<double> window_on(std::string_view id) const;

    // Attaches a free vehicle to `shape` when its report lies within 60 m of it, gliding onto it.
    void attach(std::optional<ShapeRef> shape, const Paths& paths, double now);

    // The world point of an anchor; an anchor on a path missing from `paths` gives `fallback`. Along a
    // path the heading is the path's there.
    static Pose resolve(const Anchor& anchor, const Paths& paths, geo::World fallback);

    // Starts a blend from `origin` (drawn at `origin_point`) to the target, or shows the target at once
    // when it is more than 3 km away.
    void start_blend(const Anchor& origin, geo::World origin_point, const Paths& paths, double now);

    // The anchor at which the vehicle is shown.
    Anchor shown(double now) const;

    // The point and heading to draw. Called every frame for every vehicle, no allocation. When `paths` is
    // the bound table, the paths come from the kept handles and the segments from where the last call
    // found them (no lookup, no bisection while the vehicle moves on, and nothing read from the path while
    // it stays on the same segment); otherwise at most two path lookups and two bisections. The result is
    // the same either way. `now` may lie in the future.
    Pose position(const Paths& paths, double now) const;

    // Keeps `table` (which may be null) as the table of paths the handles point into; dropping the
    // handles into a previous one. Costs nothing when `table` is already the bound one.
    void bind_paths(const std::shared_ptr<const Paths>& table) {
        if (table != table_) {
            table_ = table;
            path_ = {};
            from_path_ = {};
        }
    }
    // The table given to bind_paths, if any.
    const Paths* bound_paths() const { return table_.get(); }
    // The path of `shape_id` in `paths` (null while free or when `paths` lacks it); looked up only when
    // `paths` is not the bound table or the path has not been read since it was bound or changed.
    const Path* path_in(const Paths& paths) const;

    // Hints to the processor that position() runs soon on this vehicle, for a caller walking many
    // vehicles: prefetch_fields asks for the fields it reads, prefetch_path (once those have come, a few
    // vehicles later) for the part of the bound paths it reads. Change nothing.
    void prefetch_fields() const;
    void prefetch_path() const;
    // The same for update: the whole vehicle, report included; then (once that has come) the texts of the
    // report and the shape id kept outside it.
    void prefetch_whole() const;
    void prefetch_texts() const;

    // The anchor and point at which the vehicle is drawn, as the origin of a new blend.
    Drawn drawn(const Paths& paths, double now) const;

    // One line of text for debugging.
    std::string describe(double now) const;

    bool attached() const { return shape_id.has_value(); }
    // Seconds since the latest report.
    double report_age(double now) const { return now - report_time; }
    // Metres the vehicle is pushed ahead of its latest report.
    double advance_m(double now) const;
    // Where the vehicle would be without any blend.
    Anchor target(double now) const;
    // Linear blend fraction in [0, 1] and its smoothed form.
    double blend_fraction(double now) const;
    double smoothed_fraction(double now) const;
    bool blend_finished(double now) const { return now - blend_start >= blend_duration; }

private:
    // Both public constructors: `place` makes the placement here, else `placed` is used.
    Vehicle(gtfsrt::VehicleReport first, std::optional<ShapeRef> shape, const Placement& placed, double now,
            bool place);
    // Brings the handles and from_on_path_ in step with `shape_id` and `from` after an operation wrote them.
    void settle();
    // drawn(), its anchor seen in place: valid until `shape_id` or `from` changes.
    struct DrawnView {
        detail::AnchorView anchor;
        geo::World point;
    };
    DrawnView drawn_view(const Paths& paths, double now) const;
    // start_blend, told whether the caller has just changed `shape_id`; `origin` is read before `from`
    // is written.
    void blend_to(const detail::AnchorView& origin, geo::World origin_point, const Paths& paths, double now,
                  bool shape_changed);
    // from = the anchor `origin` views, its id copied only when `from` holds another string.
    void set_from(const detail::AnchorView& origin);
};

}  // namespace korvane::motion

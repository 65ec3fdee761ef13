// The schedule model: where every scheduled vehicle of one GTFS archive is at a given local time.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/world.hpp"
#include "schedule/id_index.hpp"
#include "schedule/stop_times.hpp"

namespace korvane::schedule {

// Rows of the GTFS tables the timetable reads, already split into fields. Times are seconds after the
// service day's midnight (may exceed 86400); dates are yyyymmdd integers.
struct StopRow {
    std::string id;
    double lat = 0.0;
    double lon = 0.0;
};
struct RouteRow {
    std::string id;
    std::string short_name;
};
struct TripRow {
    std::string id;
    std::string route_id;
    std::string service_id;
    std::string shape_id;
    std::optional<std::uint32_t> direction_id;
};
struct ShapePointRow {
    std::string shape_id;
    double lat = 0.0;
    double lon = 0.0;
    std::int64_t sequence = 0;
    std::optional<double> dist;
};
struct CalendarRow {
    std::string service_id;
    std::array<bool, 7> days{};  // Monday first
    int start_date = 0;
    int end_date = 0;
};
struct CalendarDateRow {
    std::string service_id;
    int date = 0;
    int exception_type = 0;  // 1 added, 2 removed
};
struct FrequencyRow {
    std::string trip_id;
    int start_secs = 0;
    int end_secs = 0;
    int headway_secs = 0;
};

// A path with the distance along it at each of its points.
struct MeasuredPath {
    std::vector<geo::LatLon> pts;
    std::vector<double> cum_m;  // distance from the first point, per point
};

// The shapes of a table made into paths, as the timetable makes them: each shape with at least two
// points, in sequence order.
struct ShapePaths {
    std::unordered_map<std::string, std::uint32_t> index;  // shape id -> into paths
    std::vector<MeasuredPath> paths;
    std::vector<std::vector<double>> dist;  // by path: the shape's own distances; empty when unusable
};

// Shape points as a table gives them, in runs of consecutive points of one shape, so that a shape's id
// is held once a run rather than once a point.
struct ShapePoint {
    double lat = 0.0;
    double lon = 0.0;
    std::int64_t sequence = 0;
    double dist = std::numeric_limits<double>::quiet_NaN();  // NaN when absent
};
struct ShapeRun {
    std::string shape_id;
    std::vector<ShapePoint> points;
};

// Makes the shapes of points into paths, on up to `threads` threads. The same points give the same
// paths in the same order, whether given row by row or in runs.
ShapePaths make_shape_paths(const std::vector<ShapeRun>& runs, unsigned threads);
ShapePaths make_shape_paths(const std::vector<ShapePointRow>& points, unsigned threads);

// Everything the timetable is built from; timezone is the agency's (empty: Europe/Paris). When
// shape_paths is set, the timetable takes its shapes from it and not from shape_points (read_tables
// makes them while stop_times is still being read, and frees the points).
struct Tables {
    std::string timezone;
    std::string agency_name;
    std::vector<StopRow> stops;
    std::vector<RouteRow> routes;
    std::vector<TripRow> trips;
    StopTimes stop_times;
    std::vector<ShapePointRow> shape_points;
    std::optional<ShapePaths> shape_paths;
    std::vector<CalendarRow> calendar;
    std::vector<CalendarDateRow> calendar_dates;
    std::vector<FrequencyRow> frequencies;
};

// The vehicle stop status values of GTFS-realtime.
enum class StopStatus : std::int32_t { IncomingAt = 0, StoppedAt = 1, InTransitTo = 2 };

// One running trip (or one copy of a frequency trip) as the timetable places it, exactly on its path.
struct Placement {
    std::string copy_id;  // the trip id, or "{trip id}@HHMMSS" for a copy of a frequency trip
    std::string trip_id;
    std::string route_id;
    std::optional<std::uint32_t> direction_id;
    std::string start_date;  // yyyymmdd of the service day
    int start_secs = 0;      // first departure of this copy, seconds after the service day's midnight
    geo::LatLon pos;
    double along_m = 0.0;  // distance travelled along the trip's path
    float bearing_deg = 0.0f;
    float speed_m_s = 0.0f;
    StopStatus status = StopStatus::InTransitTo;
    std::string stop_id;  // the stop the vehicle is at, else the next one
    std::uint32_t stop_sequence = 0;
};

// Start of the keys of the paths built from stops.
inline constexpr std::string_view kStopPathPrefix = "#stops:";

// Inclusive range of yyyymmdd dates on which the calendar can run services.
struct DateRange {
    int first = 0;
    int last = 0;
};

namespace detail {

// Allocates as std::allocator does, but leaves the elements a vector is sized with default-initialised:
// a large table filled on several threads right after is then not written twice, once on one thread.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The first index in [0, n) whose key is greater than v (n when none), exactly as std::upper_bound finds
// it over keys that never decrease, but searched outwards from a guess: a vehicle is mostly close to
// where an even spread of its times or distances would put it, so few keys far apart are read.
template <class Key>
inline std::size_t upper_bound_near(std::size_t n, double guess, double v, Key key) {
    if (n == 0) {
        return 0;
    }
    const auto beyond = [&](std::size_t k) { return v < key(k); };
    const double g = std::clamp(guess, 0.0, static_cast<double>(n - 1));
    const auto from = std::isnan(g) ? 0 : static_cast<std::size_t>(g);
    std::size_t lo = 0;
    std::size_t hi = n;
    std::size_t step = 1;
    if (!beyond(from)) {
        // Every key up to from is not beyond v.
        lo = from + 1;
        hi = lo;
        while (hi < n && !beyond(hi)) {
            lo = hi + 1;
            step *= 2;
            hi = lo + step;
        }
        hi = std::min(hi, n);
    } else {
        hi = from;
        lo = from;
        while (lo > 0 && beyond(lo - 1)) {
            hi = lo - 1;
            lo = hi > step ? hi - step : 0;
            step *= 2;
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (beyond(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Where each stop lies along the path, in metres from its start, never going backwards: each stop is
// put on the first segment, from the previous stop's on, whose distance to it is within 25 m of the
// nearest segment's, at the point of that segment nearest to it (on the previous stop's segment, not
// before the previous stop). Segments too far to matter are skipped whole, with the result of measuring
// every one.
std::vector<double> project_stops(const MeasuredPath& path, const std::vector<geo::LatLon>& stops);

}  // namespace detail

// Built once from the tables, then read-only: safe to query from several threads at once.
class Timetable {
public:
    // Builds the model; rows that refer to unknown trips, stops or shapes are dropped and counted.
    static Timetable build(const Tables& tables);
    // The same, freeing the shape points of tables as soon as they are made into paths (and taking
    // their shape_paths), and handing the memory freed so far back to the system, so that they and the
    // timetable's own stops are never held at once; the rest of tables is left as it was, to be freed by
    // the caller (release_apart).
    static Timetable build(Tables&& tables);

    // Vehicles running on the yyyymmdd service date at secs seconds after its midnight, trips of the
    // previous service day still running after midnight included.
    std::vector<Placement> vehicles_at(int date, double secs) const;

    // The copy of trip_id that leaves at start_secs, placed at secs after its service day's midnight (before
    // its first departure it waits at its first stop, after its last arrival at its last); the service date
    // is given as text. Empty for an unknown trip.
    std::optional<Placement> place_copy(std::string_view trip_id, int start_secs, std::string start_date,
                                        double secs) const;

    // The stop_sequence of stop_id in a trip (its first visit), and the scheduled departure (else arrival)
    // at the stop of a sequence, in seconds after the service day's midnight for the copy leaving at
    // start_secs.
    std::optional<std::uint32_t> sequence_of_stop(std::string_view trip_id, std::string_view stop_id) const;
    std::optional<int> scheduled_secs(std::string_view trip_id, int start_secs, std::uint32_t sequence) const;

    // Whether any service with trips runs on the date.
    bool has_trips_on(int date) const;

    // The dates the calendar covers; empty when it has no dates at all.
    std::optional<DateRange> range() const { return range_; }

    const std::string& timezone() const { return timezone_; }
    const std::string& agency_name() const { return agency_name_; }

    // Every distinct path vehicles follow (shapes, or stop-to-stop lines), for drawing the map.
    std::vector<std::vector<geo::LatLon>> lines() const;

    // The path of a trip, empty for an unknown trip.
    std::vector<geo::LatLon> trip_path(const std::string& trip_id) const;

    // The paths built from the stops of trips that have no usable shape, each under its own key
    // (kStopPathPrefix and a number, never a shape id of the archive's own form).
    std::vector<std::pair<std::string, std::vector<geo::LatLon>>> stop_paths() const;
    // The key in stop_paths of the path a trip follows, when it follows one built from its stops.
    std::optional<std::string> stop_path_of(std::string_view trip_id) const;

    std::size_t trip_count() const { return trips_.size(); }

    // Counts of rows dropped while building.
    struct Stats {
        std::size_t dropped_stop_times = 0;
        std::size_t dropped_trips = 0;
        std::size_t dropped_frequencies = 0;
    };
    Stats stats;

    using Path = MeasuredPath;
    // Left uninitialised when made without values: build writes every field of every stop.
    struct Stop {
        int arrival;
        int departure;
        std::uint32_t stop;  // index into stop_ids_
        std::uint32_t sequence;
        double along_m;
    };
    struct Window {
        int start = 0;
        int end = 0;
        int headway = 0;
    };
    struct Trip {
        std::string id;
        std::string route_id;
        std::optional<std::uint32_t> direction_id;
        std::uint32_t path = 0;
        std::uint32_t first_stop = 0;  // into stops_
        std::uint32_t stop_count = 0;
        int begin = 0;                // first departure
        int end = 0;                  // last arrival
        std::vector<Window> windows;  // frequency-based trips: the template runs at each headway
    };

    // First departure and last arrival of a trip of trips_by_service_, kept side by side so that finding
    // the running trips reads little memory; a frequency trip spans every time (its copies are found one
    // by one).
    struct Span {
        int begin = 0;
        int end = 0;
    };

private:
    // build, freeing the shape points of consumed (the same tables) once they are paths, when given.
    static Timetable build_from(const Tables& tables, Tables* consumed);
    void place(const Trip& trip, int offset, double t, Placement& out) const;
    // Index into trips_ of the trip with that id.
    std::optional<std::uint32_t> trip_of(std::string_view trip_id) const;
    std::vector<bool> active_services(int date) const;

    std::string timezone_;
    std::string agency_name_;
    std::vector<std::string> stop_ids_;
    std::vector<Path> paths_;
    std::size_t shape_paths_ = 0;  // paths_ below this index are shapes, the others built from stops
    IdIndex trip_index_;           // of trips_, by id
    std::vector<Stop, detail::DefaultInitAllocator<Stop>> stops_;
    std::vector<Trip> trips_;
    std::vector<std::string> service_ids_;
    std::vector<std::vector<std::uint32_t>> trips_by_service_;
    std::vector<std::vector<Span>> spans_by_service_;   // beside trips_by_service_
    std::vector<std::optional<CalendarRow>> calendar_;  // by service index
    std::unordered_map<int, std::vector<std::pair<std::uint32_t, int>>>
        exceptions_;  // date -> (service, type)
    std::optional<DateRange> range_;
};

// yyyymmdd arithmetic on the proleptic Gregorian calendar.
int days_from_date(int yyyymmdd);
int date_from_days(int days);
// 0 = Monday ... 6 = Sunday.
int weekday_of(int yyyymmdd);

}  // namespace korvane::schedule

// Builds the timetable model and answers where each scheduled vehicle is at a given time.
#include "schedule/timetable.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <malloc.h>

#include "core/parallel.hpp"
#include "core/storage.hpp"

namespace korvane::schedule {

namespace {

constexpr double kEarthRadiusM = 6371008.8;
constexpr double kIncomingM = 100.0;        // "incoming at" within this distance of the next stop
constexpr double kProjectionSlackM = 25.0;  // prefer an earlier pass of the path within this margin

// Metres on a local plane around a reference latitude; good enough at city scale.
struct Plane {
    double kx = 0.0;
    double ky = 0.0;
    explicit Plane(double lat0_deg)
        : kx(kEarthRadiusM * geo::kDegToRad * std::cos(lat0_deg * geo::kDegToRad)),
          ky(kEarthRadiusM * geo::kDegToRad) {}
    double dx(geo::LatLon a, geo::LatLon b) const { return (b.lon - a.lon) * kx; }
    double dy(geo::LatLon a, geo::LatLon b) const { return (b.lat - a.lat) * ky; }
    double dist(geo::LatLon a, geo::LatLon b) const { return std::hypot(dx(a, b), dy(a, b)); }
};

Timetable::Path make_path(std::vector<geo::LatLon> pts) {
    Timetable::Path path;
    path.cum_m.reserve(pts.size());
    double lat0 = pts.empty() ? 0.0 : pts.front().lat;
    Plane plane(lat0);
    double total = 0.0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) {
            total += plane.dist(pts[i - 1], pts[i]);
        }
        path.cum_m.push_back(total);
    }
    path.pts = std::move(pts);
    return path;
}

// Converts archive distances to path metres by interpolating the shape's own distance column.
std::optional<std::vector<double>> along_from_dist(const Timetable::Path& path,
                                                   const std::vector<double>& shape_dist,
                                                   const std::vector<double>& stop_dist) {
    if (shape_dist.size() != path.pts.size() || shape_dist.size() < 2) {
        return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(stop_dist.size());
    double prev = 0.0;
    for (double d : stop_dist) {
        auto it = std::upper_bound(shape_dist.begin(), shape_dist.end(), d);
        double m;
        if (it == shape_dist.begin()) {
            m = 0.0;
        } else if (it == shape_dist.end()) {
            m = path.cum_m.back();
        } else {
            auto i = static_cast<std::size_t>(it - shape_dist.begin());
            double d0 = shape_dist[i - 1];
            double d1 = shape_dist[i];
            double f = d1 > d0 ? (d - d0) / (d1 - d0) : 0.0;
            m = path.cum_m[i - 1] + f * (path.cum_m[i] - path.cum_m[i - 1]);
        }
        m = std::max(m, prev);
        prev = m;
        out.push_back(m);
    }
    return out;
}

float bearing_of(geo::LatLon a, geo::LatLon b) {
    Plane plane(a.lat);
    double deg = std::atan2(plane.dx(a, b), plane.dy(a, b)) / geo::kDegToRad;
    if (deg < 0.0) {
        deg += 360.0;
    }
    return static_cast<float>(deg);
}

std::string date_text(int yyyymmdd) {
    std::string s = std::to_string(yyyymmdd);
    return std::string(s.size() < 8 ? 8 - s.size() : 0, '0') + s;
}

// Calls each(i) for i in [0, count) on up to `threads` threads, each item taken by the next free one: for
// few items of uneven cost (a shape made into a path, a stop pattern projected onto its shape). With a
// team, on its threads.
template <class Each>
void each_by_next_free(std::size_t threads, std::size_t count, const Each& each, core::Team* team = nullptr) {
    std::atomic<std::size_t> next = 0;
    auto take = [&](std::size_t) {
        for (std::size_t i = next++; i < count; i = next++) {
            each(i);
        }
    };
    if (team != nullptr) {
        team->run(std::min(threads, count), take);
    } else {
        core::run_workers(std::min(threads, count), take);
    }
}

std::string hhmmss(int secs) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", secs / 3600, (secs / 60) % 60, secs % 60);
    return buf;
}

}  // namespace

std::vector<double> detail::project_stops(const MeasuredPath& path, const std::vector<geo::LatLon>& stops) {
    std::vector<double> along;
    along.reserve(stops.size());
    if (path.pts.size() < 2) {
        along.assign(stops.size(), 0.0);
        return along;
    }
    Plane plane(path.pts.front().lat);
    // What each segment needs whatever the stop, found once.
    struct Segment {
        double bx;
        double by;
        double len2;
    };
    const std::size_t count = path.pts.size() - 1;
    std::vector<Segment> segs(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double bx = plane.dx(path.pts[i], path.pts[i + 1]);
        const double by = plane.dy(path.pts[i], path.pts[i + 1]);
        segs[i] = {bx, by, bx * bx + by * by};
    }
    // Runs of segments with the box around their ends, on the plane from the first point: no segment of
    // a run is nearer a stop than its box. A run with a point that is not a number has no box.
    constexpr std::size_t kRun = 16;
    struct Box {
        double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
        bool known = true;
    };
    const geo::LatLon origin = path.pts.front();
    std::vector<Box> boxes((count + kRun - 1) / kRun);
    for (std::size_t r = 0; r < boxes.size(); ++r) {
        Box& box = boxes[r];
        box.x0 = box.y0 = std::numeric_limits<double>::infinity();
        box.x1 = box.y1 = -std::numeric_limits<double>::infinity();
        for (std::size_t p = r * kRun; p <= std::min(count, (r + 1) * kRun); ++p) {
            const double x = plane.dx(origin, path.pts[p]);
            const double y = plane.dy(origin, path.pts[p]);
            box.known = box.known && std::isfinite(x) && std::isfinite(y);
            box.x0 = std::min(box.x0, x);
            box.x1 = std::max(box.x1, x);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
        }
    }
    // Less than the distance from the stop at (x, y) to any segment of the run, by a margin far above
    // what measuring from another point rounds off.
    auto nearest_possible = [&boxes](std::size_t run, double x, double y) {
        const Box& box = boxes[run];
        if (!box.known) {
            return -std::numeric_limits<double>::infinity();
        }
        const double ex = std::max({box.x0 - x, 0.0, x - box.x1});
        const double ey = std::max({box.y0 - y, 0.0, y - box.y1});
        return std::sqrt(ex * ex + ey * ey) - 1e-3;
    };
    std::size_t seg_from = 0;
    double min_along = 0.0;
    for (geo::LatLon s : stops) {
        // The stop's distance to segment i and the point of it nearest, not before the previous stop.
        auto measure = [&](std::size_t i, double& at) {
            const geo::LatLon a = path.pts[i];
            const auto [bx, by, len2] = segs[i];
            const double sx = plane.dx(a, s);
            const double sy = plane.dy(a, s);
            double f = len2 > 0.0 ? std::clamp((sx * bx + sy * by) / len2, 0.0, 1.0) : 0.0;
            at = path.cum_m[i] + f * (path.cum_m[i + 1] - path.cum_m[i]);
            if (at < min_along) {
                // Only the part of the first segment at or after the previous stop counts.
                at = min_along;
                const double seg_len = path.cum_m[i + 1] - path.cum_m[i];
                f = seg_len > 0.0 ? (min_along - path.cum_m[i]) / seg_len : 0.0;
            }
            const double ex = sx - f * bx;
            const double ey = sy - f * by;
            // Metres at city scale, far from where hypot's care against overflow matters.
            return std::sqrt(ex * ex + ey * ey);
        };
        const double x = plane.dx(origin, s);
        const double y = plane.dy(origin, s);
        // The nearest segment's distance, then the first segment within the slack of it.
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t run = seg_from / kRun; run < boxes.size(); ++run) {
            if (nearest_possible(run, x, y) > best) {
                continue;
            }
            for (std::size_t i = std::max(seg_from, run * kRun); i < std::min(count, (run + 1) * kRun); ++i) {
                double at = 0.0;
                best = std::min(best, measure(i, at));
            }
        }
        std::size_t pick = seg_from;
        double pick_at = 0.0;
        bool found = false;
        for (std::size_t run = seg_from / kRun; run < boxes.size() && !found; ++run) {
            if (nearest_possible(run, x, y) > best + kProjectionSlackM) {
                continue;
            }
            for (std::size_t i = std::max(seg_from, run * kRun); i < std::min(count, (run + 1) * kRun); ++i) {
                double at = 0.0;
                if (measure(i, at) <= best + kProjectionSlackM) {
                    pick = i;
                    pick_at = at;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            (void)measure(pick, pick_at);
        }
        min_along = pick_at;
        seg_from = pick;
        along.push_back(min_along);
    }
    return along;
}

int days_from_date(int yyyymmdd) {
    int y = yyyymmdd / 10000;
    int m = (yyyymmdd / 100) % 100;
    int d = yyyymmdd % 100;
    y -= m <= 2 ? 1 : 0;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int date_from_days(int days) {
    int z = days + 719468;
    int era = (z >= 0 ? z : z - 146096) / 146097;
    int doe = z - era * 146097;
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int y = yoe + era * 400;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int mp = (5 * doy + 2) / 153;
    int d = doy - (153 * mp + 2) / 5 + 1;
    int m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2 ? 1 : 0;
    return y * 10000 + m * 100 + d;
}

int weekday_of(int yyyymmdd) {
    // 1970-01-01 was a Thursday (3 with Monday as 0).
    int days = days_from_date(yyyymmdd);
    return ((days % 7) + 7 + 3) % 7;
}

ShapePaths make_shape_paths(const std::vector<ShapeRun>& runs, unsigned threads) {
    // The runs of each shape, in table order; the distance column is kept only when every point has
    // one.
    std::unordered_map<std::string, std::vector<const ShapeRun*>> shape_runs;
    for (const ShapeRun& run : runs) {
        shape_runs[run.shape_id].push_back(&run);
    }
    // Each shape's path made on any thread, then numbered in the order of the map.
    struct ShapeMade {
        const std::string* id = nullptr;
        const std::vector<const ShapeRun*>* runs = nullptr;
        std::optional<MeasuredPath> path;
        std::vector<double> dist;
    };
    std::vector<ShapeMade> made;
    made.reserve(shape_runs.size());
    for (auto& [id, of_shape] : shape_runs) {
        made.push_back({&id, &of_shape, std::nullopt, {}});
    }
    each_by_next_free(std::max(threads, 1u), made.size(), [&made](std::size_t i) {
        std::vector<const ShapePoint*> points;
        for (const ShapeRun* run : *made[i].runs) {
            for (const ShapePoint& p : run->points) {
                points.push_back(&p);
            }
        }
        auto by_sequence = [](const ShapePoint* a, const ShapePoint* b) { return a->sequence < b->sequence; };
        if (!std::is_sorted(points.begin(), points.end(), by_sequence)) {
            std::stable_sort(points.begin(), points.end(), by_sequence);
        }
        if (points.size() < 2) {
            return;
        }
        std::vector<geo::LatLon> pts;
        std::vector<double> dist;
        pts.reserve(points.size());
        bool all_dist = true;
        for (const ShapePoint* p : points) {
            pts.push_back({p->lat, p->lon});
            if (!std::isnan(p->dist)) {
                dist.push_back(p->dist);
            } else {
                all_dist = false;
            }
        }
        if (!all_dist || !std::is_sorted(dist.begin(), dist.end())) {
            dist.clear();
        }
        made[i].path = make_path(std::move(pts));
        made[i].dist = std::move(dist);
    });
    ShapePaths out;
    for (ShapeMade& m : made) {
        if (m.path) {
            out.index.emplace(*m.id, static_cast<std::uint32_t>(out.paths.size()));
            out.paths.push_back(std::move(*m.path));
            out.dist.push_back(std::move(m.dist));
        }
    }
    return out;
}

ShapePaths make_shape_paths(const std::vector<ShapePointRow>& points, unsigned threads) {
    std::vector<ShapeRun> runs;
    for (const ShapePointRow& p : points) {
        if (runs.empty() || runs.back().shape_id != p.shape_id) {
            runs.push_back({p.shape_id, {}});
        }
        runs.back().points.push_back(
            {p.lat, p.lon, p.sequence, p.dist.value_or(std::numeric_limits<double>::quiet_NaN())});
    }
    return make_shape_paths(runs, threads);
}

Timetable Timetable::build(const Tables& tables) {
    return build_from(tables, nullptr);
}

Timetable Timetable::build(Tables&& tables) {
    return build_from(tables, &tables);
}

Timetable Timetable::build_from(const Tables& tables, Tables* consumed) {
    Timetable tt;
    tt.timezone_ = tables.timezone.empty() ? "Europe/Paris" : tables.timezone;
    tt.agency_name_ = tables.agency_name;

    // The work is shared out on every usable processor wherever its parts are disjoint, in ways that
    // keep the results of a single thread.
    // The same threads serve every step.
    const std::size_t workers = std::clamp<std::size_t>(core::usable_cpus(), 1, 8);
    core::Team team(workers);
    auto parts_for = [workers](std::size_t count) { return count < 4096 ? std::size_t{1} : workers; };
    auto in_ranges = [&parts_for, &team](std::size_t count, const auto& each) {
        const std::size_t parts = parts_for(count);
        team.run(parts, [&](std::size_t part) {
            for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
                each(i);
            }
        });
    };
    std::unordered_map<std::string, std::uint32_t> stop_index;
    std::vector<geo::LatLon> stop_pos;
    for (const StopRow& s : tables.stops) {
        auto [it, fresh] = stop_index.emplace(s.id, static_cast<std::uint32_t>(tt.stop_ids_.size()));
        if (fresh) {
            tt.stop_ids_.push_back(s.id);
            stop_pos.push_back({s.lat, s.lon});
        } else {
            stop_pos[it->second] = {s.lat, s.lon};
        }
    }

    ShapePaths shapes;
    if (consumed != nullptr && consumed->shape_paths) {
        shapes = std::move(*consumed->shape_paths);
        consumed->shape_paths.reset();
    } else if (tables.shape_paths) {
        shapes = *tables.shape_paths;
    } else {
        shapes = make_shape_paths(tables.shape_points, static_cast<unsigned>(workers));
    }
    tt.paths_ = std::move(shapes.paths);
    std::unordered_map<std::string, std::uint32_t> shape_path = std::move(shapes.index);
    // By path index; empty when unknown.
    std::vector<std::vector<double>> shape_dist = std::move(shapes.dist);
    if (consumed != nullptr) {
        // Nothing points into them any more. The threads that read the tables leave what they freed in
        // their own arenas, the shape points here: handed back to the system before the stops, the
        // largest part of the timetable, are made, so that the two are never held at once.
        core::release(consumed->shape_points);
        malloc_trim(0);
    }

    tt.shape_paths_ = tt.paths_.size();
    std::unordered_map<std::string, std::uint32_t> service_index;
    auto service_of = [&](const std::string& id) {
        auto [it, fresh] = service_index.emplace(id, static_cast<std::uint32_t>(tt.service_ids_.size()));
        if (fresh) {
            tt.service_ids_.push_back(id);
            tt.trips_by_service_.emplace_back();
            tt.calendar_.emplace_back();
        }
        return it->second;
    };
    for (const CalendarRow& c : tables.calendar) {
        tt.calendar_[service_of(c.service_id)] = c;
        if (!tt.range_) {
            tt.range_ = DateRange{c.start_date, c.end_date};
        } else {
            tt.range_->first = std::min(tt.range_->first, c.start_date);
            tt.range_->last = std::max(tt.range_->last, c.end_date);
        }
    }
    for (const CalendarDateRow& c : tables.calendar_dates) {
        tt.exceptions_[c.date].emplace_back(service_of(c.service_id), c.exception_type);
        if (c.exception_type == 1) {
            if (!tt.range_) {
                tt.range_ = DateRange{c.date, c.date};
            } else {
                tt.range_->first = std::min(tt.range_->first, c.date);
                tt.range_->last = std::max(tt.range_->last, c.date);
            }
        }
    }

    // Stop times grouped by trip: a counting sort of row indexes by trip, each trip's rows then put in
    // sequence order. Only the table's distinct ids are looked up, not every row's.
    const StopTimes& times = tables.stop_times;
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> stop_of(times.stop_ids().size(), kNone);
    in_ranges(stop_of.size(), [&](std::size_t i) {
        if (auto it = stop_index.find(times.stop_ids()[i]); it != stop_index.end()) {
            stop_of[i] = it->second;
        }
    });
    // The table's index of each trip row's id.
    std::vector<std::uint32_t> interned(tables.trips.size(), kNone);
    in_ranges(interned.size(), [&](std::size_t k) {
        if (auto i = times.find_trip(tables.trips[k].id)) {
            interned[k] = *i;
        }
    });
    std::vector<bool> trip_known(times.trip_ids().size(), false);
    for (std::uint32_t i : interned) {
        if (i != kNone) {
            trip_known[i] = true;
        }
    }
    auto usable = [&](const StopTimes::Row& r) { return trip_known[r.trip] && stop_of[r.stop] != kNone; };
    // Each slice of rows counts its rows per trip, then places them after those of the slices before it.
    std::vector<std::uint32_t> first_row(times.trip_ids().size() + 1, 0);
    std::vector<std::uint32_t> order;
    {
        const std::size_t slices = parts_for(times.size() / 16);
        std::vector<std::vector<std::uint32_t>> next(slices);
        std::vector<std::size_t> dropped(slices, 0);
        auto slice_begin = [&](std::size_t s) { return times.size() * s / slices; };
        team.run(slices, [&](std::size_t s) {
            std::vector<std::uint32_t>& count = next[s];
            count.assign(first_row.size() - 1, 0);
            for (std::size_t i = slice_begin(s); i < slice_begin(s + 1); ++i) {
                const StopTimes::Row& r = times[i];
                if (usable(r)) {
                    ++count[r.trip];
                } else {
                    ++dropped[s];
                }
            }
        });
        for (std::size_t t = 0; t + 1 < first_row.size(); ++t) {
            std::uint32_t at = first_row[t];
            for (std::vector<std::uint32_t>& count : next) {
                const std::uint32_t n = count[t];
                count[t] = at;
                at += n;
            }
            first_row[t + 1] = at;
        }
        for (std::size_t d : dropped) {
            tt.stats.dropped_stop_times += d;
        }
        order.resize(first_row.back());
        team.run(slices, [&](std::size_t s) {
            std::vector<std::uint32_t>& at = next[s];
            for (std::size_t i = slice_begin(s); i < slice_begin(s + 1); ++i) {
                const StopTimes::Row& r = times[i];
                if (usable(r)) {
                    order[at[r.trip]++] = static_cast<std::uint32_t>(i);
                }
            }
        });
    }
    core::release(trip_known);
    // Exact sizes, known from the rows held: growing by doubling would copy them and hold both copies.
    tt.trips_.reserve(tables.trips.size());
    auto by_sequence = [&times](std::uint32_t a, std::uint32_t b) {
        return times[a].sequence < times[b].sequence;
    };
    auto time_of = [](int secs) {
        return secs == StopTimes::kNoTime ? std::optional<int>() : std::optional<int>(secs);
    };

    // Each trip's rows in sequence order: the slices are disjoint.
    in_ranges(first_row.size() - 1, [&](std::size_t t) {
        std::uint32_t* rows = order.data() + first_row[t];
        std::uint32_t* end = order.data() + first_row[t + 1];
        if (!std::is_sorted(rows, end, by_sequence)) {
            std::stable_sort(rows, end, by_sequence);
        }
    });

    // The timetable's stop of each row in trip order, side by side, so that the stop patterns are hashed
    // and compared without reading the rows again; freed before the timetable's stops are made.
    std::vector<std::uint32_t> stop_at(order.size());
    in_ranges(first_row.size() - 1, [&](std::size_t t) {
        for (std::uint32_t p = first_row[t]; p < first_row[t + 1]; ++p) {
            stop_at[p] = stop_of[times[order[p]].stop];
        }
    });
    auto stops_from = [&order, &stop_at](const std::uint32_t* rows) {
        return stop_at.data() + (rows - order.data());
    };

    // What each trip row needs from its rows alone, found on every usable processor: its stop pattern's
    // hash, its shape's path, whether every stop has a distance, whether both ends have a time, and its
    // service when the calendar has it already, so that the loop over trips in order looks up fewer.
    struct Plan {
        std::uint64_t hash = 0;
        std::uint32_t shape = kNone;
        std::uint32_t service = kNone;  // when the calendar named it: the others are numbered in trip order
        bool all_dist = false;
        bool timed = false;
    };
    auto rows_of = [&](std::uint32_t trip) { return order.data() + first_row[trip]; };
    auto count_of = [&](std::uint32_t trip) {
        return trip == kNone ? std::uint32_t{0} : first_row[trip + 1] - first_row[trip];
    };
    std::vector<Plan> plans(tables.trips.size());
    in_ranges(plans.size(), [&](std::size_t k) {
        const std::uint32_t n = count_of(interned[k]);
        if (n < 2) {
            return;
        }
        const std::uint32_t* rows = rows_of(interned[k]);
        Plan& plan = plans[k];
        std::uint64_t h = 1469598103934665603ULL;
        bool all_dist = true;
        const std::uint32_t* stops = stops_from(rows);
        for (std::uint32_t i = 0; i < n; ++i) {
            h = (h ^ stops[i]) * 1099511628211ULL;
            all_dist = all_dist && times[rows[i]].has_dist();
        }
        plan.hash = h;
        plan.all_dist = all_dist;
        if (auto shape = shape_path.find(tables.trips[k].shape_id); shape != shape_path.end()) {
            plan.shape = shape->second;
        }
        // A stop with one of the two times uses it for both: the ends need one.
        auto timed = [&times](std::uint32_t r) {
            return times[r].arrival != StopTimes::kNoTime || times[r].departure != StopTimes::kNoTime;
        };
        plan.timed = timed(rows[0]) && timed(rows[n - 1]);
        if (auto service = service_index.find(tables.trips[k].service_id); service != service_index.end()) {
            plan.service = service->second;
        }
    });

    // The paths and the trips kept, in trip order, on this thread: they share the paths and their
    // measures, which are computed afterwards for each distinct one. What each kept trip still needs is
    // then computed on every usable processor.
    enum class AlongFrom : std::uint8_t { Dist, Memo, Path };
    struct Kept {
        const std::uint32_t* rows = nullptr;
        std::uint32_t n = 0;
        AlongFrom from = AlongFrom::Path;
        std::uint32_t memo = 0;  // into memo_along
        std::uint32_t row = 0;   // into tables.trips
    };
    std::vector<Kept> kept;
    kept.reserve(tables.trips.size());
    // Trips repeat a few stop patterns many times over: their paths and measures are found by hash.
    // A pattern is named by the rows of the first trip that has it.
    struct Pattern {
        std::uint64_t hash = 0;
        std::uint32_t path = 0;  // the shape's path; unused for patterns without a shape
        const std::uint32_t* rows = nullptr;
        std::uint32_t n = 0;
    };
    struct PatternHash {
        std::size_t operator()(const Pattern& p) const {
            return static_cast<std::size_t>(p.hash ^ (p.path * 0x9E3779B97F4A7C15ULL));
        }
    };
    auto same_stops = [&stops_from](const Pattern& a, const Pattern& b) {
        if (a.hash != b.hash || a.path != b.path || a.n != b.n) {
            return false;
        }
        const std::uint32_t* sa = stops_from(a.rows);
        return std::equal(sa, sa + a.n, stops_from(b.rows));
    };
    std::unordered_map<Pattern, std::uint32_t, PatternHash, decltype(same_stops)> along_memo(16, {},
                                                                                             same_stops);
    std::unordered_map<Pattern, std::uint32_t, PatternHash, decltype(same_stops)> straight_paths(16, {},
                                                                                                 same_stops);
    std::vector<Pattern> memo_patterns;
    std::vector<Pattern> straight_patterns;
    std::vector<bool> claimed(times.trip_ids().size(), false);  // a trip of that id is kept
    std::size_t stop_count = 0;
    for (std::size_t k = 0; k < tables.trips.size(); ++k) {
        const TripRow& row = tables.trips[k];
        const Plan& plan = plans[k];
        const std::uint32_t n = count_of(interned[k]);
        // Rows of the same id are the same rows: a trip repeated after one kept is dropped.
        if (n < 2 || claimed[interned[k]]) {
            ++tt.stats.dropped_trips;
            continue;
        }
        Kept kk{rows_of(interned[k]), n};
        kk.row = static_cast<std::uint32_t>(k);
        Pattern pattern{plan.hash, 0, kk.rows, n};
        std::uint32_t path_id;
        if (plan.shape != kNone) {
            path_id = plan.shape;
            pattern.path = path_id;
            // Distances along the shape are used when every stop has one and the shape's own are usable.
            if (plan.all_dist && shape_dist[path_id].size() == tt.paths_[path_id].pts.size() &&
                shape_dist[path_id].size() >= 2) {
                kk.from = AlongFrom::Dist;
            } else {
                auto memo =
                    along_memo.try_emplace(pattern, static_cast<std::uint32_t>(memo_patterns.size())).first;
                if (memo->second == memo_patterns.size()) {
                    memo_patterns.push_back(pattern);
                }
                kk.from = AlongFrom::Memo;
                kk.memo = memo->second;
            }
        } else {
            const auto next = static_cast<std::uint32_t>(tt.paths_.size() + straight_patterns.size());
            auto known = straight_paths.try_emplace(pattern, next).first;
            if (known->second == next) {
                straight_patterns.push_back(pattern);
            }
            path_id = known->second;
        }
        if (!plan.timed) {
            ++tt.stats.dropped_trips;
            continue;
        }
        claimed[interned[k]] = true;
        Trip trip;
        trip.direction_id = row.direction_id;
        trip.path = path_id;
        trip.first_stop = static_cast<std::uint32_t>(stop_count);
        trip.stop_count = n;
        stop_count += n;
        const std::uint32_t service = plan.service != kNone ? plan.service : service_of(row.service_id);
        tt.trips_by_service_[service].push_back(static_cast<std::uint32_t>(tt.trips_.size()));
        tt.trips_.push_back(std::move(trip));
        kept.push_back(kk);
    }
    core::release(claimed);

    // The paths through the stops of trips without a shape, and the stops' places along the shapes.
    auto pattern_points = [&](const Pattern& p) {
        std::vector<geo::LatLon> pts(p.n);
        const std::uint32_t* stops = stops_from(p.rows);
        for (std::uint32_t i = 0; i < p.n; ++i) {
            pts[i] = stop_pos[stops[i]];
        }
        return pts;
    };
    const std::size_t first_straight = tt.paths_.size();
    tt.paths_.resize(first_straight + straight_patterns.size());
    each_by_next_free(
        workers, straight_patterns.size(),
        [&](std::size_t i) {
            tt.paths_[first_straight + i] = make_path(pattern_points(straight_patterns[i]));
        },
        &team);
    std::vector<std::vector<double>> memo_along(memo_patterns.size());
    each_by_next_free(
        workers, memo_patterns.size(),
        [&](std::size_t i) {
            memo_along[i] =
                detail::project_stops(tt.paths_[memo_patterns[i].path], pattern_points(memo_patterns[i]));
        },
        &team);

    core::release(stop_at);
    tt.stops_.resize(stop_count);
    // Given up, the rows go back to the system block by block once the trips that read them are done,
    // so that the timetable's stops take their place rather than adding to them; the trips are then
    // taken in the order of their first row, so that each thread reads one stretch of the table.
    std::vector<std::uint32_t> visit(kept.size());
    for (std::size_t i = 0; i < visit.size(); ++i) {
        visit[i] = static_cast<std::uint32_t>(i);
    }
    std::unique_ptr<std::atomic<std::uint32_t>[]> block_uses;
    auto each_block_of = [shift = times.block_shift()](const Kept& k, const auto& each) {
        std::size_t last = std::numeric_limits<std::size_t>::max();
        for (std::uint32_t i = 0; i < k.n; ++i) {
            const std::size_t block = k.rows[i] >> shift;
            if (block != last) {
                each(block);
                last = block;
            }
        }
    };
    if (consumed != nullptr) {
        auto first_row_of = [&kept](std::uint32_t i) { return kept[i].rows[0]; };
        auto by_first_row = [&](std::uint32_t a, std::uint32_t b) {
            return first_row_of(a) < first_row_of(b);
        };
        if (!std::is_sorted(visit.begin(), visit.end(), by_first_row)) {
            std::sort(visit.begin(), visit.end(), by_first_row);
        }
        const std::size_t blocks = times.block_count();
        block_uses = std::make_unique<std::atomic<std::uint32_t>[]>(blocks);
        in_ranges(kept.size(), [&](std::size_t i) {
            each_block_of(kept[i],
                          [&](std::size_t b) { block_uses[b].fetch_add(1, std::memory_order_relaxed); });
        });
        for (std::size_t b = 0; b < blocks; ++b) {
            if (block_uses[b].load(std::memory_order_relaxed) == 0) {
                consumed->stop_times.release_block(b);
            }
        }
    }
    std::vector<std::uint64_t> id_hashes(kept.size());
    in_ranges(kept.size(), [&](std::size_t at) {
        const std::size_t index = visit[at];
        // Reused from trip to trip on each thread.
        thread_local std::vector<double> along;
        thread_local std::vector<double> dists;
        thread_local std::vector<std::optional<int>> arr;
        thread_local std::vector<std::optional<int>> dep;
        thread_local std::vector<std::optional<int>> given_dep;
        const Kept& k = kept[index];
        Trip& trip = tt.trips_[index];
        trip.id = tables.trips[k.row].id;
        trip.route_id = tables.trips[k.row].route_id;
        id_hashes[index] = IdIndex::hash(trip.id);
        const std::uint32_t* rows = k.rows;
        const std::size_t n = k.n;
        switch (k.from) {
            case AlongFrom::Dist: {
                dists.clear();
                for (std::size_t i = 0; i < n; ++i) {
                    dists.push_back(times[rows[i]].dist);
                }
                along = *along_from_dist(tt.paths_[trip.path], shape_dist[trip.path], dists);
                break;
            }
            case AlongFrom::Memo:
                along = memo_along[k.memo];
                break;
            case AlongFrom::Path:
                along = tt.paths_[trip.path].cum_m;
                break;
        }

        // Times: a stop with one of the two times uses it for both; stops with neither are
        // interpolated by distance between the timed stops around them.
        arr.assign(n, std::nullopt);
        dep.assign(n, std::nullopt);
        for (std::size_t i = 0; i < n; ++i) {
            const std::optional<int> a = time_of(times[rows[i]].arrival);
            const std::optional<int> d = time_of(times[rows[i]].departure);
            arr[i] = a ? a : d;
            dep[i] = d ? d : a;
        }
        // Timetables rounded to the minute give runs of stops passed "at the same time"; a vehicle
        // would leap along them. Only the first of such a run keeps its time; the others are spread
        // by distance up to the next stop that has a later time.
        given_dep = dep;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (arr[i] && dep[i] && *arr[i] == *dep[i] && given_dep[i - 1] && *arr[i] == *given_dep[i - 1] &&
                along[i] > along[i - 1]) {
                arr[i].reset();
                dep[i].reset();
            }
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (arr[i]) {
                continue;
            }
            std::size_t j = i + 1;
            while (!arr[j]) {
                ++j;
            }
            double d0 = along[i - 1];
            double d1 = along[j];
            double f = d1 > d0 ? (along[i] - d0) / (d1 - d0) : 0.5;
            int t = *dep[i - 1] + static_cast<int>(std::lround(f * (*arr[j] - *dep[i - 1])));
            arr[i] = t;
            dep[i] = t;
        }
        int last = std::numeric_limits<int>::min();
        for (std::size_t i = 0; i < n; ++i) {
            Stop& s = tt.stops_[trip.first_stop + i];
            // Times never run backwards, whatever the archive says.
            s.arrival = std::max(*arr[i], last);
            s.departure = std::max(*dep[i], s.arrival);
            last = s.departure;
            s.stop = stop_of[times[rows[i]].stop];
            s.sequence = times[rows[i]].sequence;
            s.along_m = along[i];
        }
        trip.begin = tt.stops_[trip.first_stop].departure;
        trip.end = tt.stops_[trip.first_stop + n - 1].arrival;
        if (block_uses) {
            each_block_of(k, [&](std::size_t b) {
                if (block_uses[b].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    consumed->stop_times.release_block(b);
                }
            });
        }
    });
    core::release(visit);

    tt.trip_index_ = IdIndex(id_hashes);
    core::release(id_hashes);

    for (const FrequencyRow& f : tables.frequencies) {
        const std::optional<std::uint32_t> trip = tt.trip_of(f.trip_id);
        if (!trip || f.headway_secs <= 0 || f.end_secs <= f.start_secs) {
            ++tt.stats.dropped_frequencies;
            continue;
        }
        tt.trips_[*trip].windows.push_back({f.start_secs, f.end_secs, f.headway_secs});
    }
    tt.spans_by_service_.reserve(tt.trips_by_service_.size());
    for (const std::vector<std::uint32_t>& ids : tt.trips_by_service_) {
        std::vector<Span>& spans = tt.spans_by_service_.emplace_back();
        spans.reserve(ids.size());
        for (std::uint32_t id : ids) {
            const Trip& trip = tt.trips_[id];
            spans.push_back(trip.windows.empty()
                                ? Span{trip.begin, trip.end}
                                : Span{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
        }
    }
    return tt;
}

std::optional<std::uint32_t> Timetable::trip_of(std::string_view trip_id) const {
    return trip_index_.find(trip_id, [this](std::uint32_t i) -> std::string_view { return trips_[i].id; });
}

std::vector<bool> Timetable::active_services(int date) const {
    std::vector<bool> active(service_ids_.size(), false);
    int wd = weekday_of(date);
    for (std::size_t i = 0; i < calendar_.size(); ++i) {
        const auto& c = calendar_[i];
        if (c && c->start_date <= date && date <= c->end_date && c->days[static_cast<std::size_t>(wd)]) {
            active[i] = true;
        }
    }
    auto ex = exceptions_.find(date);
    if (ex != exceptions_.end()) {
        for (auto [service, type] : ex->second) {
            if (type == 1) {
                active[service] = true;
            } else if (type == 2) {
                active[service] = false;
            }
        }
    }
    return active;
}

bool Timetable::has_trips_on(int date) const {
    std::vector<bool> active = active_services(date);
    for (std::size_t i = 0; i < active.size(); ++i) {
        if (active[i] && !trips_by_service_[i].empty()) {
            return true;
        }
    }
    return false;
}

void Timetable::place(const Trip& trip, int offset, double t, Placement& out) const {
    const Stop* first = &stops_[trip.first_stop];
    const Stop* last = first + trip.stop_count;
    double local = t - offset;
    // The last stop whose arrival is not after the time.
    const double duration = static_cast<double>(trip.end) - trip.begin;
    const Stop* at =
        first + detail::upper_bound_near(
                    trip.stop_count,
                    duration > 0.0 ? (local - trip.begin) / duration * (trip.stop_count - 1) : 0.0, local,
                    [first](std::size_t k) { return first[k].arrival; });
    at = at == first ? first : at - 1;
    const Path& path = paths_[trip.path];
    double along;
    const Stop* next;
    if (local <= at->departure || at + 1 == last) {
        along = at->along_m;
        next = at;
        out.status = StopStatus::StoppedAt;
        out.speed_m_s = 0.0f;
    } else {
        next = at + 1;
        double span = next->arrival - at->departure;
        double f = span > 0.0 ? (local - at->departure) / span : 1.0;
        along = at->along_m + f * (next->along_m - at->along_m);
        out.status = next->along_m - along < kIncomingM ? StopStatus::IncomingAt : StopStatus::InTransitTo;
        out.speed_m_s = span > 0.0 ? static_cast<float>((next->along_m - at->along_m) / span) : 0.0f;
    }
    out.stop_id = stop_ids_[next->stop];
    out.stop_sequence = next->sequence;
    out.along_m = along;

    const std::size_t count = path.cum_m.size();
    const double total = count > 0 ? path.cum_m.back() : 0.0;
    const std::size_t seg =
        detail::upper_bound_near(count, total > 0.0 ? along / total * static_cast<double>(count - 1) : 0.0,
                                 along, [&path](std::size_t k) { return path.cum_m[k]; });
    std::size_t i = seg == 0 ? 0 : seg - 1;
    if (i + 1 >= path.pts.size()) {
        i = path.pts.size() >= 2 ? path.pts.size() - 2 : 0;
    }
    if (path.pts.size() < 2) {
        out.pos = path.pts.empty() ? geo::LatLon{} : path.pts.front();
        out.bearing_deg = 0.0f;
        return;
    }
    geo::LatLon a = path.pts[i];
    geo::LatLon b = path.pts[i + 1];
    double len = path.cum_m[i + 1] - path.cum_m[i];
    double f = len > 0.0 ? std::clamp((along - path.cum_m[i]) / len, 0.0, 1.0) : 0.0;
    out.pos = {a.lat + f * (b.lat - a.lat), a.lon + f * (b.lon - a.lon)};
    // A zero-length segment has no direction; look ahead for one that has.
    while (len <= 0.0 && i + 2 < path.pts.size()) {
        ++i;
        a = path.pts[i];
        b = path.pts[i + 1];
        len = path.cum_m[i + 1] - path.cum_m[i];
    }
    out.bearing_deg = bearing_of(a, b);
}

std::vector<Placement> Timetable::vehicles_at(int date, double secs) const {
    // The running copies are found first, reading only the trips' spans; then placed in that order, the
    // stops of a copy a few places ahead asked for meanwhile, so that their reads overlap.
    struct Running {
        std::uint32_t trip;
        int offset;      // of the copy's times from the template's
        int copy_start;  // first departure of a frequency copy, else -1
        int day;         // 0 for date, 1 for the day before
    };
    std::vector<Running> running;
    const int dates[2] = {date, date_from_days(days_from_date(date) - 1)};
    const double times[2] = {secs, secs + 86400.0};
    for (int k = 0; k < 2; ++k) {
        std::vector<bool> active = active_services(dates[k]);
        const double t = times[k];
        for (std::size_t s = 0; s < active.size(); ++s) {
            if (!active[s]) {
                continue;
            }
            const std::vector<std::uint32_t>& ids = trips_by_service_[s];
            const std::vector<Span>& spans = spans_by_service_[s];
            for (std::size_t n = 0; n < ids.size(); ++n) {
                if (t < spans[n].begin || t > spans[n].end) {
                    continue;
                }
                const Trip& trip = trips_[ids[n]];
                if (trip.windows.empty()) {
                    running.push_back({ids[n], 0, -1, k});
                    continue;
                }
                // Each frequency window starts a copy of the template trip every headway.
                const int duration = trip.end - trip.begin;
                for (const Window& w : trip.windows) {
                    const double lo = std::max(t - duration, static_cast<double>(w.start));
                    const double hi = std::min(t, static_cast<double>(w.end) - 1e-9);
                    if (hi < lo) {
                        continue;
                    }
                    auto first_k = static_cast<long>(std::ceil((lo - w.start) / w.headway));
                    auto last_k = static_cast<long>(std::floor((hi - w.start) / w.headway));
                    for (long c = std::max(0L, first_k); c <= last_k; ++c) {
                        const int start = w.start + static_cast<int>(c) * w.headway;
                        running.push_back({ids[n], start - trip.begin, start, k});
                    }
                }
            }
        }
    }

    constexpr std::size_t kAhead = 8;
    const auto ask_ahead = [&](std::size_t n) {
        const Running& r = running[n];
        const Trip& trip = trips_[r.trip];
        const double duration = static_cast<double>(trip.end) - trip.begin;
        const double local = times[r.day] - r.offset;
        double guess = duration > 0.0 ? (local - trip.begin) / duration * (trip.stop_count - 1) : 0.0;
        guess = std::clamp(guess, 0.0, trip.stop_count > 0 ? trip.stop_count - 1.0 : 0.0);
        __builtin_prefetch(&stops_[trip.first_stop + static_cast<std::uint32_t>(guess)]);
    };
    for (std::size_t n = 0; n < running.size() && n < kAhead; ++n) {
        __builtin_prefetch(&trips_[running[n].trip]);
    }
    const std::string day_text[2] = {date_text(dates[0]), date_text(dates[1])};
    std::vector<Placement> out;
    out.reserve(running.size());
    for (std::size_t n = 0; n < running.size(); ++n) {
        if (n + 2 * kAhead < running.size()) {
            __builtin_prefetch(&trips_[running[n + 2 * kAhead].trip]);
        }
        if (n + kAhead < running.size()) {
            ask_ahead(n + kAhead);
        }
        const Running& r = running[n];
        const Trip& trip = trips_[r.trip];
        Placement& v = out.emplace_back();
        v.copy_id = r.copy_start < 0 ? trip.id : trip.id + "@" + hhmmss(r.copy_start);
        v.start_secs = trip.begin + r.offset;
        v.trip_id = trip.id;
        v.route_id = trip.route_id;
        v.direction_id = trip.direction_id;
        v.start_date = day_text[r.day];
        place(trip, r.offset, times[r.day], v);
    }
    return out;
}

std::optional<Placement> Timetable::place_copy(std::string_view trip_id, int start_secs,
                                               std::string start_date, double secs) const {
    const std::optional<std::uint32_t> index = trip_of(trip_id);
    if (!index) {
        return std::nullopt;
    }
    const Trip& trip = trips_[*index];
    Placement v;
    int offset = start_secs - trip.begin;
    v.copy_id = trip.windows.empty() ? trip.id : trip.id + "@" + hhmmss(start_secs);
    v.start_secs = start_secs;
    v.trip_id = trip.id;
    v.route_id = trip.route_id;
    v.direction_id = trip.direction_id;
    v.start_date = std::move(start_date);
    place(trip, offset, secs, v);
    return v;
}

std::optional<std::uint32_t> Timetable::sequence_of_stop(std::string_view trip_id,
                                                         std::string_view stop_id) const {
    const std::optional<std::uint32_t> index = trip_of(trip_id);
    if (!index) {
        return std::nullopt;
    }
    const Trip& trip = trips_[*index];
    for (std::uint32_t i = 0; i < trip.stop_count; ++i) {
        const Stop& st = stops_[trip.first_stop + i];
        if (stop_ids_[st.stop] == stop_id) {
            return st.sequence;
        }
    }
    return std::nullopt;
}

std::optional<int> Timetable::scheduled_secs(std::string_view trip_id, int start_secs,
                                             std::uint32_t sequence) const {
    const std::optional<std::uint32_t> index = trip_of(trip_id);
    if (!index) {
        return std::nullopt;
    }
    const Trip& trip = trips_[*index];
    for (std::uint32_t i = 0; i < trip.stop_count; ++i) {
        const Stop& st = stops_[trip.first_stop + i];
        if (st.sequence == sequence) {
            return st.departure + (start_secs - trip.begin);
        }
    }
    return std::nullopt;
}

std::vector<std::vector<geo::LatLon>> Timetable::lines() const {
    std::vector<std::vector<geo::LatLon>> out;
    out.reserve(paths_.size());
    for (const Path& p : paths_) {
        out.push_back(p.pts);
    }
    return out;
}

std::vector<geo::LatLon> Timetable::trip_path(const std::string& trip_id) const {
    const std::optional<std::uint32_t> index = trip_of(trip_id);
    return index ? paths_[trips_[*index].path].pts : std::vector<geo::LatLon>{};
}

std::vector<std::pair<std::string, std::vector<geo::LatLon>>> Timetable::stop_paths() const {
    std::vector<std::pair<std::string, std::vector<geo::LatLon>>> out;
    for (std::size_t i = shape_paths_; i < paths_.size(); ++i) {
        out.emplace_back(std::string(kStopPathPrefix) + std::to_string(i), paths_[i].pts);
    }
    return out;
}

std::optional<std::string> Timetable::stop_path_of(std::string_view trip_id) const {
    const std::optional<std::uint32_t> index = trip_of(trip_id);
    if (!index || trips_[*index].path < shape_paths_) {
        return std::nullopt;
    }
    return std::string(kStopPathPrefix) + std::to_string(trips_[*index].path);
}

}  // namespace korvane::schedule

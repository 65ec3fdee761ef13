// The vehicle motion model: attachment, speed, extrapolation, blends and corrections.
#include "motion/vehicle.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::motion {
namespace {

constexpr double kDegM = geo::kEarthCircumferenceM / 360.0;  // metres per degree at the equator
constexpr double kNow = 1'700'000'000.0;

// A report `east_m` east of (0, 0) and `north_m` north of the equator.
gtfsrt::VehicleReport report_at(double east_m, double north_m, std::optional<std::uint64_t> timestamp = {},
                                std::optional<float> speed = {}) {
    gtfsrt::VehicleReport r;
    r.key = "0:v:1";
    r.lat = north_m / kDegM;
    r.lon = east_m / kDegM;
    r.timestamp = timestamp;
    r.speed = speed;
    return r;
}

std::uint64_t ts(double t) {
    return static_cast<std::uint64_t>(t);
}

// Straight paths along the equator, eastward from (0, 0), with vertices every `step_m` metres; so metres
// along them are metres east. With `back_north_m`, the path turns north and comes back west on a parallel
// line that far north: it passes the same places twice.
Path equator_path(double length_m, double step_m, std::optional<double> back_north_m = {}) {
    std::vector<geo::LatLon> ll;
    const int n = static_cast<int>(std::lround(length_m / step_m));
    for (int i = 0; i <= n; ++i) {
        ll.push_back({0.0, i * step_m / kDegM});
    }
    if (back_north_m) {
        for (int i = n; i >= 0; --i) {
            ll.push_back({*back_north_m / kDegM, i * step_m / kDegM});
        }
    }
    return Path(std::move(ll));
}

struct Fixture {
    Paths paths;
    std::optional<ShapeRef> shape(const std::string& id) const {
        auto it = paths.find(id);
        if (it == paths.end()) {
            return std::nullopt;
        }
        return ShapeRef{it->first, &it->second};
    }
};

Fixture straight_world() {
    Fixture w;
    w.paths.emplace("S", equator_path(20000.0, 100.0));
    return w;
}

// Metres along "S" of an anchor that must be on it.
double along_of(const Anchor& a) {
    const Along* al = std::get_if<Along>(&a);
    EXPECT_NE(al, nullptr);
    if (al == nullptr) {
        return NAN;
    }
    EXPECT_EQ(al->shape_id, "S");
    return al->along;
}

// A vehicle on "S" at `along_m`, reported at `report_time`, not blending.
Vehicle on_straight(const Fixture& w, double along_m, double report_time, double speed) {
    Vehicle v(report_at(along_m, 0.0, ts(report_time)), w.shape("S"), report_time);
    v.speed = speed;
    v.from = Along{"S", along_m};
    return v;
}

TEST(MotionVehicle, WorkedUpdateNumberByNumber) {
    // Path S runs east along the equator; its second vertex is the foot of the report, and its measured
    // lengths are set to round values so that every figure is exact.
    const gtfsrt::VehicleReport next = report_at(1170.0, 10.0, 120);
    const geo::World rep = geo::project_lat_lon(next.lat, next.lon);
    Path s;
    s.points = {{rep.x - 1170.0 / geo::kEarthCircumferenceM, 0.5},
                {rep.x, 0.5},
                {rep.x + 3000.0 / geo::kEarthCircumferenceM, 0.5}};
    s.cumulative = {0.0, 1170.0, 4170.0};
    Paths paths;
    paths.emplace("S", std::move(s));
    const ShapeRef shape{"S", &paths.at("S")};

    Vehicle v(report_at(1000.0, 0.0, 100), shape, 100.0);
    v.along = 1000.0;
    v.speed = 8.0;
    v.report_time = 100.0;
    v.from = Along{"S", 1000.0};
    ASSERT_TRUE(v.blend_finished(120.0));

    const Drawn origin = v.drawn(paths, 120.0);
    EXPECT_NEAR(along_of(origin.anchor), 1160.0, 1e-9);

    ASSERT_TRUE(v.update(next, shape, paths, 120.0));
    EXPECT_NEAR(v.speed, 8.3, 1e-9);
    EXPECT_NEAR(v.along, 1170.0, 1e-9);
    EXPECT_EQ(v.shape_id, "S");
    EXPECT_EQ(v.report_time, 120.0);
    EXPECT_NEAR(v.blend_duration, 1.0, 1e-9);
    EXPECT_EQ(v.blend_start, 120.0);
    EXPECT_NEAR(along_of(v.from), 1160.0, 1e-9);

    EXPECT_NEAR(along_of(v.target(120.5)), 1174.15, 1e-9);
    EXPECT_NEAR(v.blend_fraction(120.5), 0.5, 1e-12);
    EXPECT_NEAR(v.smoothed_fraction(120.5), 0.5, 1e-12);
    EXPECT_NEAR(along_of(v.shown(120.5)), 1167.075, 1e-9);
    EXPECT_NEAR(along_of(v.shown(121.0)), 1178.3, 1e-9);
    // The drawn point is the path's point at the shown distance.
    EXPECT_EQ(v.position(paths, 120.5).point, Vehicle::resolve(v.shown(120.5), paths, {}).point);
}

TEST(MotionVehicle, Attachment) {
    Fixture w = straight_world();
    w.paths.emplace("U", equator_path(6000.0, 10.0, 50.0));  // out along the equator, back 50 m north
    const double u_out = w.paths.at("U").cumulative[600];    // where the path turns north
    const double u_back = w.paths.at("U").cumulative[601];   // where it starts back west
    struct Case {
        std::string name;
        std::string shape;
        std::optional<double> was_along;   // first report on the path there, when the vehicle exists
        double east_m, north_m;            // the (next) report
        std::optional<double> want_along;  // nothing when the vehicle must be free
    };
    const std::vector<Case> cases = {
        {"59 m attaches", "S", std::nullopt, 500.0, 59.0, 500.0},
        {"61 m stays free", "S", std::nullopt, 500.0, 61.0, std::nullopt},
        {"59 m attaches on update", "S", 400.0, 500.0, -59.0, 500.0},
        {"61 m detaches on update", "S", 400.0, 500.0, 61.0, std::nullopt},
        {"no path", "missing", std::nullopt, 500.0, 0.0, std::nullopt},
        {"no path on update", "missing", 400.0, 500.0, 0.0, std::nullopt},
        // A new vehicle takes the nearer pass of the loop; an attached one keeps its pass inside the window.
        {"new: nearer pass", "U", std::nullopt, 1100.0, 45.0, u_back + (6000.0 - 1100.0)},
        {"window keeps the pass", "U", 1000.0, 1100.0, 45.0, 1100.0},
        {"window edge ahead", "U", 1000.0, 5990.0, 45.0, 5990.0},
        {"140 m behind stays in the window", "U", 1000.0, 860.0, 45.0, 860.0},
        // 200 m behind is outside the window: the whole path is searched and the nearer pass wins.
        {"200 m behind, whole path, first pass", "U", 1000.0, 800.0, 5.0, 800.0},
        {"200 m behind, whole path, second pass", "U", 1000.0, 800.0, 45.0, u_back + (6000.0 - 800.0)},
        {"on the turn", "U", 1100.0, 6000.0, 25.0, u_out + 25.0},
        // The window's best point lies beyond its end: the whole path gives the true nearest point.
        {"nearest beyond the window's end", "U", 1000.0, 6000.0, 25.0, u_out + 25.0},
        {"160 m behind, nearest outside the window", "U", 1000.0, 840.0, 0.0, 840.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double now = kNow;
        std::optional<Vehicle> v;
        if (c.was_along) {
            v.emplace(report_at(*c.was_along, 0.0, ts(now)), w.shape(c.shape), now);
            ASSERT_EQ(v->shape_id.has_value(), c.shape != "missing");
            now += 10.0;
            ASSERT_TRUE(v->update(report_at(c.east_m, c.north_m, ts(now)), w.shape(c.shape), w.paths, now));
        } else {
            v.emplace(report_at(c.east_m, c.north_m, ts(now)), w.shape(c.shape), now);
        }
        ASSERT_EQ(v->attached(), c.want_along.has_value());
        if (c.want_along) {
            EXPECT_EQ(*v->shape_id, c.shape);
            EXPECT_NEAR(v->along, *c.want_along, 1e-3);  // the fixture's metres are exact to about 1e-9
        } else if (!c.was_along) {
            // A free new vehicle is drawn at its reported point.
            EXPECT_EQ(v->position(w.paths, now).point, v->pos);
            EXPECT_EQ(v->position(w.paths, now + 30.0).point, v->pos);
        }
    }
}

TEST(MotionVehicle, Extrapolation) {
    const Fixture w = straight_world();
    struct Case {
        double age_secs;
        std::optional<float> speed;
        double want_advance_m;
    };
    const Case cases[] = {
        {0.0, 10.0f, 0.0},     {30.0, 10.0f, 180.0}, {90.0, 10.0f, 540.0}, {100.0, 10.0f, 540.0},
        {180.0, 10.0f, 540.0}, {181.0, 10.0f, 0.0},  {500.0, 10.0f, 0.0},  {30.0, std::nullopt, 0.0},
        {60.0, 40.0f, 700.0},  {-100.0, 10.0f, 0.0},  // a future timestamp is taken as made now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.age_secs << " s at " << c.speed.value_or(-1));
        Vehicle v(report_at(2000.0, 0.0, ts(kNow - c.age_secs), c.speed), w.shape("S"), kNow);
        ASSERT_TRUE(v.attached());
        EXPECT_NEAR(v.report_time, std::min(kNow, kNow - c.age_secs), 1e-9);
        EXPECT_NEAR(along_of(v.shown(kNow)), v.along + c.want_advance_m, 1e-6);
        // Shown at its target at once, with no blend running.
        EXPECT_EQ(v.blend_start, kNoBlend);
        EXPECT_NEAR(v.position(w.paths, kNow).point.x,
                    geo::project_lat_lon(0.0, (2000.0 + c.want_advance_m) / kDegM).x,
                    1e-12);  // about 4e-5 m
    }
}

TEST(MotionVehicle, ReportedAndMeasuredSpeed) {
    const Fixture w = straight_world();
    struct Case {
        std::string name;
        std::optional<float> first_speed;
        double previous;  // `speed` before the update; unused without an update
        std::optional<double> dt;
        double east_m, north_m;  // where the second report lies, the first being at 1000 m on S
        std::optional<float> next_speed;
        double want;
    };
    const std::vector<Case> cases = {
        {"reported 50 m/s is capped", 50.0f, 0.0, std::nullopt, 0.0, 0.0, std::nullopt, 25.0},
        {"reported 10 m/s", 10.0f, 0.0, std::nullopt, 0.0, 0.0, std::nullopt, 6.0},
        {"no reported speed", std::nullopt, 0.0, std::nullopt, 0.0, 0.0, std::nullopt, 0.0},
        {"20 s, 200 m along, previous 5", std::nullopt, 5.0, 20.0, 1200.0, 0.0, 12.0f, 8.0},
        {"2 s: reported speed", std::nullopt, 5.0, 2.0, 1020.0, 0.0, 12.0f, 7.2},
        {"2 s: no reported speed keeps it", std::nullopt, 5.0, 2.0, 1020.0, 0.0, std::nullopt, 5.0},
        {"3 s gives a sample", std::nullopt, 5.0, 3.0, 1030.0, 0.0, std::nullopt, 0.6 * 10.0 + 0.4 * 5.0},
        {"599 s gives a sample", std::nullopt, 5.0, 599.0, 1599.0, 0.0, std::nullopt, 0.6 * 1.0 + 0.4 * 5.0},
        {"600 s gives none", std::nullopt, 5.0, 600.0, 1600.0, 0.0, 1.0f, 0.6},
        {"backwards along the path counts 0", std::nullopt, 5.0, 10.0, 900.0, 0.0, std::nullopt, 2.0},
        {"sample capped at 25", std::nullopt, 5.0, 10.0, 2000.0, 0.0, std::nullopt, 0.6 * 25.0 + 0.4 * 5.0},
        // Leaving the path: the straight-line distance, here 100 m east and 80 m north.
        {"detached: straight line", std::nullopt, 5.0, 10.0, 1100.0, 80.0, std::nullopt,
         0.6 * std::hypot(100.0, 80.0) / 10.0 + 0.4 * 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vehicle v(report_at(1000.0, 0.0, ts(kNow), c.first_speed), w.shape("S"), kNow);
        if (c.dt) {
            v.speed = c.previous;
            const double now = kNow + *c.dt;
            ASSERT_TRUE(
                v.update(report_at(c.east_m, c.north_m, ts(now), c.next_speed), w.shape("S"), w.paths, now));
        }
        EXPECT_NEAR(v.speed, c.want, 1e-4);  // metres in the fixture are exact to about 1e-6
    }
}

TEST(MotionVehicle, BlendDurations) {
    const Fixture w = straight_world();
    struct Case {
        std::string name;
        bool on_path;
        double move_m;     // eastward correction from 1000 m, at the same time, speed 0
        double want_secs;  // nothing meaningful for a jump
        bool jump;
    };
    const std::vector<Case> cases = {
        {"100 m along", true, 100.0, 5.0, false},         {"10 m along", true, 10.0, 1.0, false},
        {"500 m along", true, 500.0, 20.0, false},        {"2,900 m along", true, 2900.0, 20.0, false},
        {"free 100 m", false, 100.0, 100.0 / 6.0, false}, {"free 6 m", false, 6.0, 2.0, false},
        {"free 600 m", false, 600.0, 25.0, false},        {"5 km along", true, 5000.0, 0.0, true},
        {"free 5 km", false, 5000.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shape = c.on_path ? w.shape("S") : std::nullopt;
        Vehicle v(report_at(1000.0, 0.0), shape, kNow);
        ASSERT_EQ(v.attached(), c.on_path);
        const double now = kNow + 1.0;
        ASSERT_TRUE(v.update(report_at(1000.0 + c.move_m, 0.0), shape, w.paths, now));
        ASSERT_EQ(v.speed, 0.0);
        const geo::World target = geo::project_lat_lon(0.0, (1000.0 + c.move_m) / kDegM);
        if (c.jump) {
            EXPECT_EQ(v.blend_start, kNoBlend);
            EXPECT_NEAR(v.position(w.paths, now).point.x, target.x, 1e-12);
            continue;
        }
        EXPECT_EQ(v.blend_start, now);
        EXPECT_NEAR(v.blend_duration, c.want_secs, 1e-6);
        // Starts where it was, ends at the target, and is halfway at half time (smoothstep is symmetric).
        const double start_x = geo::project_lat_lon(0.0, 1000.0 / kDegM).x;
        EXPECT_NEAR(v.position(w.paths, now).point.x, start_x, 1e-12);
        EXPECT_NEAR(v.position(w.paths, now + c.want_secs / 2).point.x, (start_x + target.x) / 2, 1e-12);
        EXPECT_NEAR(v.position(w.paths, now + c.want_secs).point.x, target.x, 1e-12);
        EXPECT_TRUE(v.blend_finished(now + c.want_secs));
    }
}

TEST(MotionVehicle, BackwardCorrections) {
    const Fixture w = straight_world();
    struct Case {
        std::string name;
        double back_m;
        bool waits;
    };
    const Case cases[] = {{"10 m behind waits", 10.0, true},
                          {"120 m behind waits", 120.0, true},
                          {"299 m behind waits", 299.0, true},
                          {"400 m behind glides back", 400.0, false},
                          {"1,000 m behind glides back", 1000.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shown at 1000 m, not blending; the new report lies behind and moves at 6 m/s (10 reported).
        Vehicle v = on_straight(w, 1000.0, kNow, 0.0);
        const double now = kNow + 1.0;
        ASSERT_TRUE(v.update(report_at(1000.0 - c.back_m, 0.0, ts(now), 10.0f), w.shape("S"), w.paths, now));
        ASSERT_NEAR(v.speed, 6.0, 1e-6);
        ASSERT_NEAR(v.along, 1000.0 - c.back_m, 1e-6);
        const double passes_at = now + c.back_m / 6.0;  // when the target moves past 1000 m
        double last = along_of(v.shown(now));
        EXPECT_NEAR(last, 1000.0, 1e-6);
        double least = last;
        for (double t = now; t < now + 175.0; t += 0.25) {
            const double a = along_of(v.shown(t));
            if (c.waits) {
                if (t < passes_at) {
                    EXPECT_NEAR(a, 1000.0, 1e-6) << "at +" << (t - now) << " s";
                }
                EXPECT_GE(a, last) << "at +" << (t - now) << " s";
            }
            EXPECT_LE(std::abs(a - last), 40.0) << "at +" << (t - now) << " s";  // never a jump
            least = std::min(least, a);
            last = a;
        }
        if (!c.waits) {
            EXPECT_LT(along_of(v.shown(now + 1.0)), 1000.0);
            EXPECT_LT(least, 1000.0 - c.back_m / 2);
        }
        // Once the report is older than 180 s the target is the reported point again.
        EXPECT_NEAR(along_of(v.target(now + 181.0)), 1000.0 - c.back_m, 1e-6);
    }
}

TEST(MotionVehicle, JumpShowsTheTargetEvenJustBehindAnOldBlendStart) {
    const Fixture w = straight_world();
    // A blend from 1000 m to 3900 m, then a report at 800 m once the vehicle is drawn near 3900 m: more than
    // 3 km back, so it jumps, and the blend's old start (1000 m, just ahead of the new report) must not
    // hold it.
    Vehicle v = on_straight(w, 1000.0, kNow, 0.0);
    ASSERT_TRUE(v.update(report_at(3900.0, 0.0, ts(kNow + 1.0)), w.shape("S"), w.paths, kNow + 1.0));
    ASSERT_EQ(v.blend_start, kNow + 1.0);
    const double now = kNow + 31.0;
    ASSERT_GT(along_of(v.drawn(w.paths, now).anchor), 3800.0);
    ASSERT_TRUE(v.update(report_at(800.0, 0.0, ts(now), 5.0f), w.shape("S"), w.paths, now));
    ASSERT_EQ(v.blend_start, kNoBlend);
    v.speed = 3.0;  // moving on from the report, so that it passes the old start after 67 s
    for (double dt : {0.0, 0.016, 1.0, 10.0, 60.0, 70.0}) {
        SCOPED_TRACE(dt);
        EXPECT_NEAR(along_of(v.shown(now + dt)), v.along + 3.0 * dt, 1e-6);
    }
}

TEST(MotionVehicle, OldReportShownAtItsPointUnlessJustBehind) {
    const Fixture w = straight_world();
    struct Case {
        double speed;  // m/s, reported
        double want_shown_m;
    };
    // Created from a 170 s old report: from is the target then, 90 s of advance ahead of the report. Past
    // 180 s the target falls back on the report; within 300 m behind `from` the vehicle keeps still.
    const Case cases[] = {{2.0, 1000.0 + 1.2 * 90.0}, {5.0, 1000.0 + 3.0 * 90.0}, {10.0 / 0.6 * 0.5, 1000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Vehicle v(report_at(1000.0, 0.0, ts(kNow - 170.0), static_cast<float>(c.speed)), w.shape("S"), kNow);
        EXPECT_NEAR(along_of(v.shown(kNow + 20.0)), c.want_shown_m, 1e-6);
    }
}

TEST(MotionVehicle, RepeatedReports) {
    const Fixture w = straight_world();
    struct Case {
        std::string name;
        std::optional<double> first_ts, next_ts;
        double next_east_m;
        bool repeat;
    };
    const std::vector<Case> cases = {
        {"same timestamp, same place", kNow, kNow, 1000.0, true},
        {"same timestamp, elsewhere", kNow, kNow, 1300.0, true},
        {"new timestamp, same place", kNow, kNow + 10.0, 1000.0, false},
        {"no timestamps, same place", std::nullopt, std::nullopt, 1000.0, true},
        {"no timestamps, elsewhere", std::nullopt, std::nullopt, 1000.5, false},
        {"only the old one has a timestamp, same place", kNow, std::nullopt, 1000.0, true},
        {"only the new one has a timestamp, elsewhere", std::nullopt, kNow, 1010.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stamp = [](std::optional<double> t) {
            return t ? std::optional<std::uint64_t>(ts(*t)) : std::nullopt;
        };
        Vehicle v(report_at(1000.0, 0.0, stamp(c.first_ts), 10.0f), w.shape("S"), kNow);
        v.missing_since = kNow;
        const Vehicle before = v;
        gtfsrt::VehicleReport next = report_at(c.next_east_m, 0.0, stamp(c.next_ts), 3.0f);
        next.label = "next";
        const double now = kNow + 10.0;
        EXPECT_EQ(v.update(next, w.shape("S"), w.paths, now), !c.repeat);
        EXPECT_EQ(v.report, next);
        EXPECT_FALSE(v.missing_since);
        if (c.repeat) {
            EXPECT_EQ(v.pos, before.pos);
            EXPECT_EQ(v.along, before.along);
            EXPECT_EQ(v.report_time, before.report_time);
            EXPECT_EQ(v.speed, before.speed);
            EXPECT_EQ(v.blend_start, before.blend_start);
            EXPECT_EQ(v.from, before.from);
        } else {
            EXPECT_EQ(v.blend_start, now);
            EXPECT_EQ(v.report_time, c.next_ts ? std::min(now, *c.next_ts) : now);
        }
    }
}

TEST(MotionVehicle, FutureTimestampsAreTakenAsNow) {
    const Fixture w = straight_world();
    Vehicle v(report_at(1000.0, 0.0, ts(kNow + 500.0), 10.0f), w.shape("S"), kNow);
    EXPECT_EQ(v.report_time, kNow);
    EXPECT_NEAR(along_of(v.shown(kNow)), 1000.0, 1e-6);
    ASSERT_TRUE(v.update(report_at(1100.0, 0.0, ts(kNow + 900.0)), w.shape("S"), w.paths, kNow + 20.0));
    EXPECT_EQ(v.report_time, kNow + 20.0);
    EXPECT_NEAR(v.speed, 0.6 * 5.0 + 0.4 * 6.0, 1e-6);  // 100 m in 20 s
}

TEST(MotionVehicle, Bearings) {
    const Fixture w = straight_world();
    struct Case {
        std::string name;
        std::optional<float> reported;
        double east_m, north_m;  // movement of the free vehicle
        std::optional<float> want;
    };
    const std::vector<Case> cases = {
        {"reported wins", 12.0f, 100.0, 0.0, 12.0f},
        {"east", std::nullopt, 100.0, 0.0, 90.0f},
        {"north", std::nullopt, 0.0, 4.0, 0.0f},
        {"south-west", std::nullopt, -50.0, -50.0, 225.0f},
        {"too small keeps the old one", std::nullopt, 2.0, 2.0, 33.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gtfsrt::VehicleReport first = report_at(1000.0, 500.0);
        first.bearing = 33.0f;
        Vehicle v(first, std::nullopt, kNow);
        gtfsrt::VehicleReport next = report_at(1000.0 + c.east_m, 500.0 + c.north_m);
        next.bearing = c.reported;
        ASSERT_TRUE(v.update(next, std::nullopt, w.paths, kNow + 10.0));
        ASSERT_TRUE(v.bearing);
        EXPECT_NEAR(*v.bearing, *c.want, 1e-3f);
        // Free, the drawn heading is the bearing.
        EXPECT_EQ(v.position(w.paths, kNow + 11.0).heading_deg, v.bearing);
    }
    // Along a path the path gives the heading: S runs east.
    gtfsrt::VehicleReport r = report_at(1000.0, 0.0);
    r.bearing = 300.0f;
    Vehicle on(r, w.shape("S"), kNow);
    ASSERT_TRUE(on.position(w.paths, kNow).heading_deg);
    EXPECT_NEAR(*on.position(w.paths, kNow).heading_deg, 90.0f, 1e-3f);
}

TEST(MotionVehicle, MissingPathFallsBackOnTheReportedPoint) {
    Fixture w = straight_world();
    Vehicle v(report_at(1000.0, 20.0, ts(kNow), 10.0f), w.shape("S"), kNow);
    ASSERT_TRUE(v.attached());
    v.bearing = 45.0f;
    const Paths none;
    const Pose p = v.position(none, kNow + 10.0);
    EXPECT_EQ(p.point, v.pos);
    EXPECT_EQ(p.heading_deg, std::optional<float>(45.0f));
}

TEST(MotionVehicle, AttachGlidesAFreeVehicleOntoItsPath) {
    const Fixture w = straight_world();
    Vehicle v(report_at(1000.0, 40.0, ts(kNow), 10.0f), std::nullopt, kNow);
    ASSERT_FALSE(v.attached());
    const double now = kNow + 5.0;
    const geo::World before = v.position(w.paths, now).point;
    v.attach(w.shape("S"), w.paths, now);
    ASSERT_TRUE(v.attached());
    EXPECT_NEAR(v.along, 1000.0, 1e-6);
    EXPECT_EQ(v.speed, 6.0);  // untouched
    EXPECT_EQ(v.report_time, kNow);
    EXPECT_EQ(v.from, (Anchor{Free{before.x, before.y}}));
    EXPECT_EQ(v.blend_start, now);
    // From 40 m off the path to 30 m ahead on it (6 m/s for 5 s): 50 m, attached, so 2.5 s.
    EXPECT_NEAR(v.blend_duration, 50.0 / 20.0, 1e-4);
    EXPECT_EQ(v.position(w.paths, now).point, before);
    // Attaching again, or to nothing, changes nothing.
    const Vehicle after = v;
    v.attach(w.shape("S"), w.paths, now + 1.0);
    v.attach(std::nullopt, w.paths, now + 1.0);
    EXPECT_EQ(v.blend_start, after.blend_start);
    EXPECT_EQ(v.from, after.from);
    // Too far from the path: stays free.
    Vehicle far(report_at(1000.0, 61.0), std::nullopt, kNow);
    far.attach(w.shape("S"), w.paths, now);
    EXPECT_FALSE(far.attached());
    EXPECT_EQ(far.blend_start, kNoBlend);
}

TEST(MotionVehicle, DrawnAnchor) {
    const Fixture w = straight_world();
    // Along one path the drawn anchor stays on it, mid-blend or not.
    Vehicle on = on_straight(w, 1000.0, kNow, 0.0);
    ASSERT_TRUE(on.update(report_at(1100.0, 0.0, ts(kNow + 1.0)), w.shape("S"), w.paths, kNow + 1.0));
    EXPECT_NEAR(along_of(on.drawn(w.paths, kNow + 3.5).anchor), 1050.0, 1e-6);
    // Gliding from a free point onto the path, it is drawn between two places: a free point.
    Vehicle free(report_at(1000.0, 200.0, ts(kNow)), w.shape("S"), kNow);
    ASSERT_FALSE(free.attached());
    ASSERT_TRUE(free.update(report_at(1000.0, 0.0, ts(kNow + 1.0)), w.shape("S"), w.paths, kNow + 1.0));
    ASSERT_TRUE(free.attached());
    const Drawn mid = free.drawn(w.paths, kNow + 2.0);
    EXPECT_EQ(mid.anchor, (Anchor{Free{mid.point.x, mid.point.y}}));
    // Once that blend is over it is on the path again.
    EXPECT_NEAR(along_of(free.drawn(w.paths, kNow + 100.0).anchor), 1000.0, 1e-6);
}

TEST(MotionVehicle, Resolve) {
    Fixture w = straight_world();
    w.paths.emplace("dot", Path({{0.0, 0.0}}));  // never made by build_paths, but must not break
    const Path& s = w.paths.at("S");
    const geo::World fallback{0.25, 0.75};
    struct Case {
        std::string name;
        Anchor anchor;
        geo::World want;
        std::optional<float> heading;
    };
    const std::vector<Case> cases = {
        {"free point", Free{0.1, 0.2}, {0.1, 0.2}, std::nullopt},
        {"unknown path", Along{"nowhere", 100.0}, fallback, std::nullopt},
        {"path without a segment", Along{"dot", 0.0}, fallback, std::nullopt},
        {"before the start", Along{"S", -5.0}, s.points.front(), 90.0f},
        {"past the end", Along{"S", 1e9}, s.points.back(), 90.0f},
        {"on a vertex", Along{"S", s.cumulative[3]}, s.points[3], 90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pose got = Vehicle::resolve(c.anchor, w.paths, fallback);
        EXPECT_NEAR(got.point.x, c.want.x, 1e-15);
        EXPECT_NEAR(got.point.y, c.want.y, 1e-15);
        ASSERT_EQ(got.heading_deg.has_value(), c.heading.has_value());
        if (c.heading) {
            EXPECT_NEAR(*got.heading_deg, *c.heading, 1e-3f);
        }
    }
}

TEST(MotionVehicle, ChangingPathsBlendsInAStraightLine) {
    Fixture w = straight_world();
    // T runs beside S, 40 m north of it: a new trip of the same vehicle.
    std::vector<geo::LatLon> t;
    for (int i = 0; i <= 200; ++i) {
        t.push_back({40.0 / kDegM, i * 100.0 / kDegM});
    }
    w.paths.emplace("T", Path(std::move(t)));
    Vehicle v = on_straight(w, 1000.0, kNow, 0.0);
    const double now = kNow + 1.0;
    const geo::World start = v.position(w.paths, now).point;
    ASSERT_TRUE(v.update(report_at(1100.0, 41.0, ts(now)), w.shape("T"), w.paths, now));
    ASSERT_EQ(v.shape_id, "T");
    EXPECT_NEAR(v.along, 1100.0, 1e-3);
    ASSERT_TRUE(std::holds_alternative<Along>(v.from));
    EXPECT_EQ(std::get<Along>(v.from).shape_id, "S");
    // Straight-line correction from (1000, 0) to (1100, 40): attached, so distance / 20.
    EXPECT_NEAR(v.blend_duration, std::hypot(100.0, 40.0) / 20.0, 1e-4);
    const geo::World end = geo::project_lat_lon(40.0 / kDegM, 1100.0 / kDegM);
    const geo::World mid = v.position(w.paths, now + v.blend_duration / 2).point;
    EXPECT_NEAR(mid.x, (start.x + end.x) / 2, 1e-12);
    EXPECT_NEAR(mid.y, (start.y + end.y) / 2, 1e-12);
    // Drawn between two paths, the blend origin is a free point.
    EXPECT_TRUE(std::holds_alternative<Free>(v.drawn(w.paths, now + 0.5).anchor));
    // Once there, the vehicle is drawn on T: going back to S, the next blend starts on T, where it was.
    const double later = now + v.blend_duration + 1.0;
    ASSERT_TRUE(v.update(report_at(1150.0, 0.0, ts(later)), w.shape("S"), w.paths, later));
    ASSERT_EQ(v.shape_id, "S");
    ASSERT_TRUE(std::holds_alternative<Along>(v.from));
    EXPECT_EQ(std::get<Along>(v.from).shape_id, "T");
    EXPECT_NEAR(std::get<Along>(v.from).along, 1100.0, 1e-3);
}

TEST(MotionVehicle, Describe) {
    const Fixture w = straight_world();
    Vehicle fresh(report_at(1000.0, 500.0), std::nullopt, kNow);
    const std::string d = fresh.describe(kNow);
    const std::string head = "from free \u2192 free, blend ";
    const std::string tail = ".0/1.0 s, speed 0.0, report age 0 s, along none";
    ASSERT_GT(d.size(), head.size() + tail.size());
    EXPECT_EQ(d.substr(0, head.size()), head);
    EXPECT_EQ(d.substr(d.size() - tail.size()), tail);
    const std::string elapsed = d.substr(head.size(), d.size() - head.size() - tail.size());
    EXPECT_GT(elapsed.size(), 300u);  // about 1.8e308 written out
    EXPECT_EQ(elapsed.find_first_not_of("0123456789"), std::string::npos);

    // Reported 12.1 s ago at 2.5 m/s: the target is 30.25 m ahead of `along`.
    struct Case {
        double along;
        std::string want;
    };
    const Case cases[] = {
        {1234.4,
         "from along S@1000 \u2192 along S@1265, blend 0.3/5.0 s, speed 2.5, report age 12 s, along "
         "some(1234.0)"},
        {1234.5,
         "from along S@1000 \u2192 along S@1265, blend 0.3/5.0 s, speed 2.5, report age 12 s, along "
         "some(1235.0)"},
        {0.2,
         "from along S@1000 \u2192 along S@30, blend 0.3/5.0 s, speed 2.5, report age 12 s, along some(0.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.along);
        Vehicle v = on_straight(w, 1000.0, kNow - 12.0, 2.5);
        v.report_time = kNow - 12.1;
        v.along = c.along;
        v.from = Along{"S", 999.6};
        v.blend_start = kNow - 0.26;
        v.blend_duration = 5.0;
        EXPECT_EQ(v.describe(kNow), c.want);
    }
}

}  // namespace
}  // namespace korvane::motion

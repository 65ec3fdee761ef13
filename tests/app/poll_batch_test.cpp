// Polls prepared on their worker: applied, they give the vehicle table that applying the reports directly
// gives, whether the tables and vehicles they were prepared against still hold or have been replaced.
#include "app/poll_batch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"

namespace korvane::app {
namespace {

constexpr double kDegM = geo::kEarthCircumferenceM / 360.0;  // metres per degree at the equator
constexpr double kT0 = 1'700'000'000.0;

// A path `length_m` long running east from `east_m` east of (0, 0), `north_m` north of the equator, with a
// vertex every 50 m; reversed, it runs west.
motion::Path line(double east_m, double north_m, double length_m, bool reversed = false) {
    std::vector<geo::LatLon> ll;
    for (double d = 0.0; d <= length_m; d += 50.0) {
        ll.push_back({north_m / kDegM, (east_m + d) / kDegM});
    }
    if (reversed) {
        std::reverse(ll.begin(), ll.end());
    }
    return motion::Path(std::move(ll));
}

std::shared_ptr<const motion::Paths> first_paths() {
    motion::Paths p;
    p.emplace("S1", line(0.0, 0.0, 8000.0));
    p.emplace("S2", line(0.0, 500.0, 8000.0));
    p.emplace("S3", line(0.0, 1000.0, 8000.0));
    return std::make_shared<const motion::Paths>(std::move(p));
}

// The same ids on other lines: S1 moved 30 m north, S2 gone, S3 running the other way.
std::shared_ptr<const motion::Paths> other_paths() {
    motion::Paths p;
    p.emplace("S1", line(0.0, 30.0, 8000.0));
    p.emplace("S3", line(0.0, 1000.0, 8000.0, true));
    return std::make_shared<const motion::Paths>(std::move(p));
}

std::shared_ptr<const gtfs::StaticData> trips(const char* t1_shape) {
    gtfs::StaticData d;
    d.add_trip("T1", "R1", "Est", t1_shape);
    d.add_trip("T2", "R2", "Est", "S2");
    d.add_trip("T3", "R3", "Est", "S3");
    return std::make_shared<const gtfs::StaticData>(std::move(d));
}

gtfsrt::VehicleReport at(int vehicle, const char* trip, double east_m, double north_m, double t) {
    gtfsrt::VehicleReport r;
    r.key = "0:v:" + std::to_string(vehicle);
    r.trip_id = trip;
    r.route_id = std::string("R") + trip[1];
    r.lat = north_m / kDegM;
    r.lon = east_m / kDegM;
    r.timestamp = static_cast<std::uint64_t>(t);
    return r;
}

// Vehicles on each line, two of them off their line, at time t and `ahead_m` further east.
std::vector<gtfsrt::VehicleReport> poll(double t, double ahead_m) {
    std::vector<gtfsrt::VehicleReport> out;
    int v = 0;
    for (const char* trip : {"T1", "T2", "T3"}) {
        const double north = trip[1] == '1' ? 0.0 : trip[1] == '2' ? 500.0 : 1000.0;
        for (double east : {300.0, 2100.0, 4700.0}) {
            out.push_back(at(v++, trip, east + ahead_m, north + 8.0, t));
        }
    }
    out.push_back(at(v++, "T1", 1000.0 + ahead_m, 250.0, t));  // between two lines, on none
    out.push_back(at(v++, "T9", 1500.0 + ahead_m, 500.0, t));  // a trip the timetable lacks
    out[1].label = "Łódź Ω";                                   // letters the fonts must be given
    out[4].vehicle_id = "Ж-12";
    return out;
}

std::unique_ptr<App> make_app() {
    catalog::Network n;
    n.id = "n";
    n.title = "Réseau N";
    n.vehicle_feeds = {"http://127.0.0.1:1/n.pb"};
    Startup s;
    s.cached = std::vector<catalog::Network>{n};
    s.jobs.poll = [](Sender<Msg>, std::string, std::vector<std::string>, PollBasis, std::uint64_t, Repaint) {
    };
    auto a = std::make_unique<App>(std::move(s));
    a->handle(msg::Static{a->generation, trips("S1")}, MonoClock::now(), kT0);
    a->handle(msg::Paths{a->generation, first_paths()}, MonoClock::now(), kT0);
    a->apply_vehicles(poll(kT0, 0.0), kT0 + 1.0);
    return a;
}

// Every vehicle in the same state and drawn at the same points, now and later.
void expect_same_tables(const App& got, const App& want, double now) {
    ASSERT_EQ(got.vehicles.size(), want.vehicles.size());
    for (const auto& [key, w] : want.vehicles) {
        SCOPED_TRACE(key);
        auto it = got.vehicles.find(key);
        ASSERT_NE(it, got.vehicles.end());
        const motion::Vehicle& g = it->second;
        EXPECT_EQ(g.shape_id, w.shape_id);
        EXPECT_EQ(g.along, w.along);
        EXPECT_EQ(g.pos, w.pos);
        EXPECT_EQ(g.from, w.from);
        EXPECT_EQ(g.bearing, w.bearing);
        EXPECT_EQ(g.speed, w.speed);
        EXPECT_EQ(g.blend_start, w.blend_start);
        EXPECT_EQ(g.blend_duration, w.blend_duration);
        EXPECT_EQ(g.report, w.report);
        for (double dt : {0.0, 1.5, 6.0, 30.0}) {
            const motion::Pose gp = g.position(*got.paths, now + dt);
            const motion::Pose wp = w.position(*want.paths, now + dt);
            EXPECT_EQ(gp.point, wp.point);
            EXPECT_EQ(gp.heading_deg, wp.heading_deg);
        }
    }
}

// What happens between the poll's start (its basis) and its arrival, and how many of its reports the
// user-interface thread must place itself.
struct Case {
    const char* name;
    bool replace_paths;
    bool replace_trips;
    bool repeat_a_vehicle;  // the poll reports one vehicle twice: the second sees it moved already
    std::size_t placed_here;
};
constexpr std::size_t kAll = 11;  // every report of poll(), nothing prepared holds
const Case kCases[] = {
    {"nothing", false, false, false, 0},
    {"paths replaced", true, false, false, kAll},
    {"timetable replaced", false, true, false, kAll},
    {"both replaced", true, true, false, kAll},
    {"a vehicle reported twice", false, false, true, 1},
};

TEST(AppPollBatch, AppliedAsDirectlyWhateverChangedSinceItsStart) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto prepared_app = make_app();
        auto direct_app = make_app();
        const double t = kT0 + 10.0;
        std::vector<gtfsrt::VehicleReport> reports = poll(t, 60.0);
        if (c.repeat_a_vehicle) {
            gtfsrt::VehicleReport again = reports[1];
            again.lon += 40.0 / kDegM;
            reports.push_back(again);
        }
        const PreparedPoll prepared = prepare_poll(prepared_app->poll_basis(), reports);
        for (App* a : {prepared_app.get(), direct_app.get()}) {
            if (c.replace_paths) {
                a->handle(msg::Paths{a->generation, other_paths()}, MonoClock::now(), t);
            }
            if (c.replace_trips) {
                a->handle(msg::Static{a->generation, trips("S3")}, MonoClock::now(), t);
            }
        }
        EXPECT_EQ(prepared_app->apply_vehicles(reports, t + 1.0, &prepared), c.placed_here);
        direct_app->apply_vehicles(reports, t + 1.0);
        expect_same_tables(*prepared_app, *direct_app, t + 1.0);
    }
}

// Through the message, as the poll's worker sends it; a prepared poll the table has moved on from (an
// older basis) is still applied as the direct one.
TEST(AppPollBatch, MessageOfThePollAppliesItsPreparation) {
    auto prepared_app = make_app();
    auto direct_app = make_app();
    double t = kT0;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        t += 10.0;
        std::vector<gtfsrt::VehicleReport> reports = poll(t, 60.0 * round);
        PreparedPoll prepared = prepare_poll(prepared_app->poll_basis(), reports);
        if (round == 3) {
            (void)prepared_app->poll_basis();  // a later basis: the vehicles are found by key again
        }
        prepared_app->handle(
            msg::Vehicles{prepared_app->generation, reports, std::nullopt, std::move(prepared)},
            MonoClock::now(), t + 1.0);
        direct_app->handle(msg::Vehicles{direct_app->generation, reports}, MonoClock::now(), t + 1.0);
        expect_same_tables(*prepared_app, *direct_app, t + 1.0);
        EXPECT_EQ(prepared_app->data_glyphs.points(), direct_app->data_glyphs.points());
        EXPECT_EQ(prepared_app->data_glyphs.points().size(), 4u);  // Ł, ź, Ω and Ж; ó needs nothing extra
    }
}

// The worker's part alone: the path and window it gives each report.
TEST(AppPollBatch, PreparesPathWindowAndBasisIndex) {
    auto a = make_app();
    const std::vector<gtfsrt::VehicleReport> reports = {
        at(0, "T1", 400.0, 8.0, kT0 + 10.0), at(3, "T1", 2200.0, 0.0, kT0 + 10.0),
        at(99, "T2", 100.0, 500.0, kT0 + 10.0), at(10, "T9", 1500.0, 500.0, kT0 + 10.0)};
    const PollBasis basis = a->poll_basis();
    const PreparedPoll p = prepare_poll(basis, reports);
    ASSERT_EQ(p.reports.size(), reports.size());
    EXPECT_EQ(p.basis_token, basis.token);
    EXPECT_EQ(p.paths, a->paths);
    // On its own line: searched around where it was.
    ASSERT_NE(p.reports[0].shape, nullptr);
    EXPECT_EQ(p.reports[0].shape->first, "S1");
    EXPECT_EQ(p.reports[0].window_m, a->vehicles.at("0:v:0").along);
    ASSERT_TRUE(p.reports[0].placed.along_m);
    EXPECT_NEAR(*p.reports[0].placed.along_m, 400.0, 1.0);  // metres
    ASSERT_NE(p.reports[0].basis_index, kNotInBasis);
    EXPECT_EQ(basis.vehicles[p.reports[0].basis_index].key, "0:v:0");
    // Vehicle 3 ran on S2: onto S1 it is searched whole.
    EXPECT_FALSE(p.reports[1].window_m);
    EXPECT_TRUE(p.reports[1].placed.along_m);
    // A new vehicle: whole path, no basis.
    EXPECT_EQ(p.reports[2].basis_index, kNotInBasis);
    EXPECT_FALSE(p.reports[2].window_m);
    // A trip without a path: no path, no placement on one.
    EXPECT_EQ(p.reports[3].shape, nullptr);
    EXPECT_FALSE(p.reports[3].placed.along_m);
}

}  // namespace
}  // namespace korvane::app

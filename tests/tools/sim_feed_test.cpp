// Feeds of the simulator read back through the live poller: placement, motion and service hours.
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/listing.hpp"
#include "gtfsrt/fetch.hpp"
#include "gtfsrt/record.hpp"
#include "gtfsrt/trip_updates.hpp"
#include "net/http.hpp"
#include "sim/archive_tables.hpp"
#include "sim/server.hpp"
#include "support/temp_dir.hpp"
#include "tools/sim_support.hpp"

namespace korvane::sim {
namespace {

// 2024-03-12 08:30:00 in Paris, a Tuesday of the T2C calendar.
constexpr double kTuesdayMorning = 1710228600.0;
// Largest distance in metres allowed between a reported position and the path of its trip.
constexpr double kSnapRadiusM = 60.0;

// Loads the demo archive on the first call and keeps it for the rest of the process, since several
// tests need it. If loading fails, the failure is recorded in the test that happened to call
// first, and later callers get the empty network without a second message.
const SimNetwork& t2c() {
    static const SimNetwork n = [] {
        auto loaded = load_network(std::filesystem::path(KVN_DEMO_DIR) / "t2c-clermont-ferrand.zip");
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? *loaded : SimNetwork{};
    }();
    return n;
}

// A distance to a path and the length of path before that point. The infinite start lets the first
// segment win whatever its distance, and it remains if the path has fewer than two points.
struct Nearest {
    double distance_m = std::numeric_limits<double>::infinity();
    double along_m = 0.0;
};

// The point of path nearest to p, on a local plane in metres.
Nearest nearest_on(geo::LatLon p, const std::vector<geo::LatLon>& path) {
    // Metres in one degree of latitude. A degree of longitude shrinks with the cosine of the
    // latitude, to about 78,600 m at 45 degrees.
    const double ky = 111195.0;
    const double kx = ky * std::cos(p.lat * geo::kDegToRad);
    Nearest best;
    double along = 0.0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // Both ends are taken relative to p, which puts p at the origin: the distance to a point
        // is then simply the length of its vector.
        double ax = (path[i].lon - p.lon) * kx, ay = (path[i].lat - p.lat) * ky;
        double bx = (path[i + 1].lon - p.lon) * kx, by = (path[i + 1].lat - p.lat) * ky;
        double dx = bx - ax, dy = by - ay;
        double len2 = dx * dx + dy * dy;
        // The share of the segment at which the perpendicular from p lands, clamped so that it
        // stays between the ends. With a = (-3, 4) and b = (7, 4), len2 is 100, f is 30 / 100 =
        // 0.3 and the distance is 4, reached 3 m along. A repeated point has no length and takes f
        // = 0, which avoids dividing by zero.
        double f = len2 > 0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0.0;
        double d = std::hypot(ax + f * dx, ay + f * dy);
        // On a tie the earlier segment is kept, which matters where a path runs back over itself.
        if (d < best.distance_m) {
            best.distance_m = d;
            best.along_m = along + f * std::sqrt(len2);
        }
        // This has to follow the comparison, because along_m counts the length before the current
        // segment.
        along += std::sqrt(len2);
    }
    return best;
}

// One poll of one feed over HTTP, through the same fetch_all the live code uses. A failed poll is
// recorded without ending the test and gives an empty list, which is why callers check the size
// before going on. Each call is a request the server sees, and this counts where faults depend on
// the number of the poll.
std::vector<gtfsrt::VehicleReport> poll(test::RunningSim& sim, const std::string& id) {
    std::vector<std::string> feeds = {sim.url("/rt/" + id + ".pb")};
    auto reports = gtfsrt::fetch_all(feeds);
    EXPECT_TRUE(reports) << (reports ? "" : reports.error());
    return reports ? *reports : std::vector<gtfsrt::VehicleReport>{};
}

// Options for a server with the demo network alone. The start is a local date as yyyymmdd with the
// seconds since midnight, and the clock decides how far the simulated time has moved on from it.
ServerOptions t2c_at(const test::ManualClock& clock, schedule::LocalTime start) {
    ServerOptions o;
    o.networks = {t2c()};
    o.clock = clock.fn();
    o.start = start;
    return o;
}

TEST(SimFeed, VehiclesLieOnTheirTripShapes) {
    test::ManualClock clock;
    test::RunningSim sim(t2c_at(clock, {20240312, 8 * 3600 + 30 * 60}));
    auto reports = poll(sim, t2c().id);
    ASSERT_GT(reports.size(), 100u);  // a weekday morning of 55 lines
    std::set<std::string> ids;
    for (const auto& r : reports) {
        SCOPED_TRACE(r.trip_id);
        auto path = t2c().timetable->trip_path(r.trip_id);
        // nearest_on needs at least one segment; with fewer points the distance would stay
        // infinite.
        ASSERT_GE(path.size(), 2u);
        EXPECT_LE(nearest_on({r.lat, r.lon}, path).distance_m, kSnapRadiusM);
        EXPECT_FALSE(r.route_id.empty());
        EXPECT_FALSE(r.stop_id.empty());
        EXPECT_FALSE(r.label.empty());
        EXPECT_EQ(r.key, "0:v:" + r.vehicle_id);
        ASSERT_TRUE(r.timestamp);
        EXPECT_LT(*r.timestamp, static_cast<std::uint64_t>(kTuesdayMorning));  // a few seconds old
        EXPECT_GE(*r.timestamp, static_cast<std::uint64_t>(kTuesdayMorning) - 10);
        // These are optional fields, so their presence has to be settled before the lines below
        // dereference them.
        ASSERT_TRUE(r.bearing && r.speed && r.current_status && r.occupancy_status);
        EXPECT_GE(*r.bearing, 0.0f);
        // The range is half open: due north has to be given as 0, not as 360.
        EXPECT_LT(*r.bearing, 360.0f);
        // Speeds are in metres per second, so the bound is 144 km/h.
        EXPECT_LT(*r.speed, 40.0f);
        EXPECT_GE(*r.current_status, 0);
        // The three values of GTFS-realtime are 0 for arriving at the stop, 1 for standing at it
        // and 2 for on the way to it.
        EXPECT_LE(*r.current_status, 2);
        EXPECT_GE(*r.occupancy_status, 0);
        // In GTFS-realtime 0 to 3 run from empty to standing room only.
        EXPECT_LE(*r.occupancy_status, 3);
        ids.insert(r.vehicle_id);
    }
    EXPECT_EQ(ids.size(), reports.size());  // one vehicle per running trip
}

TEST(SimFeed, RunningVehiclesMoveForwardAlongTheirShapes) {
    test::ManualClock clock;
    test::RunningSim sim(t2c_at(clock, {20240312, 8 * 3600 + 30 * 60 + 20}));
    auto before = poll(sim, t2c().id);
    clock.now->store(kTuesdayMorning + 10.0);
    auto after = poll(sim, t2c().id);
    // The pointers lead into before, which must not be changed while the map is in use.
    std::map<std::string, const gtfsrt::VehicleReport*> earlier;
    for (const auto& r : before) {
        earlier[r.vehicle_id] = &r;
    }
    int moving = 0;
    int forward = 0;
    for (const auto& r : after) {
        auto it = earlier.find(r.vehicle_id);
        // Vehicles under way at a good pace in both polls: 10 s is well above the position noise.
        if (it == earlier.end() || *r.current_status != 2 || *it->second->current_status != 2 ||
            *r.speed < 4.0f || *it->second->speed < 4.0f) {
            continue;
        }
        // Both positions are measured along the path of the later report, so that the two lengths
        // can be compared.
        auto path = t2c().timetable->trip_path(r.trip_id);
        double a0 = nearest_on({it->second->lat, it->second->lon}, path).along_m;
        double a1 = nearest_on({r.lat, r.lon}, path).along_m;
        ++moving;
        forward += a1 > a0 ? 1 : 0;
    }
    // Without this floor an empty sample would pass, since 0 >= 0 holds. The share is taken in
    // integers: 31 moving vehicles need 31 * 95 / 100 = 29 forward.
    ASSERT_GT(moving, 30);
    // Shapes that fold back on themselves can make a few projections ambiguous.
    EXPECT_GE(forward, moving * 95 / 100) << forward << " of " << moving;
}

TEST(SimFeed, OnlyTripsInTheirServiceHoursAppear) {
    // T1 runs 08:00-08:20 and T2 08:10-08:40 every day of 2024, in Paris time.
    schedule::Tables t;
    t.timezone = "Europe/Paris";
    t.stops = {{"A", 45.0, 3.0}, {"C", 45.01, 3.0}};
    t.trips = {{"T1", "R1", "ALL", "", {}}, {"T2", "R1", "ALL", "", {}}};
    t.stop_times = {{"T1", "A", 1, 8 * 3600, 8 * 3600, {}},
                    {"T1", "C", 2, 8 * 3600 + 1200, 8 * 3600 + 1200, {}},
                    {"T2", "C", 1, 8 * 3600 + 600, 8 * 3600 + 600, {}},
                    {"T2", "A", 2, 8 * 3600 + 2400, 8 * 3600 + 2400, {}}};
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    SimNetwork n;
    n.id = "small";
    n.title = "Small";
    n.timetable = std::make_shared<const schedule::Timetable>(schedule::Timetable::build(t));
    struct Case {
        int minutes_after_eight;
        std::set<std::string> trips;
    };
    // The offsets fall a minute or more away from each start and end: before T1, T1 alone, both,
    // T2 alone after T1's end at 20, and one minute after T2's end at 40.
    const std::vector<Case> cases = {{-1, {}}, {5, {"T1"}}, {15, {"T1", "T2"}}, {30, {"T2"}}, {41, {}}};
    test::ManualClock clock;
    ServerOptions o;
    o.networks = {n};
    o.clock = clock.fn();
    // The server is told to start at 08:00, so offsets from kTuesdayMorning count from 08:00 in
    // this test and not from the 08:30 that the constant stands for.
    o.start = schedule::LocalTime{20240312, 8 * 3600};
    test::RunningSim sim(std::move(o));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes_after_eight);
        // The feed shows positions 3 s old; ask 3 s later so the position is at the minute.
        clock.now->store(kTuesdayMorning + c.minutes_after_eight * 60.0 + 3.0);
        std::set<std::string> got;
        for (const auto& r : poll(sim, "small")) {
            got.insert(r.trip_id);
        }
        EXPECT_EQ(got, c.trips);
    }
}

TEST(SimFaults, EffectsOnFetchAll) {
    struct Case {
        const char* name;
        Faults faults;
        const char* error_part;  // empty: the poll succeeds
    };
    Faults error;
    error.feed_error = 1.0;
    Faults corrupt;
    corrupt.feed_corrupt = 1.0;
    Faults drop;
    drop.drop_vehicles = 0.5;
    const Case cases[] = {
        {"error", error, "500"}, {"corrupt", corrupt, "flux illisible : "}, {"drop", drop, ""}};
    test::ManualClock clock;
    // The size of a poll without faults. Its server lives in a block of its own and is gone before
    // the faulty ones start.
    std::size_t full = 0;
    {
        test::RunningSim sim(t2c_at(clock, {20240312, 8 * 3600 + 30 * 60}));
        full = poll(sim, t2c().id).size();
    }
    ASSERT_GT(full, 100u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o = t2c_at(clock, {20240312, 8 * 3600 + 30 * 60});
        o.faults = c.faults;
        test::RunningSim sim(std::move(o));
        std::vector<std::string> feeds = {sim.url("/rt/" + t2c().id + ".pb")};
        auto reports = gtfsrt::fetch_all(feeds);
        if (*c.error_part != '\0') {
            ASSERT_FALSE(reports);
            EXPECT_NE(reports.error().find(c.error_part), std::string::npos) << reports.error();
        } else {
            ASSERT_TRUE(reports) << reports.error();
            // Half the vehicles should be left out. The bounds of a quarter and three quarters
            // leave room for how the share happens to fall.
            EXPECT_GT(reports->size(), full / 4);
            EXPECT_LT(reports->size(), full * 3 / 4);
        }
    }
}

TEST(SimFaults, TeleportLeapsAShareOfVehiclesOnEverySecondPoll) {
    test::ManualClock clock;
    ServerOptions o = t2c_at(clock, {20240312, 8 * 3600 + 30 * 60});
    o.faults.teleport = 0.5;
    // The clock stands still during the three polls, so what changes between them comes from the
    // number of the poll and not from vehicles driving on.
    test::RunningSim sim(std::move(o));
    std::vector<gtfsrt::VehicleReport> first = poll(sim, t2c().id);
    std::vector<gtfsrt::VehicleReport> second = poll(sim, t2c().id);
    std::vector<gtfsrt::VehicleReport> third = poll(sim, t2c().id);
    ASSERT_GT(first.size(), 100u);
    // Equal sizes show that a leap moves a vehicle and does not remove it.
    ASSERT_EQ(second.size(), first.size());
    ASSERT_EQ(third.size(), first.size());
    std::map<std::string, geo::LatLon> at;
    for (const auto& r : first) {
        at[r.key] = {r.lat, r.lon};
    }
    std::size_t leapt = 0;
    for (const auto& r : second) {
        // Checked first because operator[] on the map would add an unknown key at 0, 0 and yield a
        // meaningless distance.
        ASSERT_TRUE(at.count(r.key)) << r.key;
        // A leap goes about 5 km north, so the difference in latitude is enough to detect it.
        double north_m = (r.lat - at[r.key].lat) * 111195.0;
        if (north_m > 4900.0) {
            EXPECT_LT(north_m, 5100.0) << r.key;
            ++leapt;
        } else {
            EXPECT_LT(std::abs(north_m), 20.0) << r.key;  // the simulator's noise only
        }
    }
    EXPECT_GT(leapt, first.size() / 4);
    EXPECT_LT(leapt, first.size() * 3 / 4);
    // The third poll puts them back.
    for (const auto& r : third) {
        EXPECT_LT(std::abs(r.lat - at[r.key].lat) * 111195.0, 20.0) << r.key;
    }
}

TEST(SimReplay, RecordedPollsReplayAsTheSameReports) {
    test::TempDir dir;
    test::ManualClock clock;
    std::vector<std::vector<gtfsrt::VehicleReport>> live;
    std::vector<std::string> bodies;
    {
        test::RunningSim sim(t2c_at(clock, {20240312, 8 * 3600 + 30 * 60}));
        std::vector<std::string> feeds = {sim.url("/rt/" + t2c().id + ".pb")};
        for (int i = 0; i < 3; ++i) {
            double now = clock.now->load();
            // The callback gets the raw body with the index of its feed. The body is copied, since
            // the string_view need not outlive the call. ASSERT_TRUE inside the lambda returns
            // from the lambda alone, which is why it must return nothing.
            auto reports = gtfsrt::fetch_all(feeds, [&](std::size_t feed, std::string_view body) {
                bodies.emplace_back(body);
                ASSERT_TRUE(gtfsrt::record_body(dir.path(), t2c().id, feed, now, body));
            });
            ASSERT_TRUE(reports) << reports.error();
            live.push_back(*reports);
            // The time is part of the file name, so without this step the next recording would
            // take the same name.
            clock.now->store(now + 10.0);
        }
    }
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0], bodies[1]);  // the vehicles moved between polls
    // No networks are given: what the replay serves has to come from the recorded files alone.
    ServerOptions o;
    o.replay_dir = dir.path();
    test::RunningSim replay(std::move(o));
    std::vector<std::string> feeds = {replay.url("/rt/" + t2c().id + ".pb")};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A failed request turns into an empty string and so shows up as a difference from the
        // recorded body.
        EXPECT_EQ(net::get_live(feeds[0]).value_or(""), bodies[i]);
    }
    // A second replay from the start gives the live reports again.
    test::RunningSim again([&] {
        ServerOptions r;
        r.replay_dir = dir.path();
        return r;
    }());
    std::vector<std::string> again_feeds = {again.url("/rt/" + t2c().id + ".pb")};
    for (std::size_t i = 0; i < 3; ++i) {
        auto reports = gtfsrt::fetch_all(again_feeds);
        ASSERT_TRUE(reports) << reports.error();
        EXPECT_EQ(*reports, live[i]);
    }
}

}  // namespace
}  // namespace korvane::sim

namespace korvane::sim {
namespace {

TEST(SimFeed, TimetableOnlyNetworkServesTripUpdatesWithChosenDelays) {
    test::ManualClock clock;
    ServerOptions o = t2c_at(clock, {20240312, 8 * 3600 + 1800});
    o.networks[0].vehicle_positions = false;
    o.delays.share = 0.5;
    o.delays.max_delay_secs = 240;
    test::RunningSim sim(std::move(o));
    // No vehicle positions, and the listing offers the trip-update feed instead.
    EXPECT_FALSE(net::get_live(sim.url("/rt/t2c-clermont-ferrand.pb")));
    auto body = net::get_live(sim.url("/rt/t2c-clermont-ferrand/trip-updates.pb"));
    ASSERT_TRUE(body) << body.error();
    auto feed = gtfsrt::decode_trip_updates(*body);
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_GT(feed->updates.size(), 50u);
    std::size_t delayed = 0;
    for (const gtfsrt::TripUpdate& u : feed->updates) {
        ASSERT_TRUE(u.trip_id && u.start_time && u.start_date);
        EXPECT_EQ(*u.start_date, "20240312");
        ASSERT_EQ(u.stop_time_update.size(), 1u);
        // An absent delay counts as on time. The checks below allow whole minutes from one early
        // to four late, the 240 s set above.
        std::int32_t d = u.stop_time_update[0].departure->delay.value_or(0);
        EXPECT_GE(d, -60);
        EXPECT_LE(d, 240);
        EXPECT_EQ(d % 60, 0);
        delayed += d != 0 ? 1 : 0;
    }
    // About half the trips, less those whose chosen delay rounds to 0.
    EXPECT_GT(delayed, feed->updates.size() / 4);
    EXPECT_LT(delayed, feed->updates.size() * 3 / 4);
    auto listing = net::get_bytes(sim.url("/api/datasets"), 1 << 20);
    ASSERT_TRUE(listing);
    auto parsed = catalog::parse_listing(*listing);
    ASSERT_TRUE(parsed);
    // Without vehicle positions the network has to move from the live list to the timetable list.
    EXPECT_TRUE(parsed->live.empty());
    ASSERT_EQ(parsed->timetables.size(), 1u);
    EXPECT_EQ(parsed->timetables[0].trip_update_feeds,
              std::vector<std::string>{sim.url("/rt/t2c-clermont-ferrand/trip-updates.pb")});
}

}  // namespace
}  // namespace korvane::sim

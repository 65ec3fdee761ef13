// The schedule model: service days, placement along paths, frequencies and time arithmetic.
#include "schedule/timetable.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/clock.hpp"
#include "schedule/tables.hpp"

namespace korvane::schedule {
namespace {

constexpr double kMPerDegLat = 111195.0;  // along a meridian, for the fixtures' north-south lines

int hms(int h, int m, int s) {
    return h * 3600 + m * 60 + s;
}
double hms_d(int h, int m, int s) {
    return hms(h, m, s);
}

// A line due north from 45.0, 3.0, 0.01 degrees long (about 1112 m), with stops at both ends and
// in the middle; services on weekdays of 2024 with two exceptions.
Tables fixture() {
    Tables t;
    t.timezone = "Europe/Paris";
    t.stops = {{"A", 45.0, 3.0}, {"B", 45.005, 3.0}, {"C", 45.01, 3.0}, {"D", 45.0, 3.01}};
    for (int i = 0; i <= 10; ++i) {
        t.shape_points.push_back({"north", 45.0 + i * 0.001, 3.0, i, std::nullopt});
    }
    // Out and back: the stop at the start is met again at the end.
    for (int i = 0; i <= 10; ++i) {
        t.shape_points.push_back({"loop", 45.0 + i * 0.001, 3.0, i, std::nullopt});
        t.shape_points.push_back({"loop", 45.01 - i * 0.001, 3.0001, 20 + i, std::nullopt});
    }
    // Distances in kilometres that put B at a quarter of the line, not where its coordinates are.
    for (int i = 0; i <= 10; ++i) {
        t.shape_points.push_back({"measured", 45.0 + i * 0.001, 3.0, i, i * 0.1});
    }
    t.calendar = {{"WK", {true, true, true, true, true, false, false}, 20240101, 20241231}};
    t.calendar_dates = {{"WK", 20240313, 2}, {"WK", 20240316, 1}};
    auto trip = [&](std::string id, std::string shape, std::vector<StopTimeRow> times) {
        t.trips.push_back({id, "R1", "WK", shape, 0});
        for (StopTimeRow& st : times) {
            st.trip_id = id;
            t.stop_times.push_back(st);
        }
    };
    trip("T1", "north",
         {{"", "A", 1, hms(8, 0, 0), hms(8, 0, 0), {}},
          {"", "B", 2, hms(8, 5, 0), hms(8, 6, 0), {}},
          {"", "C", 3, hms(8, 11, 0), hms(8, 11, 0), {}}});
    trip("NIGHT", "north",
         {{"", "A", 1, hms(24, 50, 0), hms(24, 50, 0), {}}, {"", "C", 2, hms(25, 10, 0), {}, {}}});
    trip("FREQ", "north",
         {{"", "A", 1, hms(10, 0, 0), hms(10, 0, 0), {}}, {"", "C", 2, hms(10, 10, 0), hms(10, 10, 0), {}}});
    trip("LOOP", "loop",
         {{"", "A", 1, hms(9, 0, 0), hms(9, 0, 0), {}},
          {"", "C", 2, hms(9, 10, 0), hms(9, 10, 0), {}},
          {"", "A", 3, hms(9, 20, 0), hms(9, 20, 0), {}}});
    trip("MEASURED", "measured",
         {{"", "A", 1, hms(11, 0, 0), hms(11, 0, 0), 0.0},
          {"", "B", 2, hms(11, 5, 0), hms(11, 5, 0), 0.25},
          {"", "C", 3, hms(11, 10, 0), hms(11, 10, 0), 1.0}});
    trip("NOSHAPE", "",
         {{"", "A", 1, hms(12, 0, 0), hms(12, 0, 0), {}},
          {"", "B", 2, {}, {}, {}},
          {"", "C", 3, hms(12, 10, 0), hms(12, 10, 0), {}}});
    // Stop sequences out of order in the file are put in order.
    trip(
        "SHUFFLED", "north",
        {{"", "C", 30, hms(13, 10, 0), hms(13, 10, 0), {}}, {"", "A", 10, hms(13, 0, 0), hms(13, 0, 0), {}}});
    // Rounded to the minute: B is passed "at 14:00" like A, though it lies halfway to C.
    trip("ROUNDED", "north",
         {{"", "A", 1, hms(14, 0, 0), hms(14, 0, 0), {}},
          {"", "B", 2, hms(14, 0, 0), hms(14, 0, 0), {}},
          {"", "C", 3, hms(14, 2, 0), hms(14, 2, 0), {}}});
    t.frequencies = {{"FREQ", hms(7, 0, 0), hms(8, 0, 0), 900}, {"UNKNOWN", 0, 100, 10}};
    return t;
}

const Timetable& model() {
    static const Timetable tt = Timetable::build(fixture());
    return tt;
}

std::vector<Placement> of_trip(const std::vector<Placement>& all, const std::string& trip) {
    std::vector<Placement> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Placement& v) { return v.trip_id == trip; });
    return out;
}

TEST(ScheduleTimetable, PlacesTripBetweenAndAtStops) {
    struct Case {
        int secs;
        bool running;
        double along_m;  // +-1 m
        StopStatus status;
        const char* stop;
    };
    const double ab = 0.005 * kMPerDegLat;
    const Case cases[] = {
        {hms(7, 59, 59), false, 0, StopStatus::StoppedAt, ""},
        {hms(8, 0, 0), true, 0, StopStatus::StoppedAt, "A"},
        {hms(8, 2, 30), true, ab / 2, StopStatus::InTransitTo, "B"},
        {hms(8, 5, 30), true, ab, StopStatus::StoppedAt, "B"},
        {hms(8, 10, 50), true, ab + ab * 290 / 300, StopStatus::IncomingAt, "C"},
        {hms(8, 11, 0), true, 2 * ab, StopStatus::StoppedAt, "C"},
        {hms(8, 11, 1), false, 0, StopStatus::StoppedAt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secs);
        auto found = of_trip(model().vehicles_at(20240312, c.secs), "T1");
        ASSERT_EQ(found.size(), c.running ? 1u : 0u);
        if (!c.running) {
            continue;
        }
        const Placement& v = found.front();
        EXPECT_NEAR(v.along_m, c.along_m, 1.0);
        EXPECT_NEAR(v.pos.lat, 45.0 + c.along_m / kMPerDegLat, 1e-5);  // about 1 m
        EXPECT_NEAR(v.pos.lon, 3.0, 1e-9);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.stop_id, c.stop);
        EXPECT_EQ(v.route_id, "R1");
        EXPECT_EQ(v.start_date, "20240312");
        EXPECT_NEAR(v.bearing_deg, 0.0, 0.01);  // due north
    }
}

// copies of the fixture's trips under new ids ("#k" after each), the rows of every other copy given in
// reverse order; with trips_reversed, trips.txt lists the copies last first.
Tables copies_of(const Tables& one, int copies, bool trips_reversed = false) {
    Tables many;
    many.timezone = one.timezone;
    many.stops = one.stops;
    many.shape_points = one.shape_points;
    many.calendar = one.calendar;
    many.calendar_dates = one.calendar_dates;
    for (int k = 0; k < copies; ++k) {
        const std::string suffix = "#" + std::to_string(k);
        for (TripRow trip : one.trips) {
            trip.id += suffix;
            many.trips.push_back(trip);
        }
        for (std::size_t j = 0; j < one.stop_times.size(); ++j) {
            const std::size_t i = k % 2 == 0 ? j : one.stop_times.size() - 1 - j;
            const StopTimes::Row& r = one.stop_times[i];
            auto time = [](int secs) { return secs == StopTimes::kNoTime ? std::optional<int>() : secs; };
            many.stop_times.push_back({one.stop_times.trip_ids()[r.trip] + suffix,
                                       one.stop_times.stop_ids()[r.stop], r.sequence, time(r.arrival),
                                       time(r.departure),
                                       r.has_dist() ? std::optional<double>(r.dist) : std::nullopt});
        }
        for (FrequencyRow f : one.frequencies) {
            f.trip_id += suffix;
            many.frequencies.push_back(f);
        }
    }
    if (trips_reversed) {
        std::reverse(many.trips.begin(), many.trips.end());
    }
    return many;
}

// A network of thousands of trips is built on several threads; each copy of a fixture trip, its rows
// given in either order, is placed exactly as the trip alone is.
TEST(ScheduleTimetable, ManyTripsArePlacedAsEachAlone) {
    const Tables one = fixture();
    constexpr int kCopies = 700;
    const Tables many = copies_of(one, kCopies);
    const Timetable& alone = model();
    const Timetable big = Timetable::build(many);
    ASSERT_EQ(big.trip_count(), alone.trip_count() * kCopies);
    for (int secs :
         {hms(7, 20, 0), hms(8, 5, 30), hms(9, 12, 0), hms(11, 7, 0), hms(12, 4, 0), hms(14, 1, 0)}) {
        SCOPED_TRACE(secs);
        std::map<std::string, Placement> want;
        for (Placement& p : alone.vehicles_at(20240312, secs)) {
            want.emplace(p.copy_id, std::move(p));
        }
        const std::vector<Placement> got = big.vehicles_at(20240312, secs);
        ASSERT_EQ(got.size(), want.size() * kCopies);
        for (const Placement& p : got) {
            std::string copy = p.copy_id;
            const std::size_t hash = copy.find('#');
            copy.erase(hash, copy.find('@', hash) - hash);
            auto it = want.find(copy);
            ASSERT_NE(it, want.end()) << p.copy_id;
            EXPECT_EQ(p.pos.lat, it->second.pos.lat) << p.copy_id;
            EXPECT_EQ(p.pos.lon, it->second.pos.lon) << p.copy_id;
            EXPECT_EQ(p.along_m, it->second.along_m) << p.copy_id;
            EXPECT_EQ(p.stop_id, it->second.stop_id) << p.copy_id;
            EXPECT_EQ(p.stop_sequence, it->second.stop_sequence) << p.copy_id;
            EXPECT_EQ(p.status, it->second.status) << p.copy_id;
        }
    }
}

// Building from tables given up frees their shape points early, and their rows block by block as the
// trips reading them are built, in the order of the rows whatever the order of trips.txt; it must place
// vehicles on the same paths as building from tables kept.
TEST(ScheduleTimetable, TablesGivenUpBuildWhatTablesKeptBuild) {
    const Tables one = fixture();
    // Rows over several blocks, shared by trips listed in the opposite order.
    const int copies = static_cast<int>(3 * StopTimes::kBlockRows / one.stop_times.size()) + 2;
    const Tables kept = copies_of(one, copies, true);
    Tables given = copies_of(one, copies, true);
    ASSERT_GT(given.stop_times.block_count(), 3u);
    const Timetable want = Timetable::build(kept);
    const Timetable got = Timetable::build(std::move(given));
    EXPECT_TRUE(given.shape_points.empty());
    EXPECT_EQ(given.trips.size(), kept.trips.size());
    ASSERT_EQ(got.trip_count(), want.trip_count());
    ASSERT_EQ(got.lines(), want.lines());
    for (int secs : {hms(8, 3, 0), hms(8, 5, 30), hms(9, 12, 0), hms(12, 4, 0)}) {
        SCOPED_TRACE(secs);
        const std::vector<Placement> a = want.vehicles_at(20240312, secs);
        const std::vector<Placement> b = got.vehicles_at(20240312, secs);
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].copy_id, a[i].copy_id);
            EXPECT_EQ(b[i].pos, a[i].pos);
            EXPECT_EQ(b[i].along_m, a[i].along_m);  // the same arithmetic on the same rows
            EXPECT_EQ(b[i].stop_id, a[i].stop_id);
            EXPECT_EQ(b[i].stop_sequence, a[i].stop_sequence);
        }
    }
}

TEST(ScheduleTimetable, SearchFromAGuessFindsWhatUpperBoundFinds) {
    // Keys as stop times and path distances come: plateaus, a single key, none; every value around them
    // and every guess, from far before the first index to far past the last.
    const std::vector<std::vector<double>> tables = {
        {},
        {5.0},
        {0.0, 0.0, 0.0},
        {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0},
        {0.0, 0.0, 10.0, 10.0, 10.0, 10.0, 50.0, 51.0, 51.0, 400.0, 400.0, 1e6}};
    const double nan = std::nan("");
    for (const std::vector<double>& keys : tables) {
        SCOPED_TRACE(keys.size());
        std::vector<double> values = {-1e300, -1.0, nan, 1e300};
        for (double k : keys) {
            values.insert(values.end(), {k - 0.5, k, k + 0.5});
        }
        const auto n = static_cast<double>(keys.size());
        for (double v : values) {
            const auto want =
                static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), v) - keys.begin());
            for (double guess :
                 {-1e9, -1.0, 0.0, 0.4, 1.0, 2.0, 3.7, n / 2.0, n - 1.0, n, n + 5.0, 1e9, nan}) {
                EXPECT_EQ(
                    detail::upper_bound_near(keys.size(), guess, v, [&](std::size_t i) { return keys[i]; }),
                    want)
                    << "v " << v << " guess " << guess;
            }
        }
    }
}

TEST(ScheduleTimetable, SpeedIsDistanceOverRunningTime) {
    auto found = of_trip(model().vehicles_at(20240312, hms(8, 3, 0)), "T1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].speed_m_s, 0.005 * kMPerDegLat / 300.0, 0.01);
    auto stopped = of_trip(model().vehicles_at(20240312, hms(8, 5, 30)), "T1");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].speed_m_s, 0.0f);
}

TEST(ScheduleTimetable, ServiceDaysFollowCalendarAndExceptions) {
    struct Case {
        int date;
        bool runs;
    };
    const Case cases[] = {
        {20240312, true},   // Tuesday
        {20240313, false},  // Wednesday, removed
        {20240316, true},   // Saturday, added
        {20240317, false},  // Sunday
        {20231229, false},  // Friday before the calendar starts
        {20250103, false},  // Friday after it ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(of_trip(model().vehicles_at(c.date, hms(8, 3, 0)), "T1").size(), c.runs ? 1u : 0u);
        EXPECT_EQ(model().has_trips_on(c.date), c.runs);
    }
    ASSERT_TRUE(model().range().has_value());
    EXPECT_EQ(model().range()->first, 20240101);
    EXPECT_EQ(model().range()->last, 20241231);
}

TEST(ScheduleTimetable, TripsAfterMidnightBelongToTheirServiceDay) {
    // 00:55 on Wednesday 13 (a day without service) is 24:55 of Tuesday 12's service.
    auto found = of_trip(model().vehicles_at(20240313, hms(0, 55, 0)), "NIGHT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start_date, "20240312");
    EXPECT_NEAR(found[0].along_m, 0.01 * kMPerDegLat / 4, 1.0);
    // 00:55 on Sunday 17 follows Saturday 16, which was added.
    EXPECT_EQ(of_trip(model().vehicles_at(20240317, hms(0, 55, 0)), "NIGHT").size(), 1u);
    // 00:55 on Monday 18 follows a Sunday without service.
    EXPECT_EQ(of_trip(model().vehicles_at(20240318, hms(0, 55, 0)), "NIGHT").size(), 0u);
}

TEST(ScheduleTimetable, FrequencyTripsRunOneCopyPerHeadway) {
    struct Case {
        int secs;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {hms(6, 59, 59), {}},
        {hms(7, 0, 0), {"FREQ@070000"}},
        {hms(7, 20, 0), {"FREQ@071500"}},
        {hms(7, 52, 0), {"FREQ@074500"}},
        {hms(8, 5, 0), {}},
        {hms(10, 5, 0), {}},  // the template's own times do not run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secs);
        auto found = of_trip(model().vehicles_at(20240312, c.secs), "FREQ");
        std::vector<std::string> ids;
        for (const Placement& v : found) {
            ids.push_back(v.copy_id);
        }
        EXPECT_EQ(ids, c.ids);
    }
    auto at = of_trip(model().vehicles_at(20240312, hms(7, 20, 0)), "FREQ");
    ASSERT_EQ(at.size(), 1u);
    EXPECT_NEAR(at[0].along_m, 0.01 * kMPerDegLat / 2, 1.0);  // 5 of its 10 minutes
    EXPECT_EQ(model().stats.dropped_frequencies, 1u);
}

TEST(ScheduleTimetable, StopsProjectForwardOnPathsThatReturn) {
    // At 9:15 the vehicle is on its way back: three quarters of the out-and-back path.
    auto found = of_trip(model().vehicles_at(20240312, hms(9, 15, 0)), "LOOP");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].pos.lat, 45.005, 5e-5);  // about 5 m: the path steps 8 m east at its top
    EXPECT_NEAR(found[0].pos.lon, 3.0001, 1e-6);
    EXPECT_NEAR(found[0].bearing_deg, 180.0, 0.5);  // heading south
    auto start = of_trip(model().vehicles_at(20240312, hms(9, 0, 0)), "LOOP");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NEAR(start[0].along_m, 0.0, 1.0);
}

TEST(ScheduleTimetable, ShapeDistanceTraveledPlacesStops) {
    // B is at 0.25 km of a 1 km measure: a quarter of the line, although its coordinates are midway.
    auto found = of_trip(model().vehicles_at(20240312, hms(11, 5, 0)), "MEASURED");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].pos.lat, 45.0025, 1e-5);
}

TEST(ScheduleTimetable, TripsWithoutShapeRunStraightWithInterpolatedTimes) {
    // B has no time: it is reached after half the run, since it is half the distance.
    auto at_b = of_trip(model().vehicles_at(20240312, hms(12, 5, 0)), "NOSHAPE");
    ASSERT_EQ(at_b.size(), 1u);
    EXPECT_NEAR(at_b[0].pos.lat, 45.005, 1e-5);
    auto quarter = of_trip(model().vehicles_at(20240312, hms(12, 2, 30)), "NOSHAPE");
    ASSERT_EQ(quarter.size(), 1u);
    EXPECT_NEAR(quarter[0].pos.lat, 45.0025, 1e-5);
    EXPECT_EQ(quarter[0].stop_id, "B");
}

TEST(ScheduleTimetable, StopsSharingATimeAreSpreadByDistance) {
    struct Case {
        int secs;
        double lat;  // +-1e-5 degrees, about 1 m
    };
    const Case cases[] = {
        {hms(14, 0, 0), 45.0}, {hms(14, 0, 30), 45.0025}, {hms(14, 1, 0), 45.005}, {hms(14, 2, 0), 45.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secs);
        auto found = of_trip(model().vehicles_at(20240312, c.secs), "ROUNDED");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].pos.lat, c.lat, 1e-5);
    }
}

TEST(ScheduleTimetable, StopTimesAreOrderedBySequence) {
    auto found = of_trip(model().vehicles_at(20240312, hms(13, 5, 0)), "SHUFFLED");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].pos.lat, 45.005, 1e-5);
    EXPECT_EQ(found[0].stop_id, "C");
}

TEST(ScheduleTimetable, RowsWithUnknownReferencesAreDropped) {
    Tables t = fixture();
    t.stop_times.push_back({"NOPE", "A", 1, 0, 0, {}});
    t.stop_times.push_back({"T1", "NOSUCHSTOP", 9, 0, 0, {}});
    t.trips.push_back({"LONELY", "R1", "WK", "", {}});
    Timetable tt = Timetable::build(t);
    EXPECT_EQ(tt.stats.dropped_stop_times, 2u);
    EXPECT_EQ(tt.stats.dropped_trips, 1u);
    EXPECT_EQ(of_trip(tt.vehicles_at(20240312, hms(8, 3, 0)), "T1").size(), 1u);
}

TEST(ScheduleClock, DateArithmetic) {
    struct Case {
        int date;
        int weekday;
    };
    const Case cases[] = {{19700101, 3}, {20240312, 1}, {20240229, 3},
                          {20240630, 6}, {20000301, 2}, {21000228, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(weekday_of(c.date), c.weekday);
        EXPECT_EQ(date_from_days(days_from_date(c.date)), c.date);
        EXPECT_EQ(date_from_days(days_from_date(c.date) + 1) > c.date, true);
    }
    EXPECT_EQ(date_from_days(days_from_date(20240228) + 1), 20240229);
    EXPECT_EQ(date_from_days(days_from_date(20231231) + 1), 20240101);
}

TEST(ScheduleClock, MapsDatesIntoRangeKeepingWeekday) {
    struct Case {
        int date;
        DateRange range;
        int want;
    };
    const Case cases[] = {
        {20240312, {20240117, 20240630}, 20240312},  // inside: unchanged
        {20261218, {20240117, 20240630}, 20240628},  // a Friday after: the last Friday
        {20231201, {20240117, 20240630}, 20240119},  // a Friday before: the first Friday
        {20240117, {20240117, 20240630}, 20240117},
        {20240701, {20240117, 20240630}, 20240624},  // Monday after the end
        {20240318, {20240312, 20240314}, 20240312},  // short range without a Monday... Tuesday 12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        int got = map_into_range(c.date, c.range);
        EXPECT_GE(got, c.range.first);
        EXPECT_LE(got, c.range.last);
        if (c.range.last - c.range.first > 6) {
            EXPECT_EQ(weekday_of(got), weekday_of(c.date));
        }
    }
    for (const Case& c : cases) {
        if (c.range.last - c.range.first > 6) {
            EXPECT_EQ(map_into_range(c.date, c.range), c.want) << c.date;
        }
    }
}

TEST(ScheduleClock, LocalTimeInTheAgencyZone) {
    struct Case {
        const char* tz;
        double unix_secs;
        int date;
        double secs;
        bool unique;  // false: the local time occurs twice (autumn change), so it has no single instant
    };
    const Case cases[] = {
        {"Europe/Paris", 1710228600.0, 20240312, hms_d(8, 30, 0), true},  // winter: UTC+1
        {"Europe/Paris", 1719828000.0, 20240701, hms_d(12, 0, 0), true},  // summer: UTC+2
        {"Europe/Paris", 1710284400.0, 20240313, 0.0, true},              // local midnight
        {"Europe/Paris", 1710228600.25, 20240312, hms_d(8, 30, 0) + 0.25, true},
        {"Europe/Paris", 1711846799.0, 20240331, hms_d(1, 59, 59), true},    // just before the spring change
        {"Europe/Paris", 1711846800.0, 20240331, hms_d(3, 0, 0), true},      // just after it
        {"Europe/Paris", 1729989000.0, 20241027, hms_d(2, 30, 0), false},    // 02:30 summer time
        {"Europe/Paris", 1729992600.0, 20241027, hms_d(2, 30, 0), false},    // 02:30 again, winter time
        {"America/New_York", 1609502400.0, 20210101, hms_d(7, 0, 0), true},  // UTC-5
        {"America/New_York", 1609459199.0, 20201231, hms_d(18, 59, 59), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix_secs);
        LocalTime l = to_local(c.unix_secs, c.tz);
        EXPECT_EQ(l.date, c.date);
        EXPECT_NEAR(l.secs, c.secs, 1e-6);
        if (c.unique) {
            EXPECT_NEAR(from_local(l, c.tz), c.unix_secs, 1e-6);
        }
    }
}

TEST(ScheduleClock, ParsesLocalTimes) {
    struct Case {
        const char* text;
        std::optional<int> date;
        double secs;
    };
    const Case cases[] = {
        {"2024-03-12T08:30:00", 20240312, hms_d(8, 30, 0)},
        {"2024-03-12 23:59:59", 20240312, hms_d(23, 59, 59)},
        {"2024-02-30T08:30:00", std::nullopt, 0},
        {"2024-03-12T24:00:00", std::nullopt, 0},
        {"2024-03-12T8:30:00", std::nullopt, 0},
        {"2024-03-12", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_local(c.text);
        ASSERT_EQ(got.has_value(), c.date.has_value());
        if (got) {
            EXPECT_EQ(got->date, *c.date);
            EXPECT_EQ(got->secs, c.secs);
        }
    }
}

TEST(ScheduleTables, ParsesGtfsTimes) {
    struct Case {
        const char* text;
        std::optional<int> secs;
    };
    const Case cases[] = {
        {"08:30:00", hms(8, 30, 0)}, {"4:05:49", hms(4, 5, 49)}, {"25:10:00", hms(25, 10, 0)},
        {"", std::nullopt},          {"8:3:00", std::nullopt},   {"08:30", std::nullopt},
        {"08:61:00", std::nullopt},  {"aa:00:00", std::nullopt}, {"08:30:00x", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_gtfs_time(c.text), c.secs);
    }
}

}  // namespace
}  // namespace korvane::schedule

namespace korvane::schedule {
namespace {

double distance_to_path_m(geo::LatLon p, const std::vector<geo::LatLon>& path) {
    const double ky = kMPerDegLat;
    const double kx = ky * std::cos(p.lat * geo::kDegToRad);
    double best = 1e18;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        double ax = (path[i].lon - p.lon) * kx, ay = (path[i].lat - p.lat) * ky;
        double dx = (path[i + 1].lon - path[i].lon) * kx, dy = (path[i + 1].lat - path[i].lat) * ky;
        double len2 = dx * dx + dy * dy;
        double f = len2 > 0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(ax + f * dx, ay + f * dy));
    }
    return best;
}

TEST(ScheduleTables, RealFrequencyNetworkRunsCopiesOnItsShapes) {
    auto tables = read_tables(KVN_TEST_DATA_DIR "/sim/us-usf-bullrunner-gtfs.zip");
    ASSERT_TRUE(tables) << tables.error();
    EXPECT_EQ(tables->timezone, "America/New_York");
    Timetable tt = Timetable::build(*tables);
    EXPECT_EQ(tt.trip_count(), 15u);
    struct Case {
        int date;
        int secs;
        std::set<std::string> trips;  // the templates with copies running
    };
    const Case cases[] = {
        {20170911, hms(6, 59, 0), {}},                                // Monday, before 07:00
        {20170911, hms(10, 0, 0), {"1", "3", "5", "8", "11", "13"}},  // Monday morning
        {20170915, hms(10, 0, 0), {"2", "4", "6", "9", "12", "14"}},  // Friday
        {20170917, hms(10, 0, 0), {}},                                // Sunday morning
        {20170917, hms(15, 0, 0), {"7", "10", "15"}},                 // Sunday afternoon
        {20210104, hms(10, 0, 0), {}},                                // after the calendar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.secs));
        std::set<std::string> trips;
        for (const Placement& v : tt.vehicles_at(c.date, c.secs)) {
            trips.insert(v.trip_id);
            // Copies are named by their start, which falls on the headway grid from 07:00 (or 14:30).
            ASSERT_NE(v.copy_id.find('@'), std::string::npos) << v.copy_id;
            EXPECT_LE(distance_to_path_m(v.pos, tt.trip_path(v.trip_id)), 1.0);
        }
        EXPECT_EQ(trips, c.trips);
    }
    // Trip 1 leaves every 600 s: the copies running at 10:00 started on that grid, at most one
    // trip length ago.
    for (const Placement& v : tt.vehicles_at(20170911, hms(10, 0, 0))) {
        if (v.trip_id != "1") {
            continue;
        }
        std::string start = v.copy_id.substr(v.copy_id.find('@') + 1);
        int secs = std::stoi(start.substr(0, 2)) * 3600 + std::stoi(start.substr(2, 2)) * 60 +
                   std::stoi(start.substr(4, 2));
        EXPECT_EQ((secs - hms(7, 0, 0)) % 600, 0) << v.copy_id;
        EXPECT_LE(secs, hms(10, 0, 0));
    }
}

// The stops' places along a path measured against every segment, as the timetable did before it skipped
// runs of far segments: the reference the skipping must match exactly.
std::vector<double> project_stops_everywhere(const MeasuredPath& path,
                                             const std::vector<geo::LatLon>& stops) {
    std::vector<double> along;
    if (path.pts.size() < 2) {
        along.assign(stops.size(), 0.0);
        return along;
    }
    const double ky = 6371008.8 * geo::kDegToRad;
    const double kx = ky * std::cos(path.pts.front().lat * geo::kDegToRad);
    const std::size_t count = path.pts.size() - 1;
    std::size_t seg_from = 0;
    double min_along = 0.0;
    std::vector<double> seg_dist(count);
    std::vector<double> seg_along(count);
    for (geo::LatLon s : stops) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = seg_from; i < count; ++i) {
            const geo::LatLon a = path.pts[i];
            const geo::LatLon b = path.pts[i + 1];
            const double bx = (b.lon - a.lon) * kx;
            const double by = (b.lat - a.lat) * ky;
            const double len2 = bx * bx + by * by;
            const double sx = (s.lon - a.lon) * kx;
            const double sy = (s.lat - a.lat) * ky;
            double f = len2 > 0.0 ? std::clamp((sx * bx + sy * by) / len2, 0.0, 1.0) : 0.0;
            double at = path.cum_m[i] + f * (path.cum_m[i + 1] - path.cum_m[i]);
            if (at < min_along) {
                at = min_along;
                const double seg_len = path.cum_m[i + 1] - path.cum_m[i];
                f = seg_len > 0.0 ? (min_along - path.cum_m[i]) / seg_len : 0.0;
            }
            const double ex = sx - f * bx;
            const double ey = sy - f * by;
            seg_dist[i] = std::sqrt(ex * ex + ey * ey);
            seg_along[i] = at;
            best = std::min(best, seg_dist[i]);
        }
        std::size_t pick = seg_from;
        for (std::size_t i = seg_from; i < count; ++i) {
            if (seg_dist[i] <= best + 25.0) {
                pick = i;
                break;
            }
        }
        min_along = seg_along[pick];
        seg_from = pick;
        along.push_back(min_along);
    }
    return along;
}

// Stops are placed on the segments that measuring every one would choose, to the bit: long winding
// paths that come back on themselves (loops, there and back), repeated and bunched points, stops far
// off, stops that are not numbers, paths with a point that is not one.
TEST(ScheduleTimetable, StopsProjectedAsOntoEverySegment) {
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
    };
    for (int c = 0; c < 300; ++c) {
        SCOPED_TRACE(c);
        MeasuredPath path;
        const int points = 2 + static_cast<int>(next() * 700);
        geo::LatLon at{45.77 + next() * 0.01, 3.08 + next() * 0.01};
        double heading = next() * 6.28;
        for (int i = 0; i < points; ++i) {
            path.pts.push_back(at);
            if (c % 7 == 0 && i == points / 2) {
                path.pts.push_back(at);  // a repeated point
            }
            heading += (next() - 0.5) * (c % 3 == 0 ? 2.5 : 0.6);
            const double step = c % 5 == 0 ? next() * 2.0 : next() * 60.0;
            at.lat += std::cos(heading) * step / 111195.0;
            at.lon += std::sin(heading) * step / 78000.0;
        }
        if (c % 11 == 0) {
            // Back the way it came: every place is passed twice.
            for (int i = static_cast<int>(path.pts.size()) - 2; i >= 0; --i) {
                path.pts.push_back(path.pts[static_cast<std::size_t>(i)]);
            }
        }
        if (c == 13) {
            path.pts[path.pts.size() / 3].lat = std::nan("");
        }
        path.cum_m.push_back(0.0);
        for (std::size_t i = 1; i < path.pts.size(); ++i) {
            const double ky = 6371008.8 * geo::kDegToRad;
            const double kx = ky * std::cos(path.pts.front().lat * geo::kDegToRad);
            const double d = std::hypot((path.pts[i].lon - path.pts[i - 1].lon) * kx,
                                        (path.pts[i].lat - path.pts[i - 1].lat) * ky);
            path.cum_m.push_back(path.cum_m.back() + (std::isnan(d) ? 0.0 : d));
        }
        std::vector<geo::LatLon> stops;
        const int count = 1 + static_cast<int>(next() * 40);
        for (int k = 0; k < count; ++k) {
            const geo::LatLon on =
                path.pts[static_cast<std::size_t>(next() * static_cast<double>(path.pts.size() - 1))];
            const double off = c % 4 == 0 ? 0.02 : 0.0003;
            stops.push_back({on.lat + (next() - 0.5) * off, on.lon + (next() - 0.5) * off});
        }
        if (c % 9 == 0) {
            stops[stops.size() / 2] = {std::nan(""), 3.0};
        }
        const std::vector<double> want = project_stops_everywhere(path, stops);
        const std::vector<double> got = detail::project_stops(path, stops);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (std::isnan(want[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << k;
            } else {
                EXPECT_EQ(got[k], want[k]) << k;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::schedule

// Schedule reports: keys, fields left empty, time zones of real archives and the bundled timetables.
#include "schedule/reports.hpp"

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "schedule/tables.hpp"

namespace korvane::schedule {
namespace {

// Builds small or bundled timetables, asks which vehicles run at a local date and time, and checks
// the vehicle reports that come back. The path is the same throughout: Tables go through
// Timetable::build, and reports_at turns a LocalTime into one report per running vehicle. The
// tests share no state beyond the fixture here, which differs between callers only in its time
// zone.
Tables two_trips(std::string timezone) {
    Tables t;
    t.timezone = std::move(timezone);
    t.stops = {{"A", 45.0, 3.0}, {"C", 45.01, 3.0}};
    t.trips = {{"T1", "R1", "ALL", "", 0}, {"F", "R1", "ALL", "", 1}};
    // T1 runs 08:00 to 08:20 from A to C, and F runs 07:00 to 07:30 the other way.
    t.stop_times = {{"T1", "A", 1, 8 * 3600, 8 * 3600, {}},
                    {"T1", "C", 2, 8 * 3600 + 1200, 8 * 3600 + 1200, {}},
                    {"F", "C", 1, 7 * 3600, 7 * 3600, {}},
                    {"F", "A", 2, 7 * 3600 + 1800, 7 * 3600 + 1800, {}}};
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    // F becomes a template: a copy leaves every 600 s from 07:00, each taking the 30 minutes that
    // its rows span.
    t.frequencies = {{"F", 7 * 3600, 9 * 3600, 600}};
    return t;
}

TEST(ScheduleReports, KeysKeepFrequencyCopiesApartAndInventNothing) {
    Timetable tt = Timetable::build(two_trips("Europe/Paris"));
    // The local time picks the vehicles, while the last argument is only stamped on the reports.
    // Both name one instant here: 1710227400 is 07:10 UTC, 08:10 in Paris.
    auto reports = reports_at(tt, LocalTime{20240312, 8 * 3600 + 10 * 60}, 1710227400);
    std::set<std::string> keys;
    for (const gtfsrt::VehicleReport& r : reports) {
        keys.insert(r.key);
        // A schedule knows no vehicle, label or occupancy, so these stay empty instead of being
        // filled with made-up values.
        EXPECT_TRUE(r.vehicle_id.empty());
        EXPECT_TRUE(r.label.empty());
        EXPECT_FALSE(r.occupancy_status.has_value());
        EXPECT_EQ(r.timestamp, 1710227400u);
        EXPECT_EQ(r.route_id, "R1");
        EXPECT_FALSE(r.stop_id.empty());
    }
    // At 08:10 the copies of F that left at 07:40 … 08:10 run (30 minutes each), and T1.
    const std::set<std::string> want = {"t:T1:08:00:00", "t:F:07:40:00", "t:F:07:50:00", "t:F:08:00:00",
                                        "t:F:08:10:00"};
    EXPECT_EQ(keys, want);
    // The set merges equal keys, so the count is needed to catch two reports sharing one.
    EXPECT_EQ(reports.size(), want.size());
    // Hours run past 24 without wrapping and may take three digits, as 90061 s gives 25:01:01; a
    // negative start reads as zero.
    const std::pair<int, const char*> formats[] = {{25 * 3600 + 61, "t:N:25:01:01"},
                                                   {0, "t:N:00:00:00"},
                                                   {-5, "t:N:00:00:00"},
                                                   {5 * 3600 + 7, "t:N:05:00:07"},
                                                   {59 * 60 + 59, "t:N:00:59:59"},
                                                   {100 * 3600 + 600, "t:N:100:10:00"}};
    for (const auto& [secs, key] : formats) {
        EXPECT_EQ(report_key("N", secs), key) << secs;
    }
}

TEST(ScheduleReports, TheSameInstantFallsOnTheAgencysOwnClock) {
    // 2024-03-12 07:10 UTC: 08:10 in Paris, 03:10 in New York (no trip), 17:10 in Sydney.
    struct Case {
        const char* tz;
        std::size_t running;
    };
    // Five is T1 plus the four running copies of F.
    const Case cases[] = {{"Europe/Paris", 5}, {"America/New_York", 0}, {"Australia/Sydney", 0}};
    const double instant = 1710227400.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        Timetable tt = Timetable::build(two_trips(c.tz));
        LocalTime local = to_local(instant, tt.timezone());
        EXPECT_EQ(reports_at(tt, local, 0).size(), c.running);
    }
    // to_local accepts an unknown zone without complaint, so known_zone is how a caller tells one
    // apart.
    EXPECT_TRUE(known_zone("Australia/Sydney"));
    EXPECT_FALSE(known_zone("Mars/Olympus"));
    // An unknown zone reads as Paris.
    EXPECT_EQ(to_local(instant, "Mars/Olympus"), to_local(instant, "Europe/Paris"));
}

TEST(ScheduleReports, BundledArchivesRunAtTheirBusyHour) {
    struct Case {
        const char* path;
        const char* tz;
        LocalTime at;
    };
    // Each date must be a service day of its archive, or no vehicle would run.
    const Case cases[] = {
        {KVN_TEST_DATA_DIR "/sim/us-usf-bullrunner-gtfs.zip", "America/New_York", {20170911, 10 * 3600}},
        {KVN_DEMO_DIR "/t2c-clermont-ferrand.zip", "Europe/Paris", {20240312, 8 * 3600 + 1800}},
        {KVN_DEMO_DIR "/hart-tampa.zip", "America/New_York", {20210308, 8 * 3600 + 1800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto tables = read_tables(std::filesystem::path(c.path));
        ASSERT_TRUE(tables) << tables.error();
        Timetable tt = Timetable::build(*tables);
        EXPECT_EQ(tt.timezone(), c.tz);
        auto reports = reports_at(tt, c.at, 1);
        EXPECT_GT(reports.size(), 0u);
        std::set<std::string> keys;
        for (const auto& r : reports) {
            keys.insert(r.key);
            EXPECT_NE(r.trip_id, "");
        }
        // Copies of one frequency trip share a trip_id, so only the start time in the key keeps
        // them distinct.
        EXPECT_EQ(keys.size(), reports.size());
    }
    // An archive without stop_times has no schedule.
    auto partial = read_tables(
        std::filesystem::path(KVN_TEST_DATA_DIR "/gtfs/fr-nice-lignes-dazur-partial-20250909.zip"));
    EXPECT_FALSE(partial);
}

}  // namespace
}  // namespace korvane::schedule

// Announced delays on the timetable: which copy they name, from which stop they apply, their age,
// cancellations.
#include "schedule/delays.hpp"

#include <gtest/gtest.h>

#include "schedule/reports.hpp"

namespace korvane::schedule {
namespace {

constexpr double kMPerDegLat = 111195.0;

// T1 runs A 08:00 -> B 08:10 -> C 08:20 due north, 1.1 km between stops; F copies leave every 10 minutes.
Timetable model() {
    // Times are seconds after local midnight, so 8 * 3600 + 600 is 08:10. T1 is a single fixed
    // run, while F's stop times only give the shape of a run from A to C in 30 minutes.
    Tables t;
    t.timezone = "Europe/Paris";
    t.stops = {{"A", 45.0, 3.0}, {"B", 45.01, 3.0}, {"C", 45.02, 3.0}};
    t.trips = {{"T1", "R1", "ALL", "", 0}, {"F", "R1", "ALL", "", 0}};
    t.stop_times = {{"T1", "A", 1, 8 * 3600, 8 * 3600, {}},
                    {"T1", "B", 2, 8 * 3600 + 600, 8 * 3600 + 600, {}},
                    {"T1", "C", 3, 8 * 3600 + 1200, 8 * 3600 + 1200, {}},
                    {"F", "A", 1, 7 * 3600, 7 * 3600, {}},
                    {"F", "C", 2, 7 * 3600 + 1800, 7 * 3600 + 1800, {}}};
    // Service runs on all seven weekdays through 2024, so both 20240312 and the 20240313 queried
    // below are service days.
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    // Copies of F start every 600 s from 07:00 within a window ending at 09:00. At 08:05 several
    // are under way at once, among them those of 07:50 and 08:00.
    t.frequencies = {{"F", 7 * 3600, 9 * 3600, 600}};
    return Timetable::build(t);
}

// Builds an update for 2024-03-12 from pairs of stop sequence and delay in seconds. An empty start
// leaves the copy unnamed, and an empty list gives an update with no stop entries.
gtfsrt::TripUpdate update(std::string trip, std::optional<std::string> start,
                          std::vector<std::pair<std::uint32_t, std::int32_t>> delays) {
    gtfsrt::TripUpdate u;
    u.trip_id = std::move(trip);
    u.start_time = std::move(start);
    u.start_date = "20240312";
    for (auto [seq, d] : delays) {
        gtfsrt::StopTimeUpdate s;
        s.stop_sequence = seq;
        s.departure = gtfsrt::StopTimeEvent{d, std::nullopt};
        u.stop_time_update.push_back(s);
    }
    return u;
}

// The returned pointer refers into the vector, so the vector must outlive it and stay unmodified;
// null means no report has that key.
const gtfsrt::VehicleReport* find(const std::vector<gtfsrt::VehicleReport>& all, const std::string& key) {
    for (const auto& r : all) {
        if (r.key == key) {
            return &r;
        }
    }
    return nullptr;
}

TEST(ScheduleDelays, ADelayAppliesFromItsStopUntilTheNextUpdate) {
    Timetable tt = model();
    gtfsrt::TripUpdateFeed feed;
    feed.header_timestamp = 1000;
    feed.updates = {update("T1", "08:00:00", {{2, 120}, {3, 300}})};
    Delays d = delays_from({feed}, tt, 1000.0);
    struct Case {
        std::uint32_t next_stop;
        std::optional<std::int32_t> want;
    };
    // Stop 1 lies before the first update and gets no delay, stop 2 gets its own 120, and stop 9,
    // past the last update, keeps the 300 announced at stop 3.
    const Case cases[] = {{1, std::nullopt}, {2, 120}, {3, 300}, {9, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next_stop);
        // Starts as true so that the check below proves delay_for writes false itself, even when
        // it finds no delay.
        bool canceled = true;
        EXPECT_EQ(delay_for(d, "T1", 8 * 3600, 20240312, c.next_stop, canceled), c.want);
        EXPECT_FALSE(canceled);
    }
    bool canceled = false;
    // Another copy (start) or another day is not named by the update.
    EXPECT_FALSE(delay_for(d, "T1", 9 * 3600, 20240312, 2, canceled));
    EXPECT_FALSE(delay_for(d, "T1", 8 * 3600, 20240313, 2, canceled));

    // At 08:05 T1 heads to B, 2 minutes late: it is where the timetable had it at 08:03.
    auto reports = reports_at(tt, {20240312, 8 * 3600 + 300}, 1000, d);
    const gtfsrt::VehicleReport* t1 = find(reports, "t:T1:08:00:00");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->delay_secs, 120);
    // 08:05 less 120 s is 08:03, which is 180 s into the 600 s leg, so the latitude is 45.003.
    EXPECT_NEAR(t1->lat, 45.0 + 0.01 * 180.0 / 600.0, 1e-6);  // 3 of its 10 minutes to B
    (void)kMPerDegLat;
    // This copy of F also starts at 08:00, but the update names T1, so its report carries no
    // delay.
    const gtfsrt::VehicleReport* f = find(reports, "t:F:08:00:00");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->delay_secs);
}

TEST(ScheduleDelays, OldUnknownAndCancelledUpdates) {
    Timetable tt = model();
    gtfsrt::TripUpdateFeed feed;
    feed.header_timestamp = 10000;
    gtfsrt::TripUpdate old = update("T1", std::nullopt, {{1, 60}});
    // One update is 601 s older than the current time of 10000 passed to delays_from, and is
    // expected to be dropped for its age.
    old.timestamp = 10000 - 601;
    gtfsrt::TripUpdate unknown = update("NOPE", std::nullopt, {{1, 60}});
    gtfsrt::TripUpdate cancelled = update("F", "07:50:00", {});
    cancelled.trip_schedule_relationship = gtfsrt::kTripCanceled;
    // The entry still carries a delay of 60, so the test shows that the skipped mark overrides it.
    gtfsrt::TripUpdate skipped = update("F", "08:00:00", {{1, 60}});
    skipped.stop_time_update[0].schedule_relationship = gtfsrt::kStopSkipped;
    feed.updates = {old, unknown, cancelled, skipped};
    Delays d = delays_from({feed}, tt, 10000.0);
    // The count covers only the update dropped for age; the one for the unknown trip is left out
    // of it.
    EXPECT_EQ(d.dropped_old, 1u);
    EXPECT_FALSE(d.by_trip.contains("T1"));
    EXPECT_FALSE(d.by_trip.contains("NOPE"));
    auto reports = reports_at(tt, {20240312, 8 * 3600 + 300}, 1, d);
    EXPECT_EQ(find(reports, "t:F:07:50:00"), nullptr);  // cancelled: not shown
    ASSERT_NE(find(reports, "t:F:08:00:00"), nullptr);
    EXPECT_FALSE(find(reports, "t:F:08:00:00")->delay_secs);  // a skipped stop gives no delay
    // Compared with the same moment without delays, exactly one report is gone, the 07:50 copy.
    // The old, unknown and skipped updates remove nothing.
    EXPECT_EQ(reports.size(), reports_at(tt, {20240312, 8 * 3600 + 300}, 1).size() - 1);
}

TEST(ScheduleDelays, AnnouncedTimesAndStopIdsFindTheirStop) {
    Timetable tt = model();
    gtfsrt::TripUpdate u = update("T1", "08:00:00", {});
    gtfsrt::StopTimeUpdate s;
    // The entry has no stop sequence, so B must be matched by its id to sequence 2, which the
    // query below uses.
    s.stop_id = "B";
    // 08:10 on 2024-03-12 in Paris is 07:10 UTC: announced 3 minutes later.
    s.arrival = gtfsrt::StopTimeEvent{std::nullopt, 1710227400 + 180};
    u.stop_time_update.push_back(s);
    gtfsrt::TripUpdateFeed feed;
    feed.updates = {u};
    Delays d = delays_from({feed}, tt, 1710227400.0);
    bool canceled = false;
    // The arrival is given as an absolute time, so the delay has to come from subtracting the
    // scheduled 08:10 Paris time: 07:13 UTC less 07:10 UTC is 180 s.
    EXPECT_EQ(delay_for(d, "T1", 8 * 3600, 20240312, 2, canceled), 180);
    // Hours may pass 24 for trips running after midnight, so 25:01:00 gives 90060 s rather than
    // wrapping to 01:01.
    EXPECT_EQ(parse_start_time("25:01:00"), 25 * 3600 + 60);
    EXPECT_FALSE(parse_start_time("8h"));
}

}  // namespace
}  // namespace korvane::schedule

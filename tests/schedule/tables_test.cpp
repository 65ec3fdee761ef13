// Reading the schedule tables of an archive: stop_times read as it inflates, on several threads,
// under its own cap.
#include "schedule/tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::schedule {
namespace {

// One row of stop_times with its ids spelled out, for comparing tables read differently.
struct Spelled {
    std::string trip;
    std::string stop;
    std::int64_t sequence = 0;
    int arrival = 0;
    int departure = 0;
    double dist = 0.0;
    bool operator==(const Spelled& o) const {
        return trip == o.trip && stop == o.stop && sequence == o.sequence && arrival == o.arrival &&
               departure == o.departure && (dist == o.dist || (std::isnan(dist) && std::isnan(o.dist)));
    }
};

std::vector<Spelled> spelled(const StopTimes& times) {
    std::vector<Spelled> out;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const StopTimes::Row& r = times[i];
        out.push_back(
            {times.trip_ids()[r.trip], times.stop_ids()[r.stop], r.sequence, r.arrival, r.departure, r.dist});
    }
    return out;
}

const std::string kStops =
    "stop_id,stop_name,stop_lat,stop_lon\nA,Gare,45.0,3.0\nB,\"Jaude, centre\",45.1,3.1\n";
const std::string kTrips = "route_id,service_id,trip_id\nR,S,T1\nR,S,T2\n";

// A stop_times of about `bytes` bytes: runs of rows of known and unknown trips and stops, quoted
// headsigns holding separators and line breaks, CRLF line ends, absent times and distances.
std::string stop_times_of(std::size_t bytes) {
    std::string out =
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,shape_dist_traveled\r\n";
    for (int n = 0; out.size() < bytes; ++n) {
        std::string trip = n % 7 == 0   ? std::string("X").append(std::to_string(n % 50))
                           : n % 2 == 0 ? "T1"
                                        : "T2";
        for (int s = 0; s < 5; ++s) {
            std::string stop = s == 3 && n % 5 == 0 ? std::string("Z").append(std::to_string(n % 11))
                               : s % 2 == 0         ? "A"
                                                    : "B";
            std::string time = std::to_string(5 + n % 20);
            time.append(":").append(std::to_string(10 + s)).append(":00");
            out.append(trip).append(",").append(s == 2 ? "" : time).append(",").append(time).append(",");
            out.append(stop).append(",").append(std::to_string(s + 1)).append(",");
            out.append(n % 3 == 0 ? "\"vers \"\"Nord\"\", via\nJaude\"" : "Sud").append(",");
            if (s != 4) {
                out.append(std::to_string(s * 120 + n % 9)).append(".5");
            }
            out.append("\r\n");
        }
    }
    return out;
}

std::filesystem::path write_feed(const test::TempDir& dir, const std::string& stop_times) {
    const auto path = dir / "feed.zip";
    test::write_file(
        path,
        test::build_zip({{"stops.txt", kStops},
                         {"trips.txt", kTrips},
                         {"calendar.txt", "service_id,monday,start_date,end_date\nS,1,20240101,20241231\n"},
                         {"stop_times.txt", stop_times}}));
    return path;
}

// The tables read again on each number of threads give the rows and ids that one thread gave.
void expect_read_as_on_one(const std::filesystem::path& path, const Tables& one,
                           std::initializer_list<unsigned> thread_counts) {
    const std::vector<Spelled> want = spelled(one.stop_times);
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(threads);
        auto many = read_tables(path, kMaxStopTimesBytes, threads);
        ASSERT_TRUE(many.has_value()) << many.error();
        EXPECT_TRUE(spelled(many->stop_times) == want);
        EXPECT_EQ(many->stop_times.trip_ids(), one.stop_times.trip_ids());
        EXPECT_EQ(many->stop_times.stop_ids(), one.stop_times.stop_ids());
    }
}

// A row holds its sequence as the timetable keeps it and its distance as a float: values out of either
// range are clamped or dropped, never wrapped.
TEST(ScheduleTables, RowsHoldSequencesClampedAndDistancesAsFloats) {
    struct Case {
        std::int64_t sequence;
        std::optional<double> dist;
        std::uint32_t want_sequence;
        double want_dist;  // NaN: absent
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {7, 1250.5, 7, 1250.5},
        {-3, 0.0, 0, 0.0},
        {std::int64_t{1} << 40, std::nullopt, 4294967295u, nan},
        {4294967295, 12345.678, 4294967295u, static_cast<double>(12345.678f)},
        {1, 1e40, 1, nan},
        {2, -1e40, 2, nan},
        {3, std::numeric_limits<double>::infinity(), 3, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        const StopTimes times{{"T", "S", c.sequence, 0, 0, c.dist}};
        EXPECT_EQ(times[0].sequence, c.want_sequence);
        if (std::isnan(c.want_dist)) {
            EXPECT_FALSE(times[0].has_dist());
        } else {
            EXPECT_EQ(static_cast<double>(times[0].dist), c.want_dist);
        }
    }
}

// Blocks without quotes are cut from their separators alone, and must give the rows the CSV reader
// gives: the same table with a quoted headsign on every row (which takes the reader's way) reads the
// same, whatever its line ends, blank lines, padded fields, short, too wide or undecodable rows.
TEST(ScheduleTables, RowsWithoutQuotesReadAsTheCsvReaderReadsThem) {
    auto table = [](bool quoted) {
        std::string out =
            "trip_id,stop_id,stop_sequence,arrival_time,departure_time,stop_headsign,"
            "shape_dist_traveled\n";
        for (int n = 0; n < 4000; ++n) {
            // UTF-8 from the first row on: the table is read as UTF-8, and the rows that are not are dropped.
            const std::string head = quoted ? "\"vers Nord, gare routière\"" : "vers Nord gare routière";
            const std::string trip = n % 3 == 0 ? "T1" : "T2";
            std::string row = trip + ",A," + std::to_string(n) + ",08:00:00,08:01:00," + head + ",";
            switch (n % 9) {
                case 0:
                    row = " " + trip + " , B ,  " + std::to_string(n) + " , 8:02:00 ,08:03:00," + head +
                          ", 1.5 ";
                    break;
                case 1:
                    row += "12.25\r\n\r\n";
                    break;
                case 2:
                    row += "3\r";
                    break;
                case 3:
                    row = trip + ",A," + std::to_string(n);
                    break;
                case 4:
                    row += std::string(300, ',');
                    break;
                case 5:
                    row = trip + ",\xff\xfe," + std::to_string(n) + ",08:00:00,08:01:00," + head + ",";
                    break;
                case 6:
                    row += "\n\n";
                    break;
                default:
                    row += "7";
                    break;
            }
            out += row;
            if (row.back() != '\n' && row.back() != '\r') {
                out += '\n';
            }
        }
        out += "T9,A,1,09:00:00,09:00:00," + std::string(quoted ? "\"x\"" : "x") + ",";  // no final line end
        return out;
    };
    test::TempDir dir;
    auto read = [&dir](const std::string& name, const std::string& times, unsigned threads) {
        const auto path = dir / name;
        test::write_file(
            path, test::build_zip({{"stops.txt", kStops}, {"trips.txt", kTrips}, {"stop_times.txt", times}}));
        auto tables = read_tables(path, kMaxStopTimesBytes, threads);
        EXPECT_TRUE(tables.has_value()) << tables.error();
        return tables ? spelled(tables->stop_times) : std::vector<Spelled>{};
    };
    const std::vector<Spelled> want = read("quoted.zip", table(true), 1);
    ASSERT_GT(want.size(), 3000u);
    EXPECT_EQ(want.back(), (Spelled{"T9", "A", 1, 9 * 3600, 9 * 3600, std::nan("")}));
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(read("plain.zip", table(false), threads) == want);
    }
}

// A table planned for many rows holds them in fewer, larger blocks, up to a bound, and reads them back
// the same; a plan comes too late once rows are held.
TEST(ScheduleTables, BlocksSizedFromThePlannedRows) {
    struct Case {
        std::uint64_t planned;
        std::size_t shift;
    };
    const Case cases[] = {
        {0, 14}, {500'000, 14}, {600'000, 15}, {3'000'000, 17}, {std::uint64_t{1} << 40, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planned);
        StopTimes times;
        times.plan_rows(c.planned);
        EXPECT_EQ(times.block_shift(), c.shift);
    }
    StopTimes times;
    times.plan_rows(100'000'000);
    const std::uint32_t trip = times.trip_index("T");
    const std::uint32_t stop = times.stop_index("S");
    const std::size_t rows = (std::size_t{1} << 18) + 5;
    for (std::size_t i = 0; i < rows; ++i) {
        times.push({trip, stop, static_cast<std::uint32_t>(i), static_cast<int>(i % 86400), 0, 0.0f});
    }
    times.plan_rows(0);
    EXPECT_EQ(times.block_shift(), 18u);
    EXPECT_EQ(times.block_count(), 2u);
    for (std::size_t i :
         {std::size_t{0}, std::size_t{1} << 17, (std::size_t{1} << 18) - 1, std::size_t{1} << 18, rows - 1}) {
        EXPECT_EQ(times[i].sequence, i);
    }
    const StopTimes copy = times;
    EXPECT_EQ(copy[rows - 1].sequence, rows - 1);
    EXPECT_EQ(copy.block_shift(), 18u);
}

TEST(ScheduleTables, StopTimesCapIsFourGibibytesByDefault) {
    EXPECT_EQ(kMaxStopTimesBytes, std::uint64_t{4} << 30);
}

// stop_times spans many inflated chunks and blocks; whatever the threads, its rows are those of one
// reader, in table order, ids unknown to stops and trips included.
TEST(ScheduleTables, StopTimesReadOnThreadsAsOnOne) {
    test::TempDir dir;
    const auto path = write_feed(dir, stop_times_of(3'000'000));
    auto one = read_tables(path, kMaxStopTimesBytes, 1);
    ASSERT_TRUE(one.has_value()) << one.error();
    const std::vector<Spelled> want = spelled(one->stop_times);
    ASSERT_GT(want.size(), 40'000u);
    EXPECT_EQ(want[0], (Spelled{"X0", "A", 1, 5 * 3600 + 10 * 60, 5 * 3600 + 10 * 60, 0.5}));
    EXPECT_EQ(want[2].arrival, StopTimes::kNoTime);
    EXPECT_TRUE(std::isnan(want[4].dist));
    EXPECT_EQ(want[3].stop, "Z0");
    expect_read_as_on_one(path, *one, {2u, 3u, 8u});
}

// Blocks reach the parsing threads in batches of about half a mebibyte: a table of two dozen batches,
// some of them ending inside a quoted field that spans lines, reads as on one thread.
TEST(ScheduleTables, StopTimesInManyBatchesReadAsOnOne) {
    test::TempDir dir;
    const std::string times = stop_times_of(12'000'000);
    const auto path = write_feed(dir, times);
    auto one = read_tables(path, kMaxStopTimesBytes, 1);
    ASSERT_TRUE(one.has_value()) << one.error();
    const std::vector<Spelled> want = spelled(one->stop_times);
    // Every row, the last batch's too: rows end in CRLF, the line breaks inside quotes in LF alone.
    std::size_t rows = 0;
    for (std::size_t at = times.find("\r\n"); at != std::string::npos; at = times.find("\r\n", at + 2)) {
        ++rows;
    }
    EXPECT_EQ(want.size(), rows - 1);
    expect_read_as_on_one(path, *one, {2u, 4u});
}

// The ids of stops and trips are numbered first, in the order of their tables, and those first met in
// stop_times after them in the order met, however late the other tables are read: a long trips.txt
// keeps many blocks of stop_times waiting for its ids.
TEST(ScheduleTables, IdsNumberedInTableOrderThenAsMet) {
    test::TempDir dir;
    std::string trips = "route_id,service_id,trip_id\n";
    std::vector<std::string> want_trips;
    for (int i = 0; i < 60'000; ++i) {
        want_trips.push_back("long-trip-name-" + std::to_string(i));
        trips.append("R,S,").append(want_trips.back()).append("\n");
    }
    std::string times = "trip_id,stop_id,stop_sequence,arrival_time,departure_time\n";
    for (int n = 0; times.size() < 2'000'000; ++n) {
        const std::string trip = n % 3 == 0 ? "new-" + std::to_string(n % 40) : want_trips[n % 500];
        times.append(trip).append(n % 4 == 0 ? ",C" : ",B").append(std::to_string(n % 13));
        times.append(",1,08:00:00,08:01:00\n");
    }
    const auto path = dir / "feed.zip";
    test::write_file(
        path, test::build_zip({{"stops.txt", kStops}, {"trips.txt", trips}, {"stop_times.txt", times}}));
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto tables = read_tables(path, kMaxStopTimesBytes, threads);
        ASSERT_TRUE(tables.has_value()) << tables.error();
        const std::vector<std::string>& trip_ids = tables->stop_times.trip_ids();
        ASSERT_EQ(trip_ids.size(), want_trips.size() + 40);
        EXPECT_TRUE(std::equal(want_trips.begin(), want_trips.end(), trip_ids.begin()));
        for (std::size_t i = 0; i < 40; ++i) {
            EXPECT_EQ(trip_ids[want_trips.size() + i], "new-" + std::to_string(i * 3 % 40));
        }
        const std::vector<std::string>& stop_ids = tables->stop_times.stop_ids();
        ASSERT_EQ(stop_ids.size(), 2u + 26u);
        EXPECT_EQ(stop_ids[0], "A");
        EXPECT_EQ(stop_ids[1], "B");
        EXPECT_EQ(stop_ids[2], "C0");
        EXPECT_EQ(stop_ids[3], "B1");
        ASSERT_GT(tables->stop_times.size(), 30'000u);
        const StopTimes::Row& last = tables->stop_times[tables->stop_times.size() - 1];
        EXPECT_EQ(trip_ids[last.trip].substr(0, 4), tables->stop_times.size() % 3 == 1 ? "new-" : "long");
        EXPECT_EQ(tables->stop_times[1].trip, *tables->stop_times.find_trip(want_trips[1]));
        EXPECT_EQ(tables->stop_times[1].stop, *tables->stop_times.find_stop("B1"));
    }
}

// Its own cap bounds stop_times, in place of the archive's caps on tables read whole, which the other
// tables still meet; passing it refuses the archive with the reason. A missing stop_times is no
// schedule.
TEST(ScheduleTables, StopTimesIsBoundedByItsOwnCap) {
    test::TempDir dir;
    const std::string times = stop_times_of(600'000);
    const auto path = write_feed(dir, times);
    struct Case {
        std::string_view name;
        gtfs::InflateCaps archive_caps;
        std::uint64_t cap;
        bool fits;
    };
    const Case cases[] = {
        {"under both", {}, times.size(), true},
        {"over the archive's caps, under its own", {300'000, 400'000}, times.size(), true},
        {"over its own cap", {}, times.size() - 1, false},
        {"well over its own cap", {}, 100'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned threads : {1u, 4u}) {
            auto archive = gtfs::Archive::open(path, c.archive_caps);
            ASSERT_TRUE(archive.has_value()) << archive.error();
            auto tables = read_tables(*archive, c.cap, threads);
            ASSERT_EQ(tables.has_value(), c.fits) << (tables ? "" : tables.error());
            if (c.fits) {
                EXPECT_EQ(tables->calendar.size(), 1u);
                EXPECT_GT(tables->stop_times.size(), 1000u);
            } else {
                EXPECT_EQ(tables.error_code(), own_code(OwnErr::ArchiveTooLarge));
                EXPECT_NE(tables.error().find("stop_times.txt"), std::string::npos) << tables.error();
            }
        }
    }
    test::write_file(dir / "bare.zip", test::build_zip({{"stops.txt", kStops}, {"trips.txt", kTrips}}));
    auto bare = read_tables(dir / "bare.zip");
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error(), "archive sans stops.txt, trips.txt ou stop_times.txt");
}

// shapes.txt arrives as paths, each shape's points in sequence order whatever their order in the table,
// a shape given in two runs apart made one path; its own distances are kept only when every point has a
// usable one, and a shape of one point is no path.
TEST(ScheduleTables, ShapesMadeIntoPathsFromRunsOfPoints) {
    test::TempDir dir;
    const std::string shapes =
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
        "split,45.002,3.0,3,20\nsplit,45.0,3.0,1,0\n"
        "gap,45.0,3.0,1,0\ngap,45.001,3.0,2,\ngap,45.002,3.0,3,20\n"
        "split,45.001,3.0,2,10\n"
        "nan,45.0,3.0,1,nan\nnan,45.001,3.0,2,10\n"
        "single,45.0,3.0,1,0\n";
    const auto path = dir / "feed.zip";
    test::write_file(path, test::build_zip({{"stops.txt", kStops},
                                            {"trips.txt", kTrips},
                                            {"shapes.txt", shapes},
                                            {"stop_times.txt", stop_times_of(1000)}}));
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto tables = read_tables(path, kMaxStopTimesBytes, threads);
        ASSERT_TRUE(tables.has_value()) << tables.error();
        EXPECT_TRUE(tables->shape_points.empty());
        ASSERT_TRUE(tables->shape_paths.has_value());
        const ShapePaths& made = *tables->shape_paths;
        EXPECT_EQ(made.index.size(), 3u);
        EXPECT_FALSE(made.index.contains("single"));
        const std::uint32_t split = made.index.at("split");
        ASSERT_EQ(made.paths[split].pts.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(made.paths[split].pts[i].lat, 45.0 + 0.001 * static_cast<double>(i));
        }
        EXPECT_NEAR(made.paths[split].cum_m.back(), 222.4, 0.1);
        EXPECT_EQ(made.dist[split], (std::vector<double>{0.0, 10.0, 20.0}));
        EXPECT_TRUE(made.dist[made.index.at("gap")].empty());
        EXPECT_TRUE(made.dist[made.index.at("nan")].empty());
    }
}

}  // namespace
}  // namespace korvane::schedule

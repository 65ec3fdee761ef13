// Shape points grouped per shape and put in sequence order.
#include "gtfs/shapes.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

Shapes read_built(const std::vector<test::ZipEntry>& entries) {
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip(entries));
    auto archive = Archive::open(dir / "feed.zip");
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    Shapes whole = read_shapes(*archive);
    // Read row by row as the table inflates, the shapes must be the same.
    EXPECT_TRUE(read_shapes_overlapped(*archive) == whole);
    // And so must they, taken off the archive and inflating on a thread of their own.
    if (auto packed = archive->pack("shapes.txt", 1u << 30); packed && *packed) {
        PackedTable table(std::move(**packed));
        ShapeCollector kept;
        Shapes got = stream_shapes(*archive, table, kept.sink()) ? kept.take() : Shapes{};
        EXPECT_TRUE(got == whole);
    }
    return whole;
}

std::vector<double> lats(const std::vector<geo::LatLon>& points) {
    std::vector<double> out;
    for (const geo::LatLon& p : points) {
        out.push_back(p.lat);
    }
    return out;
}

TEST(GtfsShapes, SequenceFromField) {
    struct Case {
        std::string_view field;
        std::uint32_t want;
    };
    constexpr Case kCases[] = {
        {"0", 0},
        {"1", 1},
        {"2.7", 2},
        {"2.9999", 2},
        {"-1", 0},
        {"-0.5", 0},
        {"0.9", 0},
        {"", 0},
        {"abc", 0},
        {"12abc", 0},
        {"1e3", 1000},
        {"+5", 5},
        {" 7 ", 7},
        {"nan", 0},
        {"NaN", 0},
        {"inf", 4294967295u},
        {"-inf", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"1e300", 4294967295u},
        {"1e400", 4294967295u},
        {"-1e400", 0},
        {"1e-400", 0},
        {"4294967294.9", 4294967294u},
        {"--1", 0},
        {"+-1", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(sequence_from_field(c.field), c.want);
    }
}

TEST(GtfsShapes, SortsEachShapeBySequenceStably) {
    // Latitudes number the rows in file order; the wanted order is read off them.
    Shapes s = read_built({{"shapes.txt",
                            "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
                            "S,1,0,3\n"
                            "S,2,0,2.7\n"
                            "S,3,0,-1\n"
                            "S,4,0,\n"
                            "S,5,0,1\n"
                            "S,6,0,0\n"
                            "S,7,0,2\n"
                            "S,8,0,x\n"}});
    ASSERT_EQ(s.size(), 1u);
    // Zeros (-1, empty, 0, x) keep file order, then 1, then the two 2s (2.7 first in file), then 3.
    EXPECT_EQ(lats(s.at("S")), (std::vector<double>{3, 4, 6, 8, 5, 2, 7, 1}));
}

TEST(GtfsShapes, GroupsInterleavedShapes) {
    Shapes s = read_built({{"shapes.txt",
                            "shape_pt_sequence,shape_pt_lon,shape_pt_lat,shape_id\n"
                            "2,0.5,12,B\n"
                            "1,1.5,11,A\n"
                            "1,0.25,11,B\n"
                            "2,2.5,12,A\n"
                            "1,9,99,C\n"
                            "3,0.75,13,B\n"}});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.at("A"), (std::vector<geo::LatLon>{{11, 1.5}, {12, 2.5}}));
    EXPECT_EQ(s.at("B"), (std::vector<geo::LatLon>{{11, 0.25}, {12, 0.5}, {13, 0.75}}));
    EXPECT_EQ(s.at("C"), (std::vector<geo::LatLon>{{99, 9}}));  // a single point is kept
}

TEST(GtfsShapes, BadCoordinatesSkipRowEmptyIdDoesNot) {
    Shapes s = read_built({{"shapes.txt",
                            "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
                            "S,45.5,3.1,1\n"
                            "S,,3.1,2\n"
                            "S,45.5,,3\n"
                            "S,north,3.1,4\n"
                            "S,45.5,3.1e,5\n"
                            "S,nan,3.1,6\n"
                            "S,45.5,inf,7\n"
                            "S,+45.75,-3.25,8\n"
                            ",1,2,1\n"
                            "\"\",3,4,0\n"
                            "S\n"}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at("S"), (std::vector<geo::LatLon>{{45.5, 3.1}, {45.75, -3.25}}));
    EXPECT_EQ(s.at(""), (std::vector<geo::LatLon>{{3, 4}, {1, 2}}));
}

TEST(GtfsShapes, RowsCutAndCheckedAsTheReaderDoes) {
    // Without quotes the streamed blocks take a shorter way: it must cut, trim and drop rows the same.
    std::string too_wide = "S,6,0,6";
    for (int i = 0; i < 300; ++i) {
        too_wide += ",x";
    }
    Shapes s = read_built({{"shapes.txt",
                            "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
                            "S\xC3\xA9,1,0,1\n"      // the first byte beyond ASCII: a UTF-8 table
                            " S , 2 ,\t0 , 20 \r\n"  // padded fields, CRLF
                            "S,3,0,30\rS,4,0,40\n"   // a lone CR ends a row
                            "\n\r\n\n"               // blank lines
                            "S\xFF,5,0,5\n"          // not UTF-8: dropped
                                + too_wide + "\n" +  // more than kMaxRowFields fields: dropped
                                "S,7\n"              // no longitude: dropped
                                "S,8,0,10,,\n"       // fields beyond the table's
                                "T,9,0,1"}});        // no line end at the very end
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.at("S\xC3\xA9"), (std::vector<geo::LatLon>{{1, 0}}));
    EXPECT_EQ(lats(s.at("S")), (std::vector<double>{8, 2, 3, 4}));
    EXPECT_EQ(s.at("T"), (std::vector<geo::LatLon>{{9, 0}}));
}

TEST(GtfsShapes, CoordinatesParseExactly) {
    // Each value must come out as the nearest double, the same as the C library gives.
    const std::vector<std::string> values = {"45.7657",
                                             "-82.458519",
                                             "3",
                                             "-0",
                                             "0.1",
                                             ".5",
                                             "5.",
                                             "+2.25",
                                             "1e2",
                                             "-1.5E-3",
                                             "27.954819",
                                             "0.000000000000001",
                                             "999999999999999",
                                             "123456789012345678",
                                             "45.76570000000000001",
                                             "1.7976931348623157e308",
                                             "7.2845600000000",
                                             "-0.000001",
                                             "89.999999999999",
                                             "2.9999999999999996"};
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        csv += "S," + values[i] + ",0," + std::to_string(i) + "\n";
    }
    Shapes s = read_built({{"shapes.txt", csv}});
    const auto& points = s.at("S");
    ASSERT_EQ(points.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        const double want = std::strtod(values[i].c_str(), nullptr);
        EXPECT_EQ(points[i].lat, want);
        EXPECT_EQ(std::signbit(points[i].lat), std::signbit(want));
    }
}

TEST(GtfsShapes, MissingSequenceColumnKeepsFileOrder) {
    Shapes s = read_built({{"feed/shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon\nS,3,0\nS,1,0\nS,2,0\n"}});
    EXPECT_EQ(lats(s.at("S")), (std::vector<double>{3, 1, 2}));
}

TEST(GtfsShapes, AbsentOrUnreadableTableGivesNoShapes) {
    EXPECT_TRUE(read_built({{"routes.txt", "route_id\nR\n"}}).empty());
    EXPECT_TRUE(read_built({{"Shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon\nS,1,2\n"}}).empty());
    EXPECT_TRUE(read_built({{"shapes.txt", ""}}).empty());
}

TEST(GtfsShapes, ParallelReadingMatchesSingleThread) {
    // Over the size at which pieces are read on threads, with shapes cut by piece boundaries,
    // interleaved shapes, shuffled and repeated sequences and rows to skip.
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    std::uint32_t state = 12345;
    auto rnd = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int row = 0;
    while (csv.size() < (6u << 20)) {
        const std::uint32_t shape = rnd() % 400;
        const int run = static_cast<int>(rnd() % 3000);
        for (int i = 0; i < run; ++i, ++row) {
            const std::uint32_t r = rnd();
            csv += 'S';
            csv += std::to_string(r % 13 == 0 ? r % 400 : shape);
            csv += ',';
            csv += r % 101 == 0 ? std::string("x") : std::to_string(row);
            csv += ',';
            csv += std::to_string(i);
            csv += ".5,";
            csv += std::to_string(r % 7 == 0 ? static_cast<int>(r % 50) : i);
            csv += r % 2 ? "\n" : "\r\n";
        }
    }
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip({{"shapes.txt", csv}}));
    auto archive = Archive::open(dir / "feed.zip");
    ASSERT_TRUE(archive.has_value());
    const Shapes single = read_shapes(*archive, 1);
    EXPECT_EQ(single.size(), 400u);
    for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(read_shapes(*archive, threads) == single);
    }
    EXPECT_TRUE(read_shapes_overlapped(*archive) == single);
    // Handed over shape by shape as the table inflates: a shape whose rows are together comes once, the
    // others come again with all their points, last.
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        std::mutex guard;
        Shapes got;
        std::map<std::string, int> times;
        ASSERT_TRUE(stream_shapes(
            *archive,
            [&](std::string id, std::vector<geo::LatLon> points) {
                std::lock_guard hold(guard);
                ++times[id];
                got.insert_or_assign(std::move(id), std::move(points));
            },
            threads));
        EXPECT_TRUE(got == single);
        EXPECT_EQ(times.size(), single.size());
        for (const auto& [id, n] : times) {
            EXPECT_LE(n, 2) << id;
        }
    }
}

// A table whose every shape is in one run of rows hands each shape over once.
TEST(GtfsShapes, StreamedShapesInRunsComeOnce) {
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    for (int shape = 0; csv.size() < (3u << 20); ++shape) {
        for (int i = 40; i > 0; --i) {
            csv += 'S';
            csv += std::to_string(shape);
            csv += ',';
            csv += std::to_string(i);
            csv += ".25,2.5,";
            csv += std::to_string(i);
            csv += '\n';
        }
    }
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip({{"shapes.txt", csv}}));
    auto archive = Archive::open(dir / "feed.zip");
    ASSERT_TRUE(archive.has_value());
    const Shapes single = read_shapes(*archive, 1);
    std::mutex guard;
    std::map<std::string, int> times;
    Shapes got;
    ASSERT_TRUE(stream_shapes(
        *archive,
        [&](std::string id, std::vector<geo::LatLon> points) {
            std::lock_guard hold(guard);
            ++times[id];
            got.insert_or_assign(std::move(id), std::move(points));
        },
        4));
    EXPECT_TRUE(got == single);
    for (const auto& [id, n] : times) {
        ASSERT_EQ(n, 1) << id;
    }
    EXPECT_EQ(got.begin()->second.front().lat, 1.25);
}

// A small feed's shapes.txt of many short shapes, with one shape split across the table.
std::string many_small_shapes() {
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    for (int shape = 0; shape < 700; ++shape) {
        for (int i = 12; i > 0; --i) {
            csv += 'S';
            csv += std::to_string(shape);
            csv += ',';
            csv += std::to_string(shape % 80);
            csv += '.';
            csv += std::to_string(i);
            csv += "0123456,";
            csv += std::to_string(i);
            csv += ".5,";
            csv += std::to_string(i);
            csv += '\n';
        }
        if (shape == 350) {
            csv += "S3,9.5,9.5,99\n";
        }
    }
    return csv;
}

TEST(GtfsShapes, PackedShapesHandedOnFromEitherThread) {
    // The shapes the reading thread completes are handed on by its helper (the inflating thread once done,
    // or a thread of their own from the start) or by itself: the same shapes whichever thread handed
    // which, and a sink's failure on any is rethrown.
    test::TempDir dir;
    test::write_file(dir / "feed.zip", test::build_zip({{"shapes.txt", many_small_shapes()}}));
    auto archive = Archive::open(dir / "feed.zip");
    ASSERT_TRUE(archive.has_value());
    const Shapes whole = read_shapes(*archive, 1);
    ASSERT_EQ(whole.size(), 700u);
    ASSERT_EQ(whole.at("S3").size(), 13u);
    for (ShapeHelper helper : {ShapeHelper::AfterInflate, ShapeHelper::OwnThread}) {
        SCOPED_TRACE(helper == ShapeHelper::OwnThread ? "own thread" : "after inflating");
        for (int round = 0; round < 12; ++round) {
            auto packed = archive->pack("shapes.txt", 1u << 30);
            ASSERT_TRUE(packed && *packed);
            PackedTable table(std::move(**packed));
            ShapeCollector kept;
            ASSERT_TRUE(stream_shapes(*archive, table, kept.sink(), 2, helper));
            ASSERT_TRUE(kept.take() == whole) << round;
        }
        for (int fails_at : {1, 200, 690}) {
            auto packed = archive->pack("shapes.txt", 1u << 30);
            ASSERT_TRUE(packed && *packed);
            PackedTable table(std::move(**packed));
            std::atomic<int> calls{0};
            const ShapeSink failing = [&calls, fails_at](std::string, std::vector<geo::LatLon>) {
                if (++calls == fails_at) {
                    throw std::runtime_error("sink");
                }
            };
            EXPECT_THROW(stream_shapes(*archive, table, failing, 2, helper), std::runtime_error) << fails_at;
        }
    }
}

TEST(GtfsShapes, LargeShapeKeepsEveryPointInOrder) {
    // Descending sequences force the sort path on a shape long enough to grow its vectors many times.
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        csv += "L," + std::to_string(i) + ",0," + std::to_string(n - i) + "\n";
    }
    Shapes s = read_built({{"shapes.txt", csv}});
    const auto& points = s.at("L");
    ASSERT_EQ(points.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(points[static_cast<std::size_t>(i)].lat, n - 1 - i);
    }
}

}  // namespace
}  // namespace korvane::gtfs

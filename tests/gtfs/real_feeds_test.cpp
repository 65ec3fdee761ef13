// Real published feeds, checked against counts taken from them with other tools.
#include <map>
#include <string>
#include <thread>

#include <sched.h>

#include <gtest/gtest.h>

#include "gtfs/load.hpp"
#include "support/http_server.hpp"
#include "support/same_trips.hpp"
#include "support/temp_dir.hpp"

namespace korvane::gtfs {
namespace {

// The two halves of a read: data comes through the deliver callback, shapes as the return value of
// read_archive.
struct Loaded {
    StaticData data;
    Shapes shapes;
};

// Reads a bundled archive directly, with no cache or download. The callback writes to locals by
// reference, which works because delivery happens before read_archive returns; the count checks
// that it happened exactly once.
Loaded read_feed(std::string_view relative) {
    auto archive = Archive::open(test::data_path(relative));
    EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error());
    Loaded out;
    int calls = 0;
    out.shapes = read_archive(*archive, [&](StaticData d) {
        ++calls;
        out.data = std::move(d);
    });
    EXPECT_EQ(calls, 1);
    return out;
}

// Complements the number of shapes: points that were lost, or read twice, change this sum even
// when the shape ids are complete.
std::size_t point_count(const Shapes& shapes) {
    std::size_t n = 0;
    for (const auto& [id, points] : shapes) {
        n += points.size();
    }
    return n;
}

TEST(GtfsRealFeeds, NiceLignesDAzurWithoutShapes) {
    Loaded f = read_feed("gtfs/fr-nice-lignes-dazur-partial-20250909.zip");
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 113u);
    EXPECT_EQ(d.route_by_suffix.size(), 113u);
    EXPECT_EQ(d.trips.size(), 24690u);
    EXPECT_EQ(d.stop_names.size(), 4485u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    EXPECT_TRUE(d.stats.table_errors.empty());
    // The archive has no shapes, yet the trip checked below still gives a shape id: the id comes
    // from the trip's own row and is not checked against the shapes.
    EXPECT_TRUE(f.shapes.empty());

    const Route& l1 = d.routes.at("L1");
    EXPECT_EQ(l1.short_name, "L1");
    EXPECT_EQ(l1.long_name, "Hôpital Pasteur - Henri Sappia");
    EXPECT_EQ(l1.kind, RouteKind::Tram);
    EXPECT_EQ(l1.color, (Rgb{0xD2, 0x0A, 0x11}));
    EXPECT_EQ(l1.text_color, (Rgb{0xFF, 0xFF, 0xFF}));
    const Route& c32 = d.routes.at("C32");
    EXPECT_EQ(c32.kind, RouteKind::Bus);  // route_type 715
    EXPECT_EQ(c32.color, (Rgb{0xA8, 0x64, 0x34}));
    EXPECT_EQ(c32.text_color, (Rgb{0, 0, 0}));

    std::map<RouteKind, int> kinds;
    for (const auto& [id, r] : d.routes) {
        ++kinds[r.kind];
    }
    // Comparing the whole map also rules out further kinds: 4 trams and 109 buses make up the 113
    // routes.
    EXPECT_EQ(kinds, (std::map<RouteKind, int>{{RouteKind::Tram, 4}, {RouteKind::Bus, 109}}));

    const Trip& t = d.trips.at("4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69");
    EXPECT_EQ(d.route_id(t), "75");
    EXPECT_EQ(d.headsign(t), "Gare SNCF");
    EXPECT_EQ(d.shape_id(t), "750032");
    // Two stop ids with the same name: entries are kept by id, not merged by name.
    EXPECT_EQ(d.stop_names.at("1"), "Abattoirs");
    EXPECT_EQ(d.stop_names.at("place_101376"), "Abattoirs");
    // With no route id given, the route is found through the trip id. The result is a pointer,
    // null when nothing matches, so it is checked before the next line reads through it.
    ASSERT_NE(d.route("", "4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69"), nullptr);
    EXPECT_EQ(d.route("", "4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-69")->id, "75");
}

TEST(GtfsRealFeeds, UsfBullRunnerWithShapes) {
    Loaded f = read_feed("gtfs/us-usf-bullrunner-gtfs.zip");
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 6u);
    EXPECT_EQ(d.trips.size(), 15u);
    EXPECT_EQ(d.stop_names.size(), 125u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    const Route& a = d.routes.at("A");
    EXPECT_EQ(a.long_name, "Green Campus Loop");
    EXPECT_EQ(a.kind, RouteKind::Bus);
    EXPECT_EQ(a.color, (Rgb{0x00, 0x57, 0x3C}));
    EXPECT_EQ(d.stop_names.at("101"), "Math & Engineering");  // written with a trailing space
    EXPECT_EQ(d.route_id(d.trips.at("3")), "B");
    EXPECT_EQ(d.shape_id(d.trips.at("3")), "1");

    // Must hold before the per-shape checks: the six sizes below add up to the 1522 points, so no
    // point is unaccounted for.
    ASSERT_EQ(f.shapes.size(), 6u);
    EXPECT_EQ(point_count(f.shapes), 1522u);
    const std::map<std::string, std::size_t> sizes = {{"0", 245}, {"1", 181}, {"2", 214},
                                                      {"3", 312}, {"4", 252}, {"5", 318}};
    for (const auto& [id, n] : sizes) {
        EXPECT_EQ(f.shapes.at(id).size(), n) << id;
    }
    const auto& s0 = f.shapes.at("0");
    // The two ends pin the direction and order of the points, which the counts cannot show.
    EXPECT_EQ(s0.front(), (geo::LatLon{28.0638055258, -82.4189883471}));
    EXPECT_EQ(s0.back(), (geo::LatLon{28.0638504959, -82.4189856648}));
}

// The demo networks live in data/demo, beside tests/data.
std::string demo(std::string_view file) {
    return "../../data/demo/" + std::string(file);
}

TEST(GtfsRealFeeds, ClermontT2cComplete) {
    Loaded f = read_feed(demo("t2c-clermont-ferrand.zip"));
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 55u);
    EXPECT_EQ(d.route_by_suffix.size(), 55u);
    EXPECT_EQ(d.trips.size(), 6810u);
    EXPECT_EQ(d.stop_names.size(), 2333u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    EXPECT_TRUE(d.stats.table_errors.empty());

    const Route& tram = d.routes.at("11821953316814895");
    EXPECT_EQ(tram.short_name, "A");
    EXPECT_EQ(tram.long_name, "Tram A");
    EXPECT_EQ(tram.kind, RouteKind::Tram);
    EXPECT_EQ(tram.color, (Rgb{0xad, 0x26, 0x24}));
    EXPECT_EQ(tram.text_color, (Rgb{0xff, 0xff, 0xff}));
    const Route& l3 = d.routes.at("11821953316814882");
    EXPECT_EQ(l3.short_name, "3");
    EXPECT_EQ(l3.kind, RouteKind::Bus);
    EXPECT_EQ(l3.color, (Rgb{0xed, 0x6e, 0x00}));
    int with_color = 0, trams = 0;
    for (const auto& [id, r] : d.routes) {
        // Adds 1 for a route that has a colour and 0 for one that has none, so 55 means that no
        // route of this feed lacks one.
        with_color += r.color.has_value();
        trams += r.kind == RouteKind::Tram;
    }
    EXPECT_EQ(with_color, 55);
    EXPECT_EQ(trams, 1);

    const Trip& t = d.trips.at("4503749951498677");
    EXPECT_EQ(d.route_id(t), "11821953316814889");
    EXPECT_EQ(d.headsign(t), "ROYAT Pépinière");
    // In this feed the trip's shape id is the same text as its trip id, so this line alone would
    // not notice the two columns being mixed up; the Nice and Tampa feeds have ids that differ.
    EXPECT_EQ(d.shape_id(t), "4503749951498677");
    EXPECT_EQ(d.stop_names.at("3377850044383370"), "Pasteur Gilbert");
    EXPECT_EQ(d.route("", "4503749951498677")->short_name, "5");

    EXPECT_EQ(f.shapes.size(), 344u);
    EXPECT_EQ(point_count(f.shapes), 55640u);
    const auto& shape = f.shapes.at("4503749951498677");
    ASSERT_EQ(shape.size(), 225u);
    EXPECT_EQ(shape.front(), (geo::LatLon{45.7974, 3.05248}));
    EXPECT_EQ(shape.back(), (geo::LatLon{45.7656, 3.04175}));
    // The 6810 trips share 344 shapes, and none may point to a missing one. The assertion stops at
    // the first gap rather than reporting thousands of trips.
    for (const auto& [id, trip] : d.trips) {
        ASSERT_TRUE(f.shapes.contains(std::string(d.shape_id(trip)))) << id;
    }
}

TEST(GtfsRealFeeds, HartTampaLargest) {
    Loaded f = read_feed(demo("hart-tampa.zip"));
    const StaticData& d = f.data;
    EXPECT_EQ(d.routes.size(), 37u);
    EXPECT_EQ(d.trips.size(), 13217u);
    EXPECT_EQ(d.stop_names.size(), 2349u);
    EXPECT_EQ(d.stats.skipped_rows, 0u);
    EXPECT_EQ(d.routes.at("800").long_name, "Tampa Historic Street Car");
    EXPECT_EQ(d.routes.at("800").kind, RouteKind::Tram);
    EXPECT_EQ(d.routes.at("800").color, (Rgb{0xff, 0xff, 0x00}));
    EXPECT_EQ(d.routes.at("800").text_color, (Rgb{0, 0, 0}));
    EXPECT_EQ(d.routes.at("PWT").kind, RouteKind::Ferry);
    // Black that the feed states, not a missing colour: color is optional, and a route without one
    // would hold no value and fail this comparison.
    EXPECT_EQ(d.routes.at("PWT").color, (Rgb{0, 0, 0}));
    EXPECT_EQ(d.routes.at("1").kind, RouteKind::Bus);
    EXPECT_EQ(d.headsign(d.trips.at("1678224")), "North to University Area");
    EXPECT_EQ(d.stop_names.at("1013"), "N Boulevard @ Yukon St");

    EXPECT_EQ(f.shapes.size(), 170u);
    EXPECT_EQ(point_count(f.shapes), 45835u);
    const auto& shape = f.shapes.at("47387");
    ASSERT_EQ(shape.size(), 253u);
    EXPECT_EQ(shape.front(), (geo::LatLon{27.954819, -82.458519}));
    EXPECT_EQ(shape.back(), (geo::LatLon{28.065519, -82.429419}));
}

// Read at once on several threads, or on one CPU table after table, every bundled feed gives what
// reading its tables one by one gives.
TEST(GtfsRealFeeds, ReadAtOnceAsTableAfterTable) {
    const std::string feeds[] = {"gtfs/fr-nice-lignes-dazur-partial-20250909.zip",
                                 "gtfs/us-usf-bullrunner-gtfs.zip", demo("t2c-clermont-ferrand.zip"),
                                 demo("hart-tampa.zip")};
    for (const std::string& feed : feeds) {
        SCOPED_TRACE(feed);
        auto archive = Archive::open(test::data_path(feed));
        ASSERT_TRUE(archive.has_value()) << archive.error();
        // The reference for both runs: first the tables, then the shapes, with no overlap between
        // them.
        const StaticData want_data = read_static_data(*archive);
        const Shapes want_shapes = read_shapes(*archive, 1);
        for (bool one_cpu : {false, true}) {
            SCOPED_TRACE(one_cpu ? "one CPU" : "every CPU");
            // Each run reads through a newly opened archive, so nothing left over from the
            // reference or the previous run can affect it.
            auto reopened = archive->reopen();
            ASSERT_TRUE(reopened.has_value()) << reopened.error();
            Loaded got;
            // The CPU mask is per thread: only this reader is held to one.
            std::thread reader([&reopened, &got, one_cpu] {
                if (one_cpu) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    // The CPU the thread is running on at that moment is one it is allowed to use;
                    // a fixed number such as 0 might be outside the mask of a container. Threads
                    // started later by this reader inherit the mask, so the whole read stays on
                    // one CPU.
                    CPU_SET(static_cast<int>(sched_getcpu()), &one);
                    // The 0 stands for the calling thread. A failure here leaves only the lambda,
                    // and the comparisons after the join then fail too, because got is still
                    // empty.
                    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
                }
                got.shapes = read_archive(*reopened, [&got](StaticData d) { got.data = std::move(d); });
            });
            // got belongs to the reader until this join; comparing any earlier would be a data
            // race. The narrowed mask ends with the thread, so the next feed starts without it.
            reader.join();
            // Plain equality inside EXPECT_TRUE keeps these large maps out of the failure message.
            EXPECT_TRUE(got.data.routes == want_data.routes);
            EXPECT_TRUE(got.data.route_by_suffix == want_data.route_by_suffix);
            EXPECT_TRUE(test::same_trips(got.data, want_data));
            EXPECT_TRUE(got.data.stop_names == want_data.stop_names);
            // The statistics must match as well: reading in parallel may neither lose nor double
            // what the single tables report.
            EXPECT_EQ(got.data.stats.skipped_rows, want_data.stats.skipped_rows);
            EXPECT_EQ(got.data.stats.wide_rows, want_data.stats.wide_rows);
            EXPECT_EQ(got.data.stats.table_errors, want_data.stats.table_errors);
            EXPECT_EQ(got.data.stats.windows1252_tables, want_data.stats.windows1252_tables);
            EXPECT_TRUE(got.shapes == want_shapes);
        }
    }
}

TEST(GtfsRealFeeds, ClermontThroughDownloadAndCache) {
    const std::string bytes = test::read_file(test::data_path(demo("t2c-clermont-ferrand.zip")));
    // Guards against serving an empty body, which would make a missing data file look like a fault
    // in load. bytes is declared before the server because the handler refers to it.
    ASSERT_FALSE(bytes.empty());
    test::HttpServer server([&bytes](httplib::Server& s) {
        s.Get("/t2c.zip", [&bytes](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes, "application/zip");
        });
    });
    test::TempDir root;
    std::size_t routes = 0;
    // The only test here that takes a real feed through load itself. Its counts repeat those of
    // the direct read above, 55 routes and 344 shapes, so the way through the network and the
    // cache must change nothing.
    auto shapes = load(
        "t2c-clermont-ferrand", server.url("/t2c.zip"), [&routes](StaticData d) { routes = d.routes.size(); },
        root.path());
    ASSERT_TRUE(shapes.has_value()) << shapes.error();
    EXPECT_EQ(routes, 55u);
    EXPECT_EQ(shapes->size(), 344u);
    // The hyphens of the id are dropped from the file name, and the stored archive is byte for
    // byte what the server sent.
    EXPECT_EQ(test::read_file(root / "gtfs" / "t2cclermontferrand.zip"), bytes);
}

}  // namespace
}  // namespace korvane::gtfs

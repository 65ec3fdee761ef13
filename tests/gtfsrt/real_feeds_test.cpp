// Real feeds captured from producers: sizes, quirks and a few vehicles checked against counts made
// independently with `protoc --decode_raw` (tests/data/gtfsrt/census.py).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtfsrt/decode.hpp"
#include "gtfsrt/fetch.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace korvane::gtfsrt {
namespace {

// Decodes captured feeds from disk, turns each into vehicle reports and compares these with a
// table of known counts and positions. The table drives the first test; the second looks closely
// at one feed's header and descriptive fields; the third serves two feeds from a local HTTP server
// and checks how the combined fetch orders and keys them. Report keys start with the feed's index,
// so the same capture yields "0:" or "1:" keys depending on its place in the request.
struct Sample {
    const char* key;
    double lat;
    double lon;
    std::optional<std::uint64_t> timestamp;
};

struct RealFeed {
    const char* file;
    // Counts every decoded entity, while usable counts only those that yield a report: the
    // trip-update capture has 91 against 0.
    std::size_t entities;
    std::size_t usable;
    std::vector<Sample> samples;  // first, second and last usable vehicle
};

// Built once, on the first call, and handed out by reference, so the rows outlive any loop over
// them.
const std::vector<RealFeed>& real_feeds() {
    static const std::vector<RealFeed> feeds = {
        {"fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb",
         184,
         184,
         {{"0:v:TCA107747", 43.6606102, 7.1784878, 1757407461},
          {"0:v:RLA317", 43.7009315, 7.2758899, 1757407461},
          {"0:v:RLA361", 43.7100754, 7.2878532, 1757407459}}},
        {"pl-poznan-ztm-vehicle-positions-20200223T140835Z.pb",
         283,
         283,
         {{"0:v:4051", 52.4104691, 17.0088596, 1582466910},
          {"0:v:4044", 52.4053307, 17.0625191, 1582466910},
          {"0:v:8318", 52.4653397, 16.9162102, 1582466900}}},
        // No header timestamp and none on the vehicle.
        {"test-fixture-bindings-vehicle_position-1entity.pb", 1, 1, {{"0:v:1", 47.0, -122.0, std::nullopt}}},
        // Trip updates only: every entity lacks a vehicle.
        {"us-bart-trip-updates-only-20190807T174521Z.pb", 91, 0, {}},
        {"us-hart-vehicle-positions-empty-20210307T084955Z.pb", 0, 0, {}},
        // Header extension 1000; vehicles take the header's timestamp.
        {"us-usf-bullrunner-vehicle-positions-20170913T145255Z.pb",
         10,
         10,
         {{"0:v:1536", 28.0662212, -82.4176941, 1505314375},
          {"0:v:1537", 28.0546474, -82.4135132, 1505314375},
          {"0:v:9012", 28.0573006, -82.4137115, 1505314375}}},
    };
    return feeds;
}

std::string feed_bytes(const char* file) {
    return test::read_file(test::data_path(std::string("gtfsrt/") + file));
}

// Uses only non-fatal checks, so one bad vehicle shows all its differences at once. The timestamps
// are optionals: a missing one equals only another missing one, not zero.
void expect_sample(const VehicleReport& r, const Sample& s) {
    EXPECT_EQ(r.key, s.key);
    EXPECT_NEAR(r.lat, s.lat, 1e-6);  // the census prints 7 decimals
    EXPECT_NEAR(r.lon, s.lon, 1e-6);
    EXPECT_EQ(r.timestamp, s.timestamp);
}

TEST(GtfsrtRealFeeds, EntitiesAndUsableVehiclesMatchTheCensus) {
    for (const RealFeed& f : real_feeds()) {
        SCOPED_TRACE(f.file);
        std::string bytes = feed_bytes(f.file);
        // Empty bytes get past this check only where the table expects no entities; elsewhere the
        // test stops here with a clear cause.
        ASSERT_FALSE(bytes.empty() && f.entities > 0) << "missing test file";
        Result<FeedMessage> feed = decode(bytes);
        ASSERT_TRUE(feed) << feed.error();
        EXPECT_EQ(feed->entity.size(), f.entities);
        std::vector<VehicleReport> reports = reports_from_feed(*feed, 0);
        // Fatal because the sample checks below index the reports and take a remainder by their
        // count, which must not be zero.
        ASSERT_EQ(reports.size(), f.usable);
        // Moving the strings out must give the same reports as copying them.
        FeedMessage spent = *feed;
        EXPECT_EQ(reports_from_feed(std::move(spent), 0), reports);
        if (!f.samples.empty()) {
            expect_sample(reports[0], f.samples[0]);
            // The remainder keeps the index valid for the one-vehicle fixture: 1 % 1 is 0, so its
            // single sample is checked again. With 184 reports and 3 samples, both indexes are 1.
            expect_sample(reports[1 % reports.size()], f.samples[1 % f.samples.size()]);
            expect_sample(reports.back(), f.samples.back());
        }
    }
}

TEST(GtfsrtRealFeeds, NiceVehiclesCarryTripRouteStopAndBearing) {
    Result<FeedMessage> feed =
        decode(feed_bytes("fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb"));
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_TRUE(feed->header);
    EXPECT_EQ(feed->header->gtfs_realtime_version, "2.0");
    // One second later than the first vehicle's own 1757407461 in the table, so the two sources
    // can be told apart.
    EXPECT_EQ(feed->header->timestamp, 1757407462u);
    std::vector<VehicleReport> reports = reports_from_feed(*feed, 0);
    ASSERT_FALSE(reports.empty());
    const VehicleReport& r = reports[0];
    EXPECT_EQ(r.trip_id, "6368842-09_A_50_0903_10:03-PROJET2025-09-Semaine-35");
    // This producer's route id "09" happens to be valid protobuf bytes too; it must stay a string.
    EXPECT_EQ(r.route_id, "09");
    EXPECT_EQ(r.stop_id, "5138");
    EXPECT_EQ(r.vehicle_id, "TCA107747");
    ASSERT_TRUE(r.bearing);
    EXPECT_FLOAT_EQ(*r.bearing, 101.0f);
    for (const VehicleReport& v : reports) {
        // The box also catches swapped coordinates, since a longitude near 7.2 cannot pass as a
        // latitude above 43.6.
        EXPECT_TRUE(v.lat > 43.6 && v.lat < 43.9 && v.lon > 7.0 && v.lon < 7.4) << v.key;
    }
}

TEST(GtfsrtRealFeeds, TwoRealFeedsPolledTogether) {
    std::string nice = feed_bytes("fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb");
    std::string poznan = feed_bytes("pl-poznan-ztm-vehicle-positions-20200223T140835Z.pb");
    test::HttpServer server([&](httplib::Server& s) {
        // The handler captures its own copy of the body, as it runs later, when a request arrives.
        s.Get("/nice.pb", [nice](const httplib::Request&, httplib::Response& res) {
            res.set_content(nice, "application/x-protobuf");
        });
        s.Get("/poznan.pb", [poznan](const httplib::Request&, httplib::Response& res) {
            res.set_content(poznan, "application/x-protobuf");
        });
    });
    std::vector<std::string> urls = {server.url("/nice.pb"), server.url("/poznan.pb")};
    auto got = fetch_all(urls);
    ASSERT_TRUE(got) << got.error();
    // Fatal, since the fixed indexes below need all 467 reports.
    ASSERT_EQ(got->size(), 184u + 283u);
    EXPECT_EQ((*got)[0].key, "0:v:TCA107747");
    // Index 183 is the last of the 184 reports from the first URL and 184 the first from the
    // second, so results follow the order of the URLs.
    EXPECT_EQ((*got)[183].key, "0:v:RLA361");
    EXPECT_EQ((*got)[184].key, "1:v:4051");
    EXPECT_EQ(got->back().key, "1:v:8318");
}

}  // namespace
}  // namespace korvane::gtfsrt

// The simulator over HTTP: listing, archives, feeds, tiles, injected faults and replay.
#include "sim/server.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <protozero/pbf_reader.hpp>

#include "catalog/catalog.hpp"
#include "catalog/listing.hpp"
#include "gtfsrt/record.hpp"
#include "net/http.hpp"
#include "sim/archive_tables.hpp"
#include "sim/feed.hpp"
#include "support/temp_dir.hpp"
#include "tiles/image.hpp"
#include "tools/sim_support.hpp"

namespace korvane::sim {
namespace {

// 2024-03-12 08:30:00 in Paris.
constexpr double kTuesdayMorning = 1710228600.0;

// One straight trip due north running 08:00 to 08:20 on every day of 2024.
SimNetwork small_network(std::string id) {
    schedule::Tables t;
    t.timezone = "Europe/Paris";
    t.agency_name = "Régie " + id;
    t.stops = {{"A", 45.0, 3.0}, {"C", 45.01, 3.0}};
    t.trips = {{"T1", "R1", "ALL", "", 0}, {"T2", "R1", "ALL", "", 1}};
    // T2 runs the other way, from C at 08:10 to A at 08:30. Tests that count entities rely on
    // these hours: one trip at 08:05, two at 08:15 and none at 08:45.
    t.stop_times = {{"T1", "A", 1, 8 * 3600, 8 * 3600, {}},
                    {"T1", "C", 2, 8 * 3600 + 1200, 8 * 3600 + 1200, {}},
                    {"T2", "C", 1, 8 * 3600 + 600, 8 * 3600 + 600, {}},
                    {"T2", "A", 2, 8 * 3600 + 1800, 8 * 3600 + 1800, {}}};
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    SimNetwork n;
    n.id = id;
    n.title = "Réseau " + id;
    n.area = "Ville " + id;
    // Not a real zip: the tests just compare its bytes. The id at the very end shows which network
    // was served and that the tail arrived. The timetable is built from the tables above and not
    // from this text.
    n.archive = std::make_shared<const std::string>(std::string(300000, 'z') + id);
    n.timetable = std::make_shared<const schedule::Timetable>(schedule::Timetable::build(t));
    return n;
}

// No start is set, so the simulated time follows from the clock. Tests that need a certain moment
// set o.start themselves.
ServerOptions small_options(const test::ManualClock& clock) {
    ServerOptions o;
    o.networks = {small_network("alpha")};
    o.clock = clock.fn();
    return o;
}

// Counts the occurrences of field 2 of the message, which holds the entities of a GTFS-realtime
// feed. next(2) passes over other fields, and skip() has to consume each match before the next
// call. Bytes that are not protobuf make the reader throw, which CorruptFeedIsNotProtobuf depends
// on.
std::size_t entity_count(const std::string& body) {
    protozero::pbf_reader feed(body);
    std::size_t n = 0;
    while (feed.next(2)) {
        feed.skip();
        ++n;
    }
    return n;
}

TEST(SimServer, ListingParsesIntoTheNetworksServed) {
    test::ManualClock clock;
    ServerOptions o;
    // Given in reverse, so that the order checked below has to come from sorting.
    o.networks = {small_network("beta"), small_network("alpha")};
    o.clock = clock.fn();
    test::RunningSim sim(std::move(o));
    auto bytes = net::get_bytes(sim.url("/api/datasets"), 1 << 20);
    ASSERT_TRUE(bytes) << bytes.error();
    auto networks = catalog::parse(*bytes);
    ASSERT_TRUE(networks) << networks.error();
    ASSERT_EQ(networks->size(), 2u);
    const catalog::Network& a = (*networks)[0];  // sorted by city
    EXPECT_EQ(a.id, "alpha");
    EXPECT_EQ(a.title, "Réseau alpha");
    EXPECT_EQ(a.area, "Ville alpha");
    EXPECT_EQ(a.city, "Ville alpha");
    ASSERT_EQ(a.vehicle_feeds.size(), 1u);
    EXPECT_EQ(a.vehicle_feeds[0], sim.url("/rt/alpha.pb"));
    EXPECT_EQ(a.gtfs_url, sim.url("/gtfs/alpha.zip"));
    EXPECT_EQ((*networks)[1].id, "beta");
}

TEST(SimServer, DemoListingNamesTheBundledCities) {
    ServerOptions o;
    for (const char* name : {"t2c-clermont-ferrand.zip", "hart-tampa.zip"}) {
        auto n = load_network(std::filesystem::path(KVN_DEMO_DIR) / name);
        ASSERT_TRUE(n) << n.error();
        o.networks.push_back(std::move(*n));
    }
    test::RunningSim sim(std::move(o));
    auto bytes = net::get_bytes(sim.url("/api/datasets"), 1 << 20);
    ASSERT_TRUE(bytes) << bytes.error();
    auto networks = catalog::parse(*bytes);
    ASSERT_TRUE(networks) << networks.error();
    ASSERT_EQ(networks->size(), 2u);
    EXPECT_EQ((*networks)[0].title, "T2C");
    EXPECT_EQ((*networks)[0].city, "Clermont-Ferrand");
    EXPECT_EQ((*networks)[0].id, "t2c-clermont-ferrand");
    EXPECT_EQ((*networks)[1].title, "HART");
    EXPECT_EQ((*networks)[1].city, "Tampa");
    test::TempDir dir;
    // The first star opens the result and the second the optional address. The download has to
    // equal the bundled archive byte for byte.
    ASSERT_TRUE(net::download_to(*(*networks)[0].gtfs_url, dir / "t2c.zip"));
    EXPECT_EQ(test::read_file(dir / "t2c.zip"),
              test::read_file(std::filesystem::path(KVN_DEMO_DIR) / "t2c-clermont-ferrand.zip"));
}

TEST(SimServer, ArchiveIsServedWhole) {
    test::ManualClock clock;
    test::RunningSim sim(small_options(clock));
    test::TempDir dir;
    // The gtfs folder does not exist yet, so the download has to create it.
    auto done = net::download_to(sim.url("/gtfs/alpha.zip"), dir / "gtfs" / "alpha.zip");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(dir / "gtfs" / "alpha.zip"), std::string(300000, 'z') + "alpha");
    EXPECT_FALSE(net::get_bytes(sim.url("/gtfs/nope.zip"), 1 << 20));
}

TEST(SimServer, FeedFollowsTheSimulatedClock) {
    test::ManualClock clock;
    clock.now->store(kTuesdayMorning);
    ServerOptions o = small_options(clock);
    // The start ties 08:05 to the clock's reading when the server starts, so the ten minutes added
    // below lead to 08:15.
    o.start = schedule::LocalTime{20240312, 8 * 3600 + 5 * 60};  // 08:05: only T1 runs
    test::RunningSim sim(std::move(o));
    auto body = net::get_live(sim.url("/rt/alpha.pb"));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(entity_count(*body), 1u);
    clock.now->store(kTuesdayMorning + 10 * 60);  // 08:15: both
    body = net::get_live(sim.url("/rt/alpha.pb"));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(entity_count(*body), 2u);
    clock.now->store(kTuesdayMorning + 40 * 60);  // 08:45: none
    body = net::get_live(sim.url("/rt/alpha.pb"));
    ASSERT_TRUE(body) << body.error();
    // A feed without vehicles is still a successful answer that decodes, unlike the request for an
    // unknown network that follows.
    EXPECT_EQ(entity_count(*body), 0u);
    EXPECT_FALSE(net::get_live(sim.url("/rt/nope.pb")));
}

TEST(SimServer, TodayIsMovedOntoTheCalendar) {
    test::ManualClock clock;
    // Friday 2026-12-18 08:10 in Paris becomes Friday 2024-12-27 08:10, the last one of the calendar.
    clock.now->store(1797577800.0);
    ServerOptions o = small_options(clock);
    test::RunningSim sim(std::move(o));
    SimInstant at = sim.server().instant_of(small_network("alpha"), clock.now->load());
    EXPECT_EQ(at.date, 20241227);
    EXPECT_NEAR(at.secs, 8 * 3600 + 600, 1e-6);
    // Trips run at 08:10, so the hour is kept. A change of date alone does not count as a move
    // here.
    EXPECT_TRUE(sim.server().moved().empty());
}

TEST(SimServer, AMomentWithoutTripsMovesToTheBusiestHour) {
    // Its trips run 08:00 to 08:30: at 03:00 nothing would move, so the network starts at 08:30 of the
    // same day and runs on with the clock; a time asked for with --time is kept.
    test::ManualClock clock;
    clock.now->store(1710208800.0);  // Tuesday 2024-03-12 03:00 in Paris
    {
        test::RunningSim sim(small_options(clock));
        // The reference points into the server, so it must not be used after this block ends.
        const SimNetwork& alpha = sim.server().networks().front();
        SimInstant at = sim.server().instant_of(alpha, clock.now->load());
        EXPECT_EQ(at.date, 20240312);
        EXPECT_NEAR(at.secs, 8 * 3600 + 1800, 1e-6);
        EXPECT_EQ(sim.server().moved().at("alpha"), "2024-03-12T08:30:00");
        // The shift stays fixed once made: a minute more on the clock is a minute more in the
        // network, 30600 s becoming 30660.
        at = sim.server().instant_of(alpha, clock.now->load() + 60.0);
        EXPECT_NEAR(at.secs, 8 * 3600 + 1860, 1e-6);
        auto body = sim.server().feed_body("alpha", clock.now->load(), 0);
        ASSERT_TRUE(body);
        // T2 reaches its last stop at 08:30:00 exactly and still has to be in the feed for that
        // moment.
        EXPECT_GT(entity_count(*body), 0u);
    }
    ServerOptions fixed = small_options(clock);
    fixed.start = schedule::LocalTime{20240312, 3 * 3600};
    test::RunningSim sim(std::move(fixed));
    EXPECT_TRUE(sim.server().moved().empty());
    auto body = sim.server().feed_body("alpha", clock.now->load(), 0);
    ASSERT_TRUE(body);
    EXPECT_EQ(entity_count(*body), 0u);
}

// The expected patterns are those in which request n is hit when (n + 1) * fraction reaches a new
// whole number. At 0.25, request 3 takes the product from 0.75 to 1 and is the first one hit.
TEST(SimFaults, RequestsHitAreSpreadEvenly) {
    struct Case {
        double fraction;
        const char* pattern;  // of the first eight requests
        int per_thousand;
    };
    // At 0.1 the first hit would be request 9, past the eight shown, so that pattern is empty
    // although the count over a thousand is 100. A negative fraction behaves like 0.
    const Case cases[] = {{0.0, "........", 0},    {1.0, "XXXXXXXX", 1000}, {0.5, ".X.X.X.X", 500},
                          {0.25, "...X...X", 250}, {0.1, "........", 100},  {-1.0, "........", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        std::string got;
        for (std::uint64_t n = 0; n < 8; ++n) {
            got += hits(n, c.fraction) ? 'X' : '.';
        }
        EXPECT_EQ(got, c.pattern);
        int count = 0;
        for (std::uint64_t n = 0; n < 1000; ++n) {
            count += hits(n, c.fraction) ? 1 : 0;
        }
        // The count is exact and not a statistical estimate, because the hits follow from the
        // request number.
        EXPECT_EQ(count, c.per_thousand);
    }
}

TEST(SimFaults, FeedErrorsAnswer500) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    // With one half, the pattern is a miss followed by a hit, so of the three requests below just
    // the second fails.
    o.faults.feed_error = 0.5;
    test::RunningSim sim(std::move(o));
    EXPECT_TRUE(net::get_live(sim.url("/rt/alpha.pb")));
    auto second = net::get_live(sim.url("/rt/alpha.pb"));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("500"), std::string::npos) << second.error();
    EXPECT_TRUE(net::get_live(sim.url("/rt/alpha.pb")));
}

TEST(SimFaults, CorruptFeedIsNotProtobuf) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    // At 08:15 both trips run, so the body to be spoilt is that of a feed with vehicles in it.
    o.start = schedule::LocalTime{20240312, 8 * 3600 + 15 * 60};
    o.faults.feed_corrupt = 1.0;
    test::RunningSim sim(std::move(o));
    auto body = net::get_live(sim.url("/rt/alpha.pb"));
    // The request itself succeeds; the damage is in the bytes and appears when they are decoded.
    ASSERT_TRUE(body) << body.error();
    bool threw = false;
    try {
        entity_count(*body);
    } catch (const protozero::exception&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
}

TEST(SimFaults, DroppedVehiclesLeavePolls) {
    // Many copies of one trip, so the share left out is measurable.
    SimNetwork n = small_network("alpha");
    schedule::Tables t;
    t.timezone = "Europe/Paris";
    t.stops = {{"A", 45.0, 3.0}, {"C", 45.01, 3.0}};
    t.calendar = {{"ALL", {true, true, true, true, true, true, true}, 20240101, 20241231}};
    // The trips leave one second apart, from 08:00:00 to 08:03:19, and all arrive at 09:00. At
    // 08:30 the full 200 are therefore under way, and any shortfall is due to the fault.
    for (int i = 0; i < 200; ++i) {
        std::string id = std::to_string(i);
        id.insert(0, 1, 'T');
        t.trips.push_back({id, "R1", "ALL", "", {}});
        t.stop_times.push_back({id, "A", 1, 8 * 3600 + i, 8 * 3600 + i, {}});
        t.stop_times.push_back({id, "C", 2, 9 * 3600, 9 * 3600, {}});
    }
    n.timetable = std::make_shared<const schedule::Timetable>(schedule::Timetable::build(t));
    test::ManualClock clock;
    ServerOptions o;
    o.networks = {n};
    o.clock = clock.fn();
    o.start = schedule::LocalTime{20240312, 8 * 3600 + 30 * 60};
    o.faults.drop_vehicles = 0.25;
    test::RunningSim sim(std::move(o));
    // The clock does not move between the two polls, so a difference between them comes from the
    // choice of vehicles left out.
    auto first = net::get_live(sim.url("/rt/alpha.pb"));
    auto second = net::get_live(sim.url("/rt/alpha.pb"));
    ASSERT_TRUE(first && second);
    std::size_t a = entity_count(*first);
    std::size_t b = entity_count(*second);
    // Leaving out a quarter of 200 gives 150 on average; the bounds allow 30 either way.
    EXPECT_GT(a, 120u);  // about 150 of 200
    EXPECT_LT(a, 180u);
    EXPECT_GT(b, 120u);
    EXPECT_LT(b, 180u);
    EXPECT_NE(*first, *second);  // other vehicles are missing from the next poll
}

TEST(SimFaults, StalledFeedTimesOutTheLiveClient) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.faults.feed_stall = 1.0;
    // The server holds the answer five seconds longer than the client is willing to wait, so the
    // client's limit is reached first.
    o.faults.stall_secs = net::kLiveTimeoutSecs + 5.0;
    test::RunningSim sim(std::move(o));
    auto t0 = std::chrono::steady_clock::now();
    auto body = net::get_live(sim.url("/rt/alpha.pb"));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(body);
    // Half a second of slack covers a timeout that fires slightly early. The upper bound on the
    // next line shows that the wait ended before the server would have answered.
    EXPECT_GE(waited, net::kLiveTimeoutSecs - 0.5);  // it was the client that gave up
    EXPECT_LT(waited, o.faults.stall_secs);
}

TEST(SimFaults, CatalogAnswers503) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.faults.catalog_error = 1.0;
    test::RunningSim sim(std::move(o));
    auto bytes = net::get_bytes(sim.url("/api/datasets"), 1 << 20);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find("503"), std::string::npos) << bytes.error();
    // The catalog's own fetch fails the same way and leaves the cached catalog alone.
    test::TempDir dir;
    // The content need not be a valid catalog: what matters is that the very same bytes are there
    // after the failed fetch.
    test::write_file(dir / "networks-v4.json", "previous");
    auto networks = catalog::fetch(sim.url("/api/datasets"), dir / "networks-v4.json");
    ASSERT_FALSE(networks);
    EXPECT_NE(networks.error().find("503"), std::string::npos) << networks.error();
    EXPECT_EQ(test::read_file(dir / "networks-v4.json"), "previous");
}

TEST(SimFaults, CutArchiveLeavesNoArchiveInTheCache) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.faults.cut_archive = true;
    test::RunningSim sim(std::move(o));
    test::TempDir dir;
    auto dest = dir / "gtfs" / "alpha.zip";
    auto done = net::download_to(sim.url("/gtfs/alpha.zip"), dest);
    // A transfer that ends early has to count as a failure and must not leave a short file under
    // the final name, where it could later pass for a complete archive.
    EXPECT_FALSE(done);
    EXPECT_FALSE(std::filesystem::exists(dest));
    // An older copy survives the cut download untouched.
    test::write_file(dest, "old");
    EXPECT_FALSE(net::download_to(sim.url("/gtfs/alpha.zip"), dest));
    // This holds as long as the download does not write over the destination before the whole body
    // has arrived.
    EXPECT_EQ(test::read_file(dest), "old");
}

TEST(SimFaults, SlowTilesWaitBeforeAnswering) {
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.faults.tile_delay_ms = 400;
    test::RunningSim sim(std::move(o));
    auto t0 = std::chrono::steady_clock::now();
    auto png = net::get_bytes(sim.url("/tiles/3/4/2.png"), 4 << 20);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(png) << png.error();
    // There is no upper bound, since the time beyond the 400 ms depends on how busy the machine
    // is.
    EXPECT_GE(waited, 0.4);
}

TEST(SimTiles, DrawsPngTilesWithTheNetworkAsStreets) {
    test::ManualClock clock;
    test::RunningSim sim(small_options(clock));
    struct Case {
        const char* path;
        bool found;
    };
    // The second tile contains stop A. At zoom 15 there are 32768 columns, so longitude 3 falls at
    // 183 / 360 * 32768 = 16657.07, and latitude 45 falls at row 11787.47. Zoom 2 has columns 0 to
    // 3, which puts column 4 outside the map. The last two ask for a zoom the server does not
    // serve and for one that is not a number.
    const Case cases[] = {{"/tiles/0/0/0.png", true},
                          {"/tiles/15/16657/11787.png", true},
                          {"/tiles/2/4/0.png", false},
                          {"/tiles/23/0/0.png", false},
                          {"/tiles/a/0/0.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto png = net::get_bytes(sim.url(c.path), 4 << 20);
        ASSERT_EQ(static_cast<bool>(png), c.found);
        if (!png) {
            continue;
        }
        // The two checks below read the first 24 bytes: the 8-byte signature, the length and type
        // of the first chunk, then width and height.
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Width and height are big-endian 32-bit numbers, and 00 00 01 00 is 256. The explicit
        // length is needed because the text begins with a zero byte.
        EXPECT_EQ(png->substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));  // 256 x 256
    }
    // The tile the line crosses differs from an empty one next to it.
    auto on_line = net::get_bytes(sim.url("/tiles/15/16657/11787.png"), 4 << 20);
    auto beside = net::get_bytes(sim.url("/tiles/15/16650/11787.png"), 4 << 20);
    ASSERT_TRUE(on_line && beside);
    // A plain tile compresses better than one with a line across it, so the size tells them apart
    // without decoding.
    EXPECT_GT(on_line->size(), beside->size());
}

TEST(SimTiles, ServesTilesFromAFolderFirst) {
    test::TempDir dir;
    // The folder is laid out as zoom, column and row. This content is no image, which shows that a
    // tile from the folder is passed on as it is.
    test::write_file(dir / "5" / "16" / "11.png", "PNG!");
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.tiles_dir = dir.path();
    test::RunningSim sim(std::move(o));
    auto from_folder = net::get_bytes(sim.url("/tiles/5/16/11.png"), 4 << 20);
    ASSERT_TRUE(from_folder);
    EXPECT_EQ(*from_folder, "PNG!");
    auto drawn = net::get_bytes(sim.url("/tiles/5/16/12.png"), 4 << 20);
    ASSERT_TRUE(drawn);
    // Row 12 has no file and is drawn instead. Byte 0 of a PNG is 0x89, so the letters begin at 1.
    EXPECT_EQ(drawn->substr(1, 3), "PNG");
}

TEST(SimTiles, RealTilesFromAFolderAndDrawnOnesDecode) {
    test::TempDir dir;
    std::string real = test::read_file(test::data_path("tiles/16-33195-22545.png"));
    // An empty fixture would make the comparisons with real below meaningless.
    ASSERT_FALSE(real.empty());
    test::write_file(dir / "16" / "33195" / "22545.png", real);
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.tiles_dir = dir.path();
    test::RunningSim sim(std::move(o));
    struct Case {
        const char* path;
        bool from_folder;
    };
    const Case cases[] = {{"/tiles/16/33195/22545.png", true},
                          {"/tiles/16/33195/22546.png", false},
                          {"/tiles/15/16657/11787.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto png = net::get_bytes(sim.url(c.path), 4 << 20);
        ASSERT_TRUE(png) << png.error();
        // Equality with the stored bytes tells where a tile came from: the neighbour one row down
        // has no file and must differ.
        EXPECT_EQ(*png == real, c.from_folder);
        auto image = tiles::decode_image(*png);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 256);
        EXPECT_EQ(image->height, 256);
    }
}

TEST(SimRecord, FileNamesSortInTimeAndReadBack) {
    struct Case {
        std::string network;
        std::size_t feed;
        double now;
        std::string name;
        std::string network_part;
    };
    // The underscore separates the parts of a name, so one inside the network id becomes a dash,
    // as does a slash, while dots stay. An empty id becomes a single dash so that the part is not
    // empty. The time is in milliseconds, padded to 13 digits: 1.0 s gives 0000000001000.
    const Case cases[] = {
        {"t2c", 0, 1710228600.25, "t2c_0_1710228600250.pb", "t2c"},
        {"5c7e_a", 12, 1.0, "5c7e-a_12_0000000001000.pb", "5c7e-a"},
        {"../../etc/x", 1, 2.0, "-.-..-etc-x_1_0000000002000.pb", "-.-..-etc-x"},
        {"", 0, 0.0, "-_0_0000000000000.pb", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network);
        std::string name = gtfsrt::record_file_name(c.network, c.feed, c.now);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        auto back = gtfsrt::parse_record_file_name(name);
        ASSERT_TRUE(back);
        // Reading back gives the cleaned id, because the characters that were replaced cannot be
        // recovered.
        EXPECT_EQ(back->network, c.network_part);
        EXPECT_EQ(back->feed, c.feed);
        EXPECT_EQ(back->unix_ms, static_cast<std::uint64_t>(c.now * 1000));
    }
    // The padding is what makes the order of the text agree with the order in time. Without it,
    // 999000 would sort after 1000000.
    EXPECT_LT(gtfsrt::record_file_name("n", 0, 999.0), gtfsrt::record_file_name("n", 0, 1000.0));
    // In turn: no numbers at all, one part too few, a feed that is not a number, a further suffix,
    // an empty network, an empty time and no extension.
    for (const char* bad : {"x.pb", "x_1.pb", "x_a_1.pb", "x_1_2.pb.part", "_1_2.pb", "x_1_.pb", "x_1_2"}) {
        EXPECT_FALSE(gtfsrt::parse_record_file_name(bad)) << bad;
    }
}

TEST(SimRecord, BodiesAreWrittenWhole) {
    test::TempDir dir;
    // The rec folder is missing at first and has to be created. The body starts with a zero byte,
    // so treating it as a C string would lose all of it.
    auto done = gtfsrt::record_body(dir / "rec", "alpha", 1, 1710228600.0, std::string("\0\x01\x02", 3));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(dir / "rec" / "alpha_1_1710228600000.pb"), std::string("\0\x01\x02", 3));
    std::size_t files = 0;
    // A single file ending in .pb means no temporary file was left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir / "rec")) {
        EXPECT_EQ(e.path().extension(), ".pb");
        ++files;
    }
    EXPECT_EQ(files, 1u);
    test::write_file(dir / "plain", "x");
    // Here the folder's path is taken by a plain file, and this has to come back as a failed
    // result.
    EXPECT_FALSE(gtfsrt::record_body(dir / "plain", "alpha", 0, 1.0, "x"));
}

TEST(SimReplay, ServesRecordingsInOrderByteForByte) {
    test::TempDir dir;
    // The bodies contain a zero byte, plain text and 70,000 equal bytes. They go out as recorded,
    // whether or not they decode as a feed.
    const std::vector<std::string> bodies = {std::string("\x0a\x00", 2), "second",
                                             std::string(70000, '\x7f')};
    // Written out of order: replay goes by the time in the names.
    ASSERT_TRUE(gtfsrt::record_body(dir.path(), "alpha", 0, 1000.0, bodies[2]));
    ASSERT_TRUE(gtfsrt::record_body(dir.path(), "alpha", 0, 10.0, bodies[0]));
    ASSERT_TRUE(gtfsrt::record_body(dir.path(), "alpha", 0, 20.0, bodies[1]));
    // A second feed of the same network has its own address, /rt/alpha/1.pb, and its own sequence,
    // so its time between the others must not disturb feed 0.
    ASSERT_TRUE(gtfsrt::record_body(dir.path(), "alpha", 1, 15.0, "other feed"));
    // This network is known from its recording alone; alpha is also among the configured networks.
    ASSERT_TRUE(gtfsrt::record_body(dir.path(), "gamma", 0, 15.0, "recorded only"));
    test::write_file(dir / "notes.txt", "ignored");
    test::ManualClock clock;
    ServerOptions o = small_options(clock);
    o.replay_dir = dir.path();
    test::RunningSim sim(std::move(o));
    // Four requests meet three recordings, so the last request shows what happens once they are
    // used up.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto body = net::get_live(sim.url("/rt/alpha.pb"));
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, bodies[std::min<std::size_t>(i, 2)]);  // the last one stays
    }
    auto other = net::get_live(sim.url("/rt/alpha/1.pb"));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, "other feed");
    auto listing = net::get_bytes(sim.url("/api/datasets"), 1 << 20);
    ASSERT_TRUE(listing);
    auto networks = catalog::parse(*listing);
    ASSERT_TRUE(networks) << networks.error();
    ASSERT_EQ(networks->size(), 2u);
    const catalog::Network* alpha = nullptr;
    const catalog::Network* gamma = nullptr;
    // The loop does not depend on the order of the listing. Whatever is not alpha is taken as
    // gamma, which is why the count is checked before it and the id after it.
    for (const auto& n : *networks) {
        (n.id == "alpha" ? alpha : gamma) = &n;
    }
    ASSERT_TRUE(alpha && gamma);
    EXPECT_EQ(alpha->vehicle_feeds,
              (std::vector<std::string>{sim.url("/rt/alpha.pb"), sim.url("/rt/alpha/1.pb")}));
    EXPECT_EQ(gamma->id, "gamma");
    // A recording holds feeds and no archive, so a network known just from one has no timetable
    // address to offer.
    EXPECT_FALSE(gamma->gtfs_url);
    auto recorded = net::get_live(gamma->vehicle_feeds.at(0));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, "recorded only");
}

}  // namespace
}  // namespace korvane::sim

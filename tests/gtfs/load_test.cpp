// The whole load: cache file naming and reuse, download fallbacks, and the staged hand-over.
#include "gtfs/load.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::gtfs {
namespace {

// Builds a one-route, one-trip, one-stop archive. route_name ends up as R1's short name, so a test
// that serves one archive and caches another can tell from routes.at("R1").short_name which of the
// two was loaded. Without shapes, the trip still names the shape SH.
std::string feed_zip(std::string_view route_name, bool with_shapes = true) {
    std::vector<test::ZipEntry> entries = {
        {"routes.txt", "route_id,route_short_name,route_type\nR1," + std::string(route_name) + ",0\n"},
        {"trips.txt", "trip_id,route_id,shape_id\nT1,R1,SH\n"},
        {"stops.txt", "stop_id,stop_name\nS1,Jaude\n"},
    };
    if (with_shapes) {
        // The points are listed with sequence 2 before sequence 1. A reader that kept file order
        // would put 45.7 first, while DownloadsDeliversThenReturnsShapes expects 45.8 first.
        entries.push_back(
            {"shapes.txt",
             "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,45.7,3.1,2\nSH,45.8,3.2,1\n"});
    }
    return test::build_zip(entries);
}

// A shapes.txt of three shapes, of some 80 KB with the rows given: enough for a small feed's shapes to
// start inflating as soon as its cached copy is opened; of more than a mebibyte with 13,000 rows a shape,
// a large feed's, read on threads beside the other tables.
std::string long_shapes_csv(int rows_per_shape = 900) {
    std::string csv = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < rows_per_shape; ++i) {
            csv.append("SH").append(std::to_string(s)).append(",45.");
            // Starting from 100000 and 200000 keeps both fractions at six digits: row 13,000 ends
            // in 190993 and 342989. Rows thus differ in length only by their sequence number, some
            // 27 bytes each at 900 rows a shape and 29 at the end of 13,000, which is what the
            // sizes above rest on.
            csv.append(std::to_string(100000 + i * 7)).append(",3.").append(std::to_string(200000 + i * 11));
            csv.append(",").append(std::to_string(i + 1)).append("\n");
        }
    }
    return csv;
}

// Serves /feed.zip from a body the test can change, /broken with status 500, and counts requests.
struct Server {
    // Read by the handler at the time of a request, so a test may replace it between two loads. It
    // and hits are declared before http because members are destroyed in reverse order: the server
    // goes first, while what its handlers use still exists.
    std::string body;
    // Atomic because the handlers run on the server's side while the test thread waits in load and
    // then reads the count.
    std::atomic<int> hits{0};
    test::HttpServer http{[this](httplib::Server& s) {
        s.Get("/feed.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(body, "application/zip");
        });
        // Counted like /feed.zip, so a test can tell a download that was tried and failed (1) from
        // one that was never tried (0).
        s.Get("/broken", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = 500;
            res.set_content("down", "text/plain");
        });
    }};
};

// Records what deliver received.
struct Delivered {
    int calls = 0;
    std::optional<StaticData> data;
    // The callback holds a pointer to this object, so the Delivered must stay where it is until
    // the load it was given to has returned. A second delivery would overwrite data, and only
    // calls would show it.
    Deliver callback() {
        return [this](StaticData d) {
            ++calls;
            data = std::move(d);
        };
    }
};

// Makes a file look age_secs old by moving its modification time back, which is what the cache
// judges age by. Call it after write_file, since writing sets the time to now again.
void set_age(const std::filesystem::path& file, double age_secs) {
    auto when = std::filesystem::file_time_type::clock::now() -
                std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                    std::chrono::duration<double>(age_secs));
    std::filesystem::last_write_time(file, when);
}

// Only ASCII letters and digits survive, with their case. Both bytes of the é go, which turns
// "Réseau" into "Rseau", and dots and separators go too, so an id written like a path still names
// one file directly in the cache folder.
TEST(GtfsLoad, CacheFileName) {
    struct Case {
        std::string_view id, want;
    };
    constexpr Case kCases[] = {{"a-b/c", "abc.zip"},
                               {"abc", "abc.zip"},
                               {"../../etc/passwd", "etcpasswd.zip"},
                               {"Réseau T2C 2024", "RseauT2C2024.zip"},
                               {"x\\y:z*?", "xyz.zip"},
                               {"", ".zip"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(cache_file_name(c.id), c.want);
    }
}

// The hash depends on the URL alone: a.zip gives f9d9d23d both after "dup" and on its own. An id
// that is neither shared nor empty comes back untouched, punctuation included, because stripping
// is the work of cache_file_name. An id with nothing to keep, such as "-/-", is replaced by the
// hash rather than put before it.
TEST(GtfsLoad, ArchiveCacheKeyAddsAHashOfTheUrlForSharedOrEmptyIds) {
    struct Case {
        std::string_view id, url;
        bool shared;
        std::string_view want;
    };
    constexpr Case kCases[] = {
        {"t2c", "https://example.org/a.zip", false, "t2c"},  // an id of its own keeps its old cache name
        {"a-b/c", "https://example.org/a.zip", false, "a-b/c"},
        {"dup", "https://example.org/a.zip", true, "dupf9d9d23d"},
        {"dup", "https://example.org/b.zip", true, "dupa6147190"},
        {"", "https://example.org/a.zip", false, "f9d9d23d"},
        {"", "https://example.org/b.zip", true, "a6147190"},
        {"-/-", "", false, "811c9dc5"},  // no letter or digit: as good as empty
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::string(c.url));
        EXPECT_EQ(archive_cache_key(c.id, c.url, c.shared), c.want);
    }
}

TEST(GtfsLoad, DownloadsDeliversThenReturnsShapes) {
    test::TempDir root;
    Server server;
    server.body = feed_zip("A");
    Delivered got;
    auto shapes = load("a-b/c", server.http.url("/feed.zip"), got.callback(), root.path());
    ASSERT_TRUE(shapes.has_value()) << shapes.error();
    EXPECT_EQ(server.hits, 1);
    EXPECT_TRUE(std::filesystem::exists(root / "gtfs" / "abc.zip"));
    // An assertion that stops the test, because the lines below dereference got.data, which stays
    // empty if deliver was not called.
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.data->routes.at("R1").short_name, "A");
    EXPECT_EQ(got.data->routes.at("R1").kind, RouteKind::Tram);
    EXPECT_EQ(got.data->shape_id(got.data->trips.at("T1")), "SH");
    EXPECT_EQ(got.data->stop_names.at("S1"), "Jaude");
    ASSERT_EQ(shapes->size(), 1u);
    // In order of shape_pt_sequence, the reverse of the order in the file.
    EXPECT_EQ(shapes->at("SH"), (std::vector<geo::LatLon>{{45.8, 3.2}, {45.7, 3.1}}));
}

// Both ids reduce to abc.zip. The body changes between the loads, yet the second one gets "first"
// with no new request, so the file name alone decides which copy is used, whatever id wrote it.
TEST(GtfsLoad, IdsDifferingOnlyInOtherCharactersShareTheCache) {
    test::TempDir root;
    Server server;
    server.body = feed_zip("first");
    Delivered a, b;
    ASSERT_TRUE(load("a-b/c", server.http.url("/feed.zip"), a.callback(), root.path()).has_value());
    server.body = feed_zip("second");
    ASSERT_TRUE(load("ab.c", server.http.url("/feed.zip"), b.callback(), root.path()).has_value());
    EXPECT_EQ(server.hits, 1);
    EXPECT_EQ(b.data->routes.at("R1").short_name, "first");
}

TEST(GtfsLoad, CopyJustUnderThreeDaysOldIsReusedWithoutNetwork) {
    test::TempDir root;
    Server server;
    test::write_file(root / "gtfs" / "net.zip", feed_zip("cached"));
    // One second short of the limit. That second has to cover the time from here to the age check
    // inside load.
    set_age(root / "gtfs" / "net.zip", kArchiveMaxAgeSecs - 1.0);
    Delivered got;
    // The URL leads to an error page on purpose: with hits at 0 and the load a success, the data
    // can only have come from the cached file.
    auto shapes = load("net", server.http.url("/broken"), got.callback(), root.path());
    ASSERT_TRUE(shapes.has_value()) << shapes.error();
    EXPECT_EQ(server.hits, 0);
    EXPECT_EQ(got.data->routes.at("R1").short_name, "cached");
}

// A fresh copy is checked by its header rows alone: one that ends past the first few kilobytes still
// passes, one with no line end in its first 64 KiB is set aside.
TEST(GtfsLoad, FreshCopyIsCheckedByItsHeaderRowWhereverItEnds) {
    const struct {
        std::string_view name;
        // Length of a fourth column's name. The header row is 26 bytes longer than this: 10,026
        // bytes stay under the 65,536 of 64 KiB, 70,026 do not.
        std::size_t extra_column;
        bool kept;
    } cases[] = {{"header of 10 KB", 10'000, true}, {"header of 70 KB", 70'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        Server server;
        server.body = feed_zip("fresh");
        const std::string trips =
            "trip_id,route_id,shape_id," + std::string(c.extra_column, 'x') + "\nT1,R1,SH,\n";
        test::write_file(
            root / "gtfs" / "net.zip",
            test::build_zip({{"routes.txt", "route_id,route_short_name,route_type\nR1,cached,0\n"},
                             {"trips.txt", trips}}));
        Delivered got;
        auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path());
        ASSERT_TRUE(shapes.has_value()) << shapes.error();
        // The rejected copy costs one request and the kept one none. The file is new in both
        // cases, so its age plays no part.
        EXPECT_EQ(server.hits, c.kept ? 0 : 1);
        EXPECT_EQ(got.data->routes.at("R1").short_name, c.kept ? "cached" : "fresh");
        // One trip either way: in the kept case the row below the 10 KB header was read as usual,
        // its empty fourth field included.
        EXPECT_EQ(got.data->trips.size(), 1u);
    }
}

// The counterpart of the copy just under the limit: a minute past it, a working server is asked
// and its archive wins over the readable one on disk.
TEST(GtfsLoad, ExpiredCopyIsDownloadedAgain) {
    test::TempDir root;
    Server server;
    server.body = feed_zip("fresh");
    test::write_file(root / "gtfs" / "net.zip", feed_zip("stale"));
    set_age(root / "gtfs" / "net.zip", kArchiveMaxAgeSecs + 60.0);
    Delivered got;
    ASSERT_TRUE(load("net", server.http.url("/feed.zip"), got.callback(), root.path()).has_value());
    EXPECT_EQ(server.hits, 1);
    EXPECT_EQ(got.data->routes.at("R1").short_name, "fresh");
}

TEST(GtfsLoad, ExpiredCopyIsUsedWhenDownloadFails) {
    test::TempDir root;
    Server server;
    test::write_file(root / "gtfs" / "net.zip", feed_zip("stale"));
    // Thirty days, ten times the limit: an old copy has no second age beyond which it stops
    // serving as a fallback here. The one hit shows that the download was tried before falling
    // back.
    set_age(root / "gtfs" / "net.zip", 30 * 86400.0);
    Delivered got;
    auto shapes = load("net", server.http.url("/broken"), got.callback(), root.path());
    ASSERT_TRUE(shapes.has_value()) << shapes.error();
    EXPECT_EQ(server.hits, 1);
    EXPECT_EQ(got.data->routes.at("R1").short_name, "stale");
    EXPECT_EQ(shapes->size(), 1u);
}

TEST(GtfsLoad, FailedDownloadWithoutCopyGivesDownloadError) {
    test::TempDir root;
    Server server;
    // Takes the message from a direct download of the same URL, so the test holds whatever its
    // wording is; load must pass it on unchanged. The probe is written outside the gtfs folder,
    // where load does not take it for a cached copy.
    auto expected = net::download_to(server.http.url("/broken"), root / "probe.zip");
    ASSERT_FALSE(expected.has_value());
    Delivered got;
    auto shapes = load("net", server.http.url("/broken"), got.callback(), root.path());
    ASSERT_FALSE(shapes.has_value());
    EXPECT_EQ(shapes.error(), expected.error());
    EXPECT_EQ(got.calls, 0);
}

// The server answers with success, so the download itself works and the failure comes from opening
// the file. The error must be a single line with the French prefix, and nothing may be delivered
// before the archive has proved readable.
TEST(GtfsLoad, UnreadableArchiveIsAnError) {
    test::TempDir root;
    Server server;
    server.body = "<html>not a zip</html>";
    Delivered got;
    auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path());
    ASSERT_FALSE(shapes.has_value());
    EXPECT_TRUE(shapes.error().starts_with("archive illisible : ")) << shapes.error();
    EXPECT_EQ(shapes.error().find('\n'), std::string::npos);
    EXPECT_EQ(got.calls, 0);
}

// A missing shapes.txt is not an error: the result holds a value, an empty map, and the other
// tables are delivered as usual. Callers can thus tell "no shapes" from "load failed".
TEST(GtfsLoad, FeedWithoutShapesDeliversThenGivesEmptyMap) {
    test::TempDir root;
    Server server;
    server.body = feed_zip("A", false);
    Delivered got;
    auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path());
    ASSERT_TRUE(shapes.has_value()) << shapes.error();
    EXPECT_TRUE(shapes->empty());
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.data->routes.size(), 1u);
}

TEST(GtfsLoad, OverlappingLoadsOfOneNetworkDownloadOnce) {
    // A network selected again while its first load is still downloading: the second load must
    // neither download into the same partial file nor keep a mix of both downloads.
    const std::string body = feed_zip("A");
    std::atomic<int> hits{0};
    test::HttpServer server([&](httplib::Server& s) {
        s.Get("/slow.zip", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow server, not a wait
            res.set_content(body, "application/zip");
        });
    });
    test::TempDir root;
    const std::string url = server.url("/slow.zip");
    // One slot per thread, sized before the threads start, so they write without a lock. The
    // counters are int, not bool: neighbouring elements of a vector<bool> share a byte and could
    // not be written from several threads at once.
    std::vector<std::optional<Result<Shapes>>> results(3);
    std::vector<int> delivered(3, 0);
    {
        // This block exists for its closing brace: the jthread destructors join there, so the
        // checks below read results and delivered only after the three loads have ended.
        std::vector<std::jthread> loads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // i is copied into the thread, since the loop changes it while earlier threads are
            // still running.
            loads.emplace_back([&results, &delivered, &root, url, i] {
                results[i] = load(
                    "net", url, [&delivered, i](StaticData) { ++delivered[i]; }, root.path());
            });
        }
    }
    // The server's pause gives the three loads time to overlap. One request means that the other
    // two waited for the first and then read its file, yet each still made its own delivery.
    EXPECT_EQ(hits, 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i]->has_value()) << results[i]->error();
        EXPECT_EQ((*results[i])->size(), 1u);
        EXPECT_EQ(delivered[i], 1);
    }
    EXPECT_EQ(test::read_file(root / "gtfs" / "net.zip"), body);
}

TEST(GtfsLoad, DefaultLimits) {
    const InflateCaps caps;
    EXPECT_EQ(caps.table_bytes, 1ULL << 30);  // 1 GiB per table
    // The ULL suffix is needed: 2 << 30 is 2^31, one more than a 32-bit int can hold.
    EXPECT_EQ(caps.total_bytes, 2ULL << 30);  // 2 GiB for all tables of an archive
    const LoadOptions options;
    EXPECT_EQ(options.download_bytes, 1ULL << 30);
    // A decimal figure, below 256 MiB, which would be 268,435,456.
    EXPECT_EQ(options.memory_bytes, 256'000'000u);
    EXPECT_TRUE(options.temp_dir.empty());
}

// The files left in the cache's gtfs folder, by name.
std::vector<std::string> cache_files(const test::TempDir& root) {
    std::vector<std::string> out;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. Sorting is needed because directory order is unspecified.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / "gtfs", ec)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct RefusedCase {
    std::string_view name;
    std::string body;
    OwnErr code;
};

// Downloads that load must refuse, with the code it must give. The sizes only work together with
// small_caps, so change the two together.
std::vector<RefusedCase> refused_cases() {
    const std::string good = feed_zip("fresh");
    // kMaxRowFields commas separate kMaxRowFields + 1 fields, one more than a row may have.
    std::string wide_header(kMaxRowFields, ',');
    // With small_caps, 300,000 line ends pass the 200,000 bytes allowed for one table. The total
    // case has two tables of about 150,000 bytes, each within that limit but together over
    // 250,000. Runs of one character compress to far less than the 50,000 bytes of the download
    // cap, so these reach the table checks; the last case is left uncompressed so that its 60,000
    // bytes trip the download cap instead.
    return {
        {"captive portal page", "<html><body>Connectez-vous au Wi-Fi</body></html>",
         OwnErr::ArchiveUnreadable},
        {"archive cut short", good.substr(0, good.size() / 2), OwnErr::ArchiveUnreadable},
        {"no trips.txt", test::build_zip({{"routes.txt", "route_id\nR1\n"}}), OwnErr::ArchiveUnreadable},
        {"no routes.txt", test::build_zip({{"trips.txt", "trip_id\nT1\n"}}), OwnErr::ArchiveUnreadable},
        {"routes.txt header too wide",
         test::build_zip({{"routes.txt", wide_header + "\nR1\n"}, {"trips.txt", "trip_id\nT1\n"}}),
         OwnErr::ArchiveUnreadable},
        {"empty trips.txt", test::build_zip({{"routes.txt", "route_id\nR1\n"}, {"trips.txt", ""}}),
         OwnErr::ArchiveUnreadable},
        {"shapes.txt over the table cap",
         test::build_zip({{"routes.txt", "route_id\nR1\n"},
                          {"trips.txt", "trip_id\nT1\n"},
                          {"shapes.txt", "shape_id\n" + std::string(300000, '\n')}}),
         OwnErr::ArchiveTooLarge},
        {"tables over the total cap",
         test::build_zip({{"routes.txt", "route_id\nR1\n"},
                          {"trips.txt", "trip_id\nT1\n" + std::string(150000, '\n')},
                          {"stops.txt", "stop_id\n" + std::string(150000, '\n')}}),
         OwnErr::ArchiveTooLarge},
        {"archive over the download cap",
         test::build_zip({{"routes.txt", "route_id\nR1\n"},
                          {"trips.txt", "trip_id\nT1\n"},
                          {"stops.txt", "stop_id\n" + std::string(60000, 's'), false}}),
         OwnErr::ArchiveTooLarge},
    };
}

LoadOptions small_caps() {
    LoadOptions options;
    // The table cap comes first, then the total. The total is less than twice the table cap, which
    // lets two tables that pass singly fail together.
    options.caps = {200000, 250000};
    options.download_bytes = 50000;
    return options;
}

// The expired copy makes load ask the server. The refused body must then cost nothing but a
// notice: the old data is delivered once, with PreviousKept and the code of the refusal.
TEST(GtfsLoad, RefusedDownloadLeavesThePreviousCopyInUse) {
    for (const RefusedCase& c : refused_cases()) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        Server server;
        server.body = c.body;
        const std::string stale = feed_zip("stale");
        test::write_file(root / "gtfs" / "net.zip", stale);
        set_age(root / "gtfs" / "net.zip", kArchiveMaxAgeSecs + 60.0);
        Delivered got;
        auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path(), small_caps());
        ASSERT_TRUE(shapes.has_value()) << shapes.error();
        EXPECT_EQ(server.hits, 1);
        ASSERT_EQ(got.calls, 1);
        EXPECT_EQ(got.data->routes.at("R1").short_name, "stale");
        EXPECT_EQ(got.data->notice.kind, ArchiveNotice::Kind::PreviousKept);
        EXPECT_EQ(got.data->notice.reason.code, own_code(c.code)) << got.data->notice.reason.text;
        EXPECT_FALSE(got.data->notice.reason.text.empty());
        EXPECT_EQ(shapes->size(), 1u);
        // Same bytes and no other file: the refused body was not kept, no partial download is left
        // behind, and the good old copy was not set aside as .bad.
        EXPECT_EQ(test::read_file(root / "gtfs" / "net.zip"), stale);
        EXPECT_EQ(cache_files(root), std::vector<std::string>{"net.zip"});
    }
}

TEST(GtfsLoad, RefusedDownloadWithoutCopyFailsWithItsReason) {
    for (const RefusedCase& c : refused_cases()) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        Server server;
        server.body = c.body;
        Delivered got;
        auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path(), small_caps());
        ASSERT_FALSE(shapes.has_value());
        EXPECT_EQ(shapes.error_code(), own_code(c.code)) << shapes.error();
        EXPECT_EQ(shapes.error().find('\n'), std::string::npos);
        // Holds for the oversized shapes.txt too, though shapes are handed over after the other
        // tables: the refusal has to come before deliver is called, not while the shapes are read.
        EXPECT_EQ(got.calls, 0);
        EXPECT_TRUE(cache_files(root).empty());
    }
}

TEST(GtfsLoad, UnreadableCachedCopyIsSetAsideAndFetchedAtOnce) {
    // The copies are newly written, so it is their content and not their age that disqualifies
    // them. The second is cut at 200 bytes and so loses the directory that a zip keeps at its end;
    // the third opens well but lacks the required tables.
    for (std::string cached : {std::string("<html>portail</html>"), feed_zip("cut").substr(0, 200),
                               test::build_zip({{"agency.txt", "agency_id\nX\n"}}),
                               // Its shapes start inflating before the copy is found to lack routes.txt.
                               test::build_zip({{"trips.txt", "trip_id,route_id,shape_id\nT1,R1,SH0\n"},
                                                {"shapes.txt", long_shapes_csv()}}),
                               test::build_zip({{"trips.txt", "trip_id,route_id,shape_id\nT1,R1,SH0\n"},
                                                {"shapes.txt", long_shapes_csv(13'000)}})}) {
        test::TempDir root;
        Server server;
        server.body = feed_zip("fresh");
        test::write_file(root / "gtfs" / "net.zip", cached);
        // Already there so that the move to .bad has to replace a file. Only the latest bad copy
        // is kept, as the checks below show.
        test::write_file(root / "gtfs" / "net.zip.bad", "an older bad copy");
        Delivered got;
        auto shapes = load("net", server.http.url("/feed.zip"), got.callback(), root.path());
        ASSERT_TRUE(shapes.has_value()) << shapes.error();
        EXPECT_EQ(server.hits, 1);
        EXPECT_EQ(got.data->routes.at("R1").short_name, "fresh");
        // No notice, because the fresh archive was both fetched and stored; a bad copy that could
        // be replaced is not reported.
        EXPECT_EQ(got.data->notice.kind, ArchiveNotice::Kind::None);
        EXPECT_EQ(test::read_file(root / "gtfs" / "net.zip.bad"), cached);
        EXPECT_EQ(test::read_file(root / "gtfs" / "net.zip"), server.body);
        EXPECT_EQ(cache_files(root), (std::vector<std::string>{"net.zip", "net.zip.bad"}));
    }
}

// A feed read from its cached copy, its shapes inflating from the moment it is opened (a small feed's
// taken off the archive, a large one's on a handle of their own), gives what the same archive read once
// opened and checked gives.
TEST(GtfsLoad, CachedFeedGivesWhatItsArchiveGives) {
    for (int rows_per_shape : {900, 13'000}) {
        SCOPED_TRACE(rows_per_shape);
        test::TempDir root;
        Server server;
        const std::string zip =
            test::build_zip({{"routes.txt", "route_id,route_short_name\nR1,A\n"},
                             {"trips.txt", "trip_id,route_id,shape_id\nT1,R1,SH0\nT2,R1,SH2\n"},
                             {"stops.txt", "stop_id,stop_name\nS1,Jaude\n"},
                             {"shapes.txt", long_shapes_csv(rows_per_shape)}});
        test::write_file(root / "gtfs" / "net.zip", zip);
        Delivered got;
        auto shapes = load("net", server.http.url("/broken"), got.callback(), root.path());
        ASSERT_TRUE(shapes.has_value()) << shapes.error();
        EXPECT_EQ(server.hits, 0);
        ASSERT_EQ(got.calls, 1);
        // The reference is read from the same bytes in memory, with neither cache nor download
        // involved.
        auto archive = Archive::open_bytes(zip);
        ASSERT_TRUE(archive.has_value()) << archive.error();
        Delivered want;
        const Shapes want_shapes = read_archive(*archive, want.callback());
        EXPECT_EQ(shapes->size(), 3u);
        // No trip uses SH1, since T1 and T2 name SH0 and SH2. It must still come back with its
        // rows complete: shapes are not filtered by the trips.
        EXPECT_EQ(shapes->at("SH1").size(), static_cast<std::size_t>(rows_per_shape));
        EXPECT_TRUE(*shapes == want_shapes);
        EXPECT_TRUE(got.data->trips.size() == 2 && got.data->routes.at("R1").short_name == "A");
        EXPECT_TRUE(got.data->stop_names == want.data->stop_names);
    }
}

// The bad copy is set aside before the outcome of the download is known, and it is no fallback:
// unlike an expired but readable copy, it leaves the load with nothing to deliver.
TEST(GtfsLoad, UnreadableCachedCopyWithoutNetworkFails) {
    test::TempDir root;
    Server server;
    test::write_file(root / "gtfs" / "net.zip", "<html>portail</html>");
    Delivered got;
    auto shapes = load("net", server.http.url("/broken"), got.callback(), root.path());
    ASSERT_FALSE(shapes.has_value());
    EXPECT_EQ(server.hits, 1);
    EXPECT_EQ(got.calls, 0);
    EXPECT_EQ(test::read_file(root / "gtfs" / "net.zip.bad"), "<html>portail</html>");
}

TEST(GtfsLoad, UnwritableCacheStillLoadsFromAnUnnamedCopy) {
    test::TempDir root;
    // A cache root under a plain file cannot be created, whoever runs the test.
    test::write_file(root / "blocker", "not a folder");
    Server server;
    server.body = feed_zip("unkept");
    struct Case {
        std::string_view name;
        std::filesystem::path temp_dir;
        std::uint64_t memory_bytes;
        bool loads;
    };
    // The last two cases put the temporary folder under the plain file as well, which leaves
    // memory as the only place for the archive. A limit of 100 bytes is less than the archive
    // needs, so that load fails.
    const Case cases[] = {
        {"unnamed temporary file", {}, kMaxArchiveInMemoryBytes, true},
        {"memory when no temporary file can be made", root / "blocker" / "tmp", kMaxArchiveInMemoryBytes,
         true},
        {"memory too small", root / "blocker" / "tmp", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOptions options;
        options.temp_dir = c.temp_dir;
        options.memory_bytes = c.memory_bytes;
        Delivered got;
        auto shapes =
            load("net", server.http.url("/feed.zip"), got.callback(), root / "blocker" / "cache", options);
        ASSERT_EQ(shapes.has_value(), c.loads) << (shapes ? "" : shapes.error());
        if (c.loads) {
            ASSERT_EQ(got.calls, 1);
            EXPECT_EQ(got.data->routes.at("R1").short_name, "unkept");
            // The load succeeds but says that the archive was not stored. The reason carries a
            // system error from the failed write, not one of the OwnErr codes used for refused
            // archives.
            EXPECT_EQ(got.data->notice.kind, ArchiveNotice::Kind::NotKept);
            EXPECT_EQ(got.data->notice.reason.code.domain, ErrDomain::Errno) << got.data->notice.reason.text;
            EXPECT_EQ(shapes->size(), 1u);
        } else {
            EXPECT_EQ(got.calls, 0);
        }
    }
}

}  // namespace
}  // namespace korvane::gtfs

// korvane-inspect on the project's real data: what it prints must be what the app reads.
#include "peek/peek.hpp"

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace korvane::inspect {
namespace {

// Exercises the inspector in two ways. Most tests call run() inside the test process through
// run_args, which collects the status and both output streams in an Outcome. The memory test
// starts the built executable from a shell through run_limited, so that an address-space ceiling
// binds the tool and not the test process. Output with one JSON object per line goes through
// json_lines, while the gtfs summary is a single object and is parsed whole. Inputs are either
// written into a TempDir or read from the data folders, and kListing is a constant, so the tests
// need no particular order.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

Outcome run_args(std::vector<std::string> args) {
    std::ostringstream out, err;
    Outcome r;
    r.status = run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Splits text at newlines and parses each line by itself. A blank line or any stray text makes
// parse throw, which fails the calling test, so this also checks that nothing but JSON is printed.
// Empty text gives an empty vector.
std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::string data(const char* relative) {
    return test::data_path(relative).string();
}

// Two datasets with live positions (one without a usable GTFS), one without live feeds.
constexpr const char* kListing = R"([
 {"id":"t2c","title":"Réseau urbain T2C","covered_area":[{"nom":"Clermont-Ferrand","type":"commune"}],
  "resources":[{"format":"GTFS","url":"http://x/t2c.zip","is_available":true,"type":"main","title":"GTFS"},
               {"format":"gtfs-rt","url":"http://x/t2c.pb","is_available":true,"features":["vehicle_positions"]}]},
 {"id":"none","title":"Réseau sans temps réel","covered_area":[{"nom":"Nulle-Part","type":"commune"}],
  "resources":[{"format":"GTFS","url":"http://x/n.zip","is_available":true}]},
 {"id":"lda","title":"Lignes d'Azur","covered_area":[{"nom":"Nice","type":"commune"}],
  "resources":[{"format":"gtfs-rt","url":"http://x/a.pb","is_available":true,"features":["vehicle_positions"]},
               {"format":"gtfs-rt","url":"http://x/b.pb","is_available":true,"features":["vehicle_positions"]}]}
])";

TEST(ToolsInspect, CatalogTableAndJsonFromFileAndUrl) {
    test::TempDir dir;
    test::write_file(dir / "listing.json", kListing);
    Outcome table = run_args({"catalog", (dir / "listing.json").string()});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("CITY"), std::string::npos);
    // The match covers the gap of two blanks between the columns and the short title: the listing
    // says "Réseau urbain T2C", the table has to say "T2C".
    EXPECT_NE(table.out.find("Clermont-Ferrand  T2C"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("Nulle-Part"), std::string::npos);

    // The same listing is served over HTTP, so the address form of the argument is held to the
    // same selection as the file form.
    test::HttpServer server([](httplib::Server& s) {
        s.Get("/api/datasets", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kListing, "application/json");
        });
    });
    Outcome json = run_args({"catalog", server.url("/api/datasets"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto lines = json_lines(json.out);
    // Two of the three datasets qualify. The one named "none" has a GTFS resource but no
    // vehicle_positions feed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"], "t2c");
    EXPECT_EQ(lines[0]["city"], "Clermont-Ferrand");
    EXPECT_EQ(lines[0]["gtfs_url"], "http://x/t2c.zip");
    EXPECT_EQ(lines[1]["id"], "lda");
    // This dataset consists of two position feeds and has no GTFS resource, so there is no archive
    // address to give.
    EXPECT_TRUE(lines[1]["gtfs_url"].is_null());
    EXPECT_EQ(lines[1]["vehicle_feeds"].size(), 2u);
    for (const char* key : {"title", "area", "keywords"}) {
        EXPECT_TRUE(lines[0].contains(key)) << key;
    }
}

TEST(ToolsInspect, CatalogTimetableListsTheNetworksWithoutLivePositions) {
    test::TempDir dir;
    test::write_file(dir / "listing.json", kListing);
    // The option turns the selection round: "none" has a GTFS and no live positions and is listed,
    // while t2c has live positions and drops out.
    Outcome table = run_args({"catalog", (dir / "listing.json").string(), "--timetable"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("TRIP UPDATES"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Nulle-Part"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("Clermont-Ferrand"), std::string::npos) << table.out;
    Outcome json = run_args({"catalog", (dir / "listing.json").string(), "--timetable", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto lines = json_lines(json.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["id"], "none");
    EXPECT_EQ(lines[0]["gtfs_url"], "http://x/n.zip");
    // The dataset's one resource is its GTFS, so the list of trip-update feeds has to be there and
    // be empty.
    EXPECT_TRUE(lines[0]["trip_update_feeds"].empty());
    EXPECT_FALSE(lines[0].contains("vehicle_feeds"));
    // Without the option the output is as before.
    EXPECT_EQ(run_args({"catalog", (dir / "listing.json").string()}).out.find("Nulle-Part"),
              std::string::npos);
}

// Counts established with Python's zipfile and csv modules (tests/data/gtfs/README.md).
TEST(ToolsInspect, GtfsCountsOfRealArchives) {
    Outcome nice = run_args({"gtfs", data("gtfs/fr-nice-lignes-dazur-partial-20250909.zip"), "--json"});
    ASSERT_EQ(nice.status, 0) << nice.err;
    auto j = nlohmann::json::parse(nice.out);
    EXPECT_EQ(j["routes"], 113);
    EXPECT_EQ(j["trips"], 24690);
    EXPECT_EQ(j["stops"], 4485);
    // An archive without shapes still loads with status 0; the missing shapes show up as zero
    // counts, not as an error.
    EXPECT_EQ(j["shapes"], 0);
    EXPECT_EQ(j["shape_points"], 0);
    // The two kinds, 4 and 109, add up to the 113 routes above.
    EXPECT_EQ(j["kinds"]["Tram"], 4);
    EXPECT_EQ(j["kinds"]["Bus"], 109);  // 100 of type 3 and 9 of type 715
    // The load time differs from run to run, so its type is checked and not its value.
    EXPECT_TRUE(j["load_ms"].is_number());

    Outcome bull = run_args({"gtfs", data("gtfs/us-usf-bullrunner-gtfs.zip"), "--json"});
    ASSERT_EQ(bull.status, 0) << bull.err;
    j = nlohmann::json::parse(bull.out);
    EXPECT_EQ(j["routes"], 6);
    EXPECT_EQ(j["trips"], 15);
    EXPECT_EQ(j["stops"], 125);
    EXPECT_EQ(j["shapes"], 6);
    EXPECT_EQ(j["shape_points"], 1522);

    // The demo network; counts from its unzipped tables (data/demo/README.md).
    Outcome t2c = run_args({"gtfs", std::string(KVN_DEMO_DIR) + "/t2c-clermont-ferrand.zip", "--json"});
    ASSERT_EQ(t2c.status, 0) << t2c.err;
    j = nlohmann::json::parse(t2c.out);
    EXPECT_EQ(j["routes"], 55);
    EXPECT_EQ(j["trips"], 6810);
    EXPECT_EQ(j["stops"], 2333);
    EXPECT_EQ(j["shapes"], 344);
    EXPECT_EQ(j["shape_points"], 55640);
    // Again the kinds account for the routes: 1 + 54 = 55.
    EXPECT_EQ(j["kinds"]["Tram"], 1);
    EXPECT_EQ(j["kinds"]["Bus"], 54);

    // Without --json the summary is text. The match includes the two blanks after the label, and
    // the number has to agree with the JSON run on the same archive.
    Outcome text = run_args({"gtfs", data("gtfs/us-usf-bullrunner-gtfs.zip")});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("shape points  1522"), std::string::npos) << text.out;
}

TEST(ToolsInspect, GtfsRoutesWithTheirBadges) {
    Outcome r = run_args({"gtfs", data("gtfs/us-usf-bullrunner-gtfs.zip"), "--routes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    // routes.txt: A 00573C on FFFFFF, ... F 8F6A51; all buses, sorted by label.
    EXPECT_EQ(lines[0]["label"], "A");
    EXPECT_EQ(lines[0]["color"], "00573C");
    EXPECT_EQ(lines[0]["text_color"], "FFFFFF");
    EXPECT_EQ(lines[0]["kind"], "Bus");
    EXPECT_EQ(lines[5]["label"], "F");
    EXPECT_EQ(lines[5]["color"], "8F6A51");
}

// Values read with protoc --decode_raw from the Nice capture.
TEST(ToolsInspect, RtReportsOfARealFeed) {
    Outcome r = run_args({"rt", data("gtfsrt/fr-nice-lignes-dazur-vehicle-positions-20250909T084422Z.pb")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 184u);
    // A const reference matters here: operator[] on a const JSON object does not insert a missing
    // key as null, so each key looked up below has to be present in the output.
    const auto& first = lines[0];
    EXPECT_EQ(first["key"], "0:v:TCA107747");
    EXPECT_NEAR(first["lat"].get<double>(), 43.66061019897461, 1e-9);  // a float widened exactly
    EXPECT_NEAR(first["lon"].get<double>(), 7.178487777709961, 1e-9);
    EXPECT_EQ(first["bearing"], 101.0);
    // In Unix time this is 08:44:21 UTC, one second before the capture time in the file name.
    EXPECT_EQ(first["timestamp"], 1757407461);
    EXPECT_EQ(first["stop_id"], "5138");
    EXPECT_EQ(first["route_id"], "09");
    // A value the feed leaves out is expected as null and not as 0, which would read as a vehicle
    // standing still.
    EXPECT_TRUE(first["speed"].is_null());
    EXPECT_TRUE(first["occupancy_status"].is_null());
}

TEST(ToolsInspect, RtWithTimetableNamesTheLine) {
    Outcome r = run_args({"rt", data("gtfsrt/us-usf-bullrunner-vehicle-positions-20170913T145255Z.pb"),
                          "--gtfs", data("gtfs/us-usf-bullrunner-gtfs.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0]["key"], "0:v:1536");
    // The feed names no trip, so the label F has to be found without one. What depends on the
    // trip, headsign and shape, stays null.
    EXPECT_EQ(lines[0]["line"], "F");
    EXPECT_TRUE(lines[0]["headsign"].is_null());  // the feed gives no trip
    EXPECT_TRUE(lines[0]["shape"].is_null());
}

TEST(ToolsInspect, MalformedInputsFailWithTheAppsText) {
    test::TempDir dir;
    // As a protobuf tag, 0x0f means field 1 with wire type 7, a type that does not exist, so
    // decoding fails on the first byte.
    test::write_file(dir / "bad.pb", std::string("\x0f\x01", 2));
    test::write_file(dir / "bad.zip", "not a zip");
    test::write_file(dir / "bad.json", "{}");
    // One byte over each limit, without the disk space (the files are sparse).
    for (auto [name, size] : {std::pair{"huge.json", 104857601}, std::pair{"huge.pb", 52428801}}) {
        // The file has to exist before resize_file can extend it. The sizes are 100 MiB + 1 and 50
        // MiB + 1.
        test::write_file(dir / name, "");
        std::filesystem::resize_file(dir / name, size);
    }
    struct Case {
        std::vector<std::string> args;
        std::string want_in_err;
    };
    // Matching a fragment leaves the rest of a message free, such as the reason that follows
    // "archive illisible : ".
    const Case cases[] = {
        {{"rt", (dir / "bad.pb").string()}, "Flux indisponible : flux illisible : failed to decode"},
        {{"gtfs", (dir / "bad.zip").string()}, "archive illisible : "},
        {{"catalog", (dir / "bad.json").string()}, "format inattendu"},
        {{"catalog", (dir / "missing.json").string()}, "cannot open"},
        {{"catalog", (dir / "huge.json").string()}, "more than 104857600 bytes"},
        {{"rt", (dir / "huge.pb").string()}, "more than 52428800 bytes"},
        {{"bogus"}, "unknown command"},
        {{"gtfs"}, "usage: korvane-inspect gtfs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Outcome r = run_args(c.args);
        // Usage errors and unreadable input share status 1 in this tool, unlike the simulator,
        // which answers a bad command line with 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.want_in_err), std::string::npos) << r.err;
    }
    for (const char* cmd : {"catalog", "gtfs", "rt"}) {
        Outcome help = run_args({cmd, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("korvane-inspect ") + cmd), std::string::npos);
    }
}

// The exit status and standard error of korvane-inspect run with args under a ceiling of kib KiB of
// address space.
Outcome run_limited(std::size_t kib, const std::vector<std::string>& args, const test::TempDir& dir) {
    // The limit is set in bash, and exec then replaces bash with the tool. The ceiling therefore
    // holds for the tool, and the status that comes back is the tool's own.
    std::string command = "ulimit -v " + std::to_string(kib) + "; exec '" KVN_INSPECT_EXE "'";
    for (const std::string& a : args) {
        // The arguments end up in single quotes inside the double quotes of bash -c, so they must
        // not contain quotes, dollar signs or backticks.
        command += " '" + a + "'";
    }
    // Standard output is thrown away, so the out field of the Outcome stays empty. Standard error
    // passes through a file in dir, which a later call with the same dir overwrites.
    command += " >/dev/null 2>'" + (dir / "stderr.txt").string() + "'";
    int status = std::system(("bash -c \"" + command + "\"").c_str());
    Outcome r;
    // A death by signal becomes 128 plus the signal number: an abort gives 128 + 6 = 134 and
    // cannot pass for the expected 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = test::read_file(dir / "stderr.txt");
    return r;
}

// Two million trips with ids as long as a real network's (some 55 characters) need well over 200 MB:
// under a 200 MB ceiling an allocation fails part-way.
TEST(ToolsInspect, AllocationFailureIsAnErrorNotAnAbort) {
#ifdef KVN_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than any ceiling leaves";
#endif
    std::string trips = "trip_id,route_id,trip_headsign,shape_id\n";
    for (int i = 0; i < 2'000'000; ++i) {
        // The prefix has 50 characters and the number up to seven more, which keeps the ids
        // distinct. With the 12 characters of the tail a row takes about 69 bytes, so the table
        // alone comes to some 138 MB.
        trips += "4962940-75_R_97_7501_11:50-RESEAU2023-75-Dimanche-";
        trips += std::to_string(i);
        trips += ",R1,Gare,S1\n";
    }
    test::TempDir dir;
    test::write_file(dir / "big.zip",
                     test::build_zip({{"routes.txt", "route_id,route_type\nR1,3\n"}, {"trips.txt", trips}}));
    // This run shows that the archive loads when memory suffices, even though S1 has no shapes
    // table behind it. The failure of the second run can then be put down to the ceiling. The
    // limits are in KiB.
    Outcome unbounded = run_limited(4'000'000, {"gtfs", (dir / "big.zip").string(), "--json"}, dir);
    ASSERT_EQ(unbounded.status, 0) << unbounded.err;
    Outcome r = run_limited(200'000, {"gtfs", (dir / "big.zip").string(), "--json"}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    // Comparing the whole text also rules out a second message, such as one from the runtime about
    // an uncaught exception.
    EXPECT_EQ(r.err, "korvane-inspect: mémoire insuffisante\n");
}

}  // namespace
}  // namespace korvane::inspect

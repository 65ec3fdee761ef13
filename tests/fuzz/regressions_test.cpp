// Inputs that once broke a reader under the fuzzers, replayed through the same readers on every build
// (the sanitizer builds make a relapse loud).
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "catalog/cache_file.hpp"
#include "catalog/listing.hpp"
#include "gtfs/archive.hpp"
#include "gtfs/csv.hpp"
#include "gtfs/load.hpp"
#include "gtfsrt/decode.hpp"
#include "support/fuzz_cases.hpp"
#include "support/temp_dir.hpp"
#include "tiles/image.hpp"

namespace korvane {
namespace {

using Reader = std::function<void(const std::filesystem::path&, const std::string&)>;

// The checking callback handed to the run_ helpers. It records a failure without ending the test,
// so the remaining inputs are still replayed.
void expect(bool ok, const char* what) {
    EXPECT_TRUE(ok) << what;
}

// Keys are the directory names under fuzz/regressions, so a new directory needs an entry here.
// Each reader receives both the path and the bytes and uses the one its parser takes. The map is
// built on the first call and its reference stays valid afterwards.
const std::map<std::string, Reader>& readers() {
    static const std::map<std::string, Reader> all = {
        {"tiles_decode", [](const auto&, const std::string& b) { (void)tiles::decode_image(b); }},
        {"gtfsrt_decode", [](const auto&, const std::string& b) { (void)gtfsrt::decode(b); }},
        {"catalog_listing", [](const auto&, const std::string& b) { (void)catalog::parse(b); }},
        {"catalog_cache", [](const auto&, const std::string& b) { (void)catalog::decode_cache(b); }},
        {"settings_store", [](const auto& f, const std::string&) { (void)app::Settings::load(f); }},
        {"csv_reader",
         [](const auto&, const std::string& b) {
             gtfs::CsvReader reader(b);
             gtfs::CsvRow row;
             // Rows are dropped, but the loop must run to the end so that the whole input is
             // parsed.
             while (reader.next(row)) {
             }
         }},
        {"gtfs_tables", [](const auto&, const std::string& b) { test::run_gtfs_tables(b, expect); }},
        {"csv_split", [](const auto&, const std::string& b) { test::run_csv_split(b, expect); }},
        {"settings_layout", [](const auto&, const std::string& b) { test::run_settings_layout(b, expect); }},
        {"gtfs_archive",
         [](const auto& f, const std::string&) {
             auto archive = gtfs::Archive::open(f);
             // A refused archive is an acceptable outcome; one that opens is read through, with
             // its data discarded.
             if (archive) {
                 (void)gtfs::read_archive(*archive, [](gtfs::StaticData) {});
             }
         }},
    };
    return all;
}

TEST(FuzzRegressions, EveryKeptInputIsReadWithoutFault) {
    std::error_code ec;
    auto root = test::data_path("fuzz/regressions");
    std::size_t replayed = 0;
    // With ec given, a missing root yields no directories instead of throwing; the replayed count
    // checked at the end is what turns that into a failure.
    for (const auto& dir : std::filesystem::directory_iterator(root, ec)) {
        auto reader = readers().find(dir.path().filename().string());
        // A directory whose name matches no reader stops the test, so its inputs cannot be skipped
        // unnoticed.
        ASSERT_NE(reader, readers().end()) << "no reader for " << dir.path();
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            SCOPED_TRACE(file.path().string());
            // What the reader returns is not compared with anything: a parse error is fine, while
            // a crash, an escaping exception or a sanitizer report is not.
            reader->second(file.path(), test::read_file(file.path()));
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

// A 37 KB archive whose header announced a 4 GiB table once made the reader allocate all of it; the
// announced size is now above the table cap, and refused as such before anything is inflated.
TEST(FuzzRegressions, ForgedEntrySizeIsRefusedBeforeAllocating) {
    auto archive =
        gtfs::Archive::open(test::data_path("fuzz/regressions/gtfs_archive/forged-entry-size.zip"));
    ASSERT_TRUE(archive) << archive.error();
    gtfs::StaticData data = gtfs::read_static_data(*archive);
    bool refused = false;
    // The refusal of one table does not come back as a failed call but as text among the table
    // errors, so they are searched for the size wording.
    for (const std::string& e : data.stats.table_errors) {
        refused = refused || e.find("trop volumineux") != std::string::npos;
    }
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace korvane

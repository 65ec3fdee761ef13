// The cache file: layout written, strict reading, whole replacement and freshness.
#include "catalog/cache_file.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "catalog/listing.hpp"
#include "support/temp_dir.hpp"

namespace korvane::catalog {
namespace {

// Checks how a list of networks goes into the cache file and comes back. encode_cache and
// decode_cache turn it into JSON text and read it again, write_cache and load_cached do the same
// through a file, and cache_is_fresh judges the file's age apart from its content. The two
// networks built here serve several tests: the first has ordinary values, the second has empty
// texts, no archive URL and characters that JSON must escape. Tests that touch the disk work in a
// TempDir of their own, and the later blocks cover size bounds and the separate timetable format.
std::vector<Network> sample() {
    return {
        {"a1",
         "Réseau TBM",
         "Bordeaux Métropole",
         {"https://rt/1", "https://rt/2"},
         "https://gtfs/1.zip",
         "Bordeaux",
         "reseau tbm bordeaux metropole"},
        {"", "Réseau \"cité\" \\ ’", "", {"https://rt/3"}, std::nullopt, "", ""},
    };
}

// The text is compared byte for byte, so key order, the lack of white space and unescaped UTF-8
// are part of the format. Changing one of them also breaks the comparison with the saved fixture
// file further down.
TEST(CatalogCacheFile, WritesCompactlyWithKeysInOrder) {
    std::vector<Network> one = {sample()[0]};
    EXPECT_EQ(
        encode_cache(one),
        R"([{"id":"a1","title":"Réseau TBM","area":"Bordeaux Métropole","vehicle_feeds":["https://rt/1",)"
        R"("https://rt/2"],"gtfs_url":"https://gtfs/1.zip","city":"Bordeaux","keywords":"reseau tbm bordeaux )"
        R"(metropole"}])");
    // Absent values keep their keys: gtfs_url is written as null, and the empty city and keywords
    // as empty strings. Quotes and the backslash gain a backslash, while é and ’ are written as
    // they are.
    std::vector<Network> other = {sample()[1]};
    EXPECT_EQ(
        encode_cache(other),
        R"([{"id":"","title":"Réseau \"cité\" \\ ’","area":"","vehicle_feeds":["https://rt/3"],"gtfs_url":null,)"
        R"("city":"","keywords":""}])");
    EXPECT_EQ(encode_cache({}), "[]");
}

TEST(CatalogCacheFile, RoundTripThroughTheFile) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    auto list = sample();
    ASSERT_TRUE(write_cache(file, list));
    auto back = load_cached(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
    // The write goes through a sibling file named like the target but ending in .part; once the
    // write has succeeded, that file must be gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "networks-v4.part"));
}

TEST(CatalogCacheFile, MissingFileIsAbsent) {
    test::TempDir dir;
    EXPECT_FALSE(load_cached(dir / "networks-v4.json"));
    // Here the path is a folder that does exist. It must give the same empty result as a missing
    // file, not an exception.
    EXPECT_FALSE(load_cached(dir.path()));
}

// One text for decode_cache and whether it must be accepted. The members can be views because they
// refer to string literals, which last as long as the program.
struct DecodeCase {
    std::string_view name;
    std::string_view text;
    bool readable;
};

// The required keys are id, title, area and vehicle_feeds; gtfs_url, city and keywords may be left
// out. Many rejected texts leave out those optional keys, so what makes them fail is the fault in
// their name. Unknown keys are skipped, but a key repeated in one object is refused even inside a
// skipped value, as in "x":{"k":1,"k":2}. One bad element refuses the whole text: nothing is
// returned for the good entries beside it.
constexpr DecodeCase kDecodeCases[] = {
    {"complete",
     R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"gtfs_url":"g","city":"c","keywords":"k"}])",
     true},
    {"any key order, extra keys ignored",
     R"([{"keywords":"k","x":{"id":1,"y":[{"z":null}]},"vehicle_feeds":["u"],"area":"r","v":[1,[2]],"title":"t",)"
     R"("city":"c","id":"a","gtfs_url":"g","n":3.5,"b":true}])",
     true},
    {"empty list", "[]", true},
    {"with white space",
     " [ { \"id\" : \"a\" , \"title\":\"t\",\"area\":\"r\",\"vehicle_feeds\":[\"u\"], "
     "\"gtfs_url\":\"g\",\"city\":\"c\",\"keywords\":\"k\"} ] ",
     true},
    {"no area", R"([{"id":"a","title":"t","vehicle_feeds":["u"],"gtfs_url":"g","city":"c","keywords":"k"}])",
     false},
    {"no id", R"([{"title":"t","area":"r","vehicle_feeds":["u"],"gtfs_url":"g"}])", false},
    {"no title", R"([{"id":"a","area":"r","vehicle_feeds":["u"],"gtfs_url":"g"}])", false},
    {"no feeds", R"([{"id":"a","title":"t","area":"r","gtfs_url":"g"}])", false},
    {"duplicate key",
     R"([{"id":"a","title":"t","area":"r","area":"s","vehicle_feeds":["u"],"gtfs_url":"g"}])", false},
    {"duplicate unknown key", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"x":1,"x":2}])",
     false},
    {"duplicate key inside an ignored value",
     R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"x":{"k":1,"k":2}}])", false},
    {"id a number", R"([{"id":1,"title":"t","area":"r","vehicle_feeds":["u"],"gtfs_url":"g"}])", false},
    {"title null", R"([{"id":"a","title":null,"area":"r","vehicle_feeds":["u"]}])", false},
    {"city null", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"city":null}])", false},
    {"keywords array", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"keywords":["k"]}])",
     false},
    {"area object", R"([{"id":"a","title":"t","area":{},"vehicle_feeds":["u"]}])", false},
    {"feeds a string", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":"u"}])", false},
    {"feed a number", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u",2]}])", false},
    {"feed nested", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":[["u"]]}])", false},
    {"gtfs_url a number", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"gtfs_url":5}])", false},
    {"gtfs_url false", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"],"gtfs_url":false}])",
     false},
    {"top object", R"({"id":"a","title":"t","area":"r","vehicle_feeds":["u"]})", false},
    {"element not an object", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"]},"x"])", false},
    {"element an array", R"([[]])", false},
    {"truncated", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"]})", false},
    {"trailing text", R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u"]}] x)", false},
    {"two documents", R"([] [])", false},
    {"empty text", "", false},
    {"bad utf-8", "[{\"id\":\"\xff\",\"title\":\"t\",\"area\":\"r\",\"vehicle_feeds\":[\"u\"]}]", false},
};

TEST(CatalogCacheFile, ReadsStrictly) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_cache(c.text).has_value(), c.readable);
    }
}

// A required key must be present but may be empty: the second entry has area "" and no feeds and
// is still read. A gtfs_url that is null and one that is left out both give nullopt, and city and
// keywords fall back to empty strings.
TEST(CatalogCacheFile, MissingOptionalKeysTakeDefaults) {
    auto got =
        decode_cache(R"([{"id":"a","title":"t","area":"r","vehicle_feeds":["u","v"]},)"
                     R"({"id":"b","title":"t2","area":"","vehicle_feeds":[],"gtfs_url":null,"city":"C"}])");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], (Network{"a", "t", "r", {"u", "v"}, std::nullopt, "", ""}));
    EXPECT_EQ((*got)[1], (Network{"b", "t2", "", {}, std::nullopt, "C", ""}));
}

TEST(CatalogCacheFile, UnreadableFileIsAbsent) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    // Well-formed JSON, but the entry has no area, so decoding refuses it and load_cached reports
    // it just as it reports a missing file.
    test::write_file(file, R"([{"id":"a","title":"t","vehicle_feeds":["u"],"city":"c","keywords":"k"}])");
    EXPECT_FALSE(load_cached(file));
}

TEST(CatalogCacheFile, RewriteReplacesTheWholeFile) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    // A leftover temporary file from an interrupted write, and a longer previous file.
    test::write_file(dir / "networks-v4.part", "garbage");
    auto list = sample();
    ASSERT_TRUE(write_cache(file, list));
    std::vector<Network> one = {list[1]};
    // The second list is shorter than the first. Writing over the old bytes without truncating
    // would leave the tail of the first list after the new closing bracket, which the byte
    // comparison below would show.
    ASSERT_TRUE(write_cache(file, one));
    EXPECT_EQ(test::read_file(file), encode_cache(one));
    EXPECT_FALSE(std::filesystem::exists(dir / "networks-v4.part"));
}

TEST(CatalogCacheFile, FailedWriteKeepsThePreviousFile) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    auto list = sample();
    ASSERT_TRUE(write_cache(file, list));
    // The temporary file cannot be created: a folder stands in its place.
    std::filesystem::create_directory(dir / "networks-v4.part");
    // A list different from the stored one, so that the load below can tell an untouched file from
    // one that was replaced.
    std::vector<Network> one = {list[1]};
    EXPECT_FALSE(write_cache(file, one));
    auto back = load_cached(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

// Ties the format to a file kept with the tests: parsing the fixture listing and encoding the
// result must give its exact bytes. The encoded text ends at its closing bracket, so the saved
// file must not gain a final newline. A deliberate format change needs that file written anew.
TEST(CatalogCacheFile, SavedCacheOfTheFixtureListing) {
    auto listing = parse(test::read_file(test::data_path("catalog/listing.json")));
    ASSERT_TRUE(listing) << listing.error();
    const auto saved = test::data_path("catalog/networks-v4.json");
    EXPECT_EQ(encode_cache(*listing), test::read_file(saved));
    auto back = load_cached(saved);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *listing);
}

// Moves the modification time back by age; a negative age puts it in the future. The current time
// comes from the file clock because last_write_time takes a time point of that clock.
void set_age(const std::filesystem::path& file, std::chrono::seconds age) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

TEST(CatalogCacheFile, FreshUnderADay) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    // A file that does not exist has no age and counts as not fresh.
    EXPECT_FALSE(cache_is_fresh(file));
    test::write_file(file, "[]");
    EXPECT_TRUE(cache_is_fresh(file));
    // 86400 - 120 = 86280 seconds, two minutes short of a day. The margin keeps a slow test run
    // from carrying the file over the limit before it is checked.
    set_age(file, std::chrono::seconds(86400 - 120));
    EXPECT_TRUE(cache_is_fresh(file));
    set_age(file, std::chrono::seconds(86400));
    EXPECT_FALSE(cache_is_fresh(file));
    set_age(file, std::chrono::seconds(86400 * 3));
    EXPECT_FALSE(cache_is_fresh(file));
    // A modification time in the future has no known age.
    set_age(file, -std::chrono::seconds(3600));
    EXPECT_FALSE(cache_is_fresh(file));
}

// Age and readability are separate questions: load_cached ignores the age, so a caller can show a
// two-day-old list while a new one is downloaded.
TEST(CatalogCacheFile, StaleCacheStillLoads) {
    test::TempDir dir;
    auto file = dir / "networks-v4.json";
    auto list = sample();
    ASSERT_TRUE(write_cache(file, list));
    set_age(file, std::chrono::seconds(86400 * 2));
    EXPECT_FALSE(cache_is_fresh(file));
    auto back = load_cached(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace korvane::catalog

namespace korvane::catalog {
namespace {

// A cache written before the bounds existed comes back within them, so an oversized entry cannot stay.
TEST(CatalogCacheFile, OversizedRecordsComeBackBounded) {
    // In order: id bytes, characters of title, area and city, keyword characters, URL length, feed
    // count. The id "abcé" takes 5 bytes and a cut at 4 would split the é, so "abc" is left.
    // "Réseau" is cut by characters to "Rés". The first feed has 22 bytes, over 16, and is dropped
    // without using one of the two places, so feeds 1 and 2 stay and 3 is ignored.
    const Limits small{4, 3, 5, 16, 2};
    auto got = decode_cache(
        R"([{"id":"abcé","title":"Réseau","area":"Nîmes","city":"Nîmes","keywords":"reseau nimes",)"
        R"("vehicle_feeds":["https://rt/aaaaaaaaaaa","https://rt/1","https://rt/2","https://rt/3"],)"
        R"("gtfs_url":"https://gtfs/aaaaaaaaaaa.zip"}])",
        small);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0],
              (Network{"abc", "Rés", "Nîm", {"https://rt/1", "https://rt/2"}, std::nullopt, "Nîm", "resea"}));

    test::TempDir dir;
    // Six values of three million bytes each make a file of about 18 MB. It is read with the
    // default bounds, since load_cached gets no others here.
    const std::string huge(3'000'000, 'x');
    test::write_file(dir / "networks-v4.json",
                     R"([{"id":")" + huge + R"(","title":")" + huge + R"(","area":")" + huge +
                         R"(","city":")" + huge + R"(","keywords":")" + huge +
                         R"(","vehicle_feeds":["v"],"gtfs_url":")" + huge + R"("}])");
    auto loaded = load_cached(dir / "networks-v4.json");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    const Network& n = (*loaded)[0];
    EXPECT_EQ(n.id.size(), 128u);
    EXPECT_EQ(n.title.size(), 200u);
    EXPECT_EQ(n.area.size(), 200u);
    EXPECT_EQ(n.city.size(), 200u);
    EXPECT_EQ(n.keywords.size(), 2000u);
    EXPECT_EQ(n.vehicle_feeds, std::vector<std::string>{"v"});
    // A URL that is too long is dropped, not shortened, because a shortened one would name another
    // address.
    EXPECT_FALSE(n.gtfs_url);
}

}  // namespace
}  // namespace korvane::catalog

namespace korvane::catalog {
namespace {

TEST(CatalogCacheFile, TimetableFileKeepsTripUpdateFeedsAndNeedsAnArchive) {
    Network n{"t1", "Réseau Horaire", "Angers", {}, "https://g/a.zip", "Angers", "reseau horaire"};
    // Set after the braces, whose seven values end with keywords. A timetable network has no
    // vehicle feeds, and the text expected below has no key for them.
    n.trip_update_feeds = {"https://rt/tu"};
    std::vector<Network> list = {n};
    const std::string text = encode_timetables(list);
    EXPECT_EQ(text,
              R"([{"id":"t1","title":"Réseau Horaire","area":"Angers","trip_update_feeds":["https://rt/tu"],)"
              R"("gtfs_url":"https://g/a.zip","city":"Angers","keywords":"reseau horaire"}])");
    EXPECT_EQ(decode_timetables(text), list);
    // Neither file reads the other.
    EXPECT_FALSE(decode_cache(text).has_value());
    // Each format requires a feed key that the other does not write: vehicle_feeds for the cache,
    // trip_update_feeds for the timetables. A file read as the wrong kind is therefore refused
    // instead of giving networks without feeds.
    EXPECT_FALSE(decode_timetables(encode_cache(sample())).has_value());
    // The first two entries would pass in the cache format, as far as the archive goes, but a
    // timetable network is of no use without one, so gtfs_url must be a string here. The last two
    // show that feed types and repeated keys are checked as strictly as in the cache.
    const std::string_view bad[] = {
        R"([{"id":"t","title":"T","area":"","trip_update_feeds":[],"gtfs_url":null}])",
        R"([{"id":"t","title":"T","area":"","trip_update_feeds":[]}])",
        R"([{"id":"t","title":"T","area":"","trip_update_feeds":[1],"gtfs_url":"u"}])",
        R"([{"id":"t","id":"u","title":"T","area":"","trip_update_feeds":[],"gtfs_url":"u"}])",
    };
    for (std::string_view b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(decode_timetables(b).has_value());
    }
    test::TempDir dir;
    auto file = dir.path() / kTimetableFileName;
    ASSERT_TRUE(write_timetables(file, list));
    EXPECT_EQ(load_cached_timetables(file), list);
}

}  // namespace
}  // namespace korvane::catalog

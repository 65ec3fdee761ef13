// Tests of the settings store: location, reading of damaged files, whole-file replacement.
#include "app/settings.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::app {
namespace {

// The two environment values arrive as arguments, so the cases run without touching the process
// environment. An empty expected path means that no usable folder could be derived.
TEST(AppSettings, DataFolderFromEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        std::filesystem::path want;
    };
    // On Apple systems the first value is ignored: "/x" with "/h" still lands under /h/Library.
    // Elsewhere an absolute first value wins, while a null, empty or relative one falls back to
    // the home folder, so "rel/data" with "/h" gives /h/.local/share/Korvane. The home value must
    // be absolute too: "." and "h" give an empty path, not a folder that depends on the working
    // directory.
    const Case cases[] = {
#if defined(__APPLE__)
        {"/x", "/h", "/h/Library/Application Support/Korvane"},
        {nullptr, nullptr, ""},
#else
        {"/x", "/h", "/x/Korvane"},
        {"", "/h", "/h/.local/share/Korvane"},
        {nullptr, "/h", "/h/.local/share/Korvane"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        {"rel/data", "/h", "/h/.local/share/Korvane"},
        {"rel/data", "", ""},
        {"", ".", ""},
        {nullptr, "h", ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.string());
        EXPECT_EQ(data_dir_for(c.xdg, c.home), c.want);
    }
}

TEST(AppSettings, RoundTripThroughTheFile) {
    test::TempDir dir;
    // The folder "sub" does not exist yet, so the save has to create the missing parent before it
    // can write.
    auto file = dir / "sub" / "settings.json";
    Settings s;
    s.set_string("network", "réseau-42");
    s.set_uint("refresh_secs", 10);
    s.set_int("window_x", -20);
    ASSERT_TRUE(s.save(file).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "settings.json.tmp"));

    Settings back = Settings::load(file);
    EXPECT_EQ(back.get_string("network"), "réseau-42");
    EXPECT_EQ(back.get_uint("refresh_secs"), 10u);
    EXPECT_EQ(back.get_int("window_x"), -20);
    // A key that was never set reads as absent, not as an empty string.
    EXPECT_EQ(back.get_string("missing"), std::nullopt);
}

TEST(AppSettings, DamagedOrForeignFilesGiveAnEmptyStore) {
    // These cover an empty file, a truncated object, valid JSON whose root is not an object, and
    // bytes that are not UTF-8. Loading reports no error for them; the caller just finds every key
    // absent.
    const char* bodies[] = {"", "{", "[1,2]", "\"text\"", "\xff\xfe{}", "null"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        test::TempDir dir;
        test::write_file(dir / "settings.json", body);
        Settings s = Settings::load(dir / "settings.json");
        EXPECT_EQ(s.get_string("network"), std::nullopt);
        EXPECT_EQ(s.get_uint("refresh_secs"), std::nullopt);
    }
    // A file that does not exist is treated like a damaged one, so a first start needs no special
    // case.
    EXPECT_EQ(Settings::load("/nonexistent/korvane/settings.json").get_string("network"), std::nullopt);
}

TEST(AppSettings, WrongTypesReadAsAbsent) {
    test::TempDir dir;
    // Values are not converted between types: 12 does not become "12", "5" is not parsed, 2.5 is
    // not truncated to 2 and true is not read as 1.
    test::write_file(dir / "s.json", R"({"network": 12, "refresh_secs": "5", "a": -3, "b": 2.5, "c": true})");
    Settings s = Settings::load(dir / "s.json");
    EXPECT_EQ(s.get_string("network"), std::nullopt);
    EXPECT_EQ(s.get_uint("refresh_secs"), std::nullopt);
    // The same stored -3 is absent as an unsigned number, where a plain cast would wrap to a huge
    // value, yet is readable as a signed one.
    EXPECT_EQ(s.get_uint("a"), std::nullopt);
    EXPECT_EQ(s.get_int("a"), -3);
    EXPECT_EQ(s.get_uint("b"), std::nullopt);
    EXPECT_EQ(s.get_uint("c"), std::nullopt);
}

TEST(AppSettings, SaveReplacesTheWholeFile) {
    test::TempDir dir;
    auto file = dir / "settings.json";
    test::write_file(file, R"({"old": "value", "network": "a"})");
    // This store starts empty instead of being loaded from the file, so its save drops "old"
    // rather than merging with it. Code that wants to keep existing keys must load first.
    Settings s;
    s.set_string("network", "b");
    ASSERT_TRUE(s.save(file).has_value());
    Settings back = Settings::load(file);
    EXPECT_EQ(back.get_string("network"), "b");
    EXPECT_EQ(back.get_string("old"), std::nullopt);
}

TEST(AppSettings, InvalidUtf8IsStoredWithoutFailing) {
    test::TempDir dir;
    Settings s;
    // The byte 0xff cannot occur in UTF-8. Only the presence of a value is checked after the
    // reload, not which text replaces the bad byte.
    s.set_string("network", "bad\xff");
    ASSERT_TRUE(s.save(dir / "s.json").has_value());
    EXPECT_TRUE(Settings::load(dir / "s.json").get_string("network").has_value());
}

TEST(AppSettings, UnwritableFolderIsAnError) {
    test::TempDir dir;
    // A regular file stands where the parent folder should be, so creating the folder fails for
    // every user, even one whom permission bits would not stop.
    test::write_file(dir / "blocker", "x");
    Settings s;
    s.set_uint("refresh_secs", 5);
    auto r = s.save(dir / "blocker" / "settings.json");
    EXPECT_FALSE(r.has_value());
}

// Two instances (or an instance and the leftovers of a crashed one) write the same file: each write goes
// through its own temporary file, so every save succeeds, the file always holds one whole store, and
// no temporary file stays behind.
TEST(AppSettings, ConcurrentSavesNeverMixOrFail) {
    test::TempDir dir;
    auto file = dir / "settings.json";
    std::filesystem::create_directories(dir / "settings.json.tmp");  // a stale entry in the way
    constexpr int kWriters = 6;
    constexpr int kRounds = 25;
    // Each thread increments only its own element and the elements are read after the joins, so no
    // lock is needed.
    std::vector<int> failures(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, file, &failures] {
            Settings s;
            // The writer number determines both the length and the letter of the padding: writer 2
            // stores 22000 times 'c'. A file mixed from two saves would break that match.
            s.set_uint("writer", static_cast<std::uint64_t>(w));
            // Large enough that writes overlap.
            s.set_string("padding",
                         std::string(static_cast<std::size_t>(20000 + w * 1000), static_cast<char>('a' + w)));
            for (int i = 0; i < kRounds; ++i) {
                if (!s.save(file)) {
                    ++failures[static_cast<std::size_t>(w)];
                }
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failures[static_cast<std::size_t>(w)], 0) << "writer " << w;
    }
    Settings back = Settings::load(file);
    auto writer = back.get_uint("writer");
    ASSERT_TRUE(writer.has_value());
    // The bound is checked before the number is used to rebuild the expected padding, so a damaged
    // value cannot ask for an enormous string.
    ASSERT_LT(*writer, static_cast<std::uint64_t>(kWriters));
    EXPECT_EQ(back.get_string("padding"), std::string(static_cast<std::size_t>(20000 + *writer * 1000),
                                                      static_cast<char>('a' + *writer)));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The two entries are settings.json and the stale settings.json.tmp folder created at the
    // start.
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

}  // namespace
}  // namespace korvane::app

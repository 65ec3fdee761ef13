// Cache folder location and file ages.
#include "net/cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::net {
namespace {

// Both values come in as arguments, so the order of choice shows without touching the real
// environment: an absolute first value wins, then an absolute home, then the temporary directory.
TEST(NetCache, RootFromEnvironment) {
#if !defined(__APPLE__)
    EXPECT_EQ(cache_root_for("/x/cache", "/home/u"), std::filesystem::path("/x/cache/Korvane"));
    // Falling back to home inserts .cache, so /home/u gives /home/u/.cache/Korvane, while an
    // absolute first value gets only the application folder appended.
    EXPECT_EQ(cache_root_for("", "/home/u"), std::filesystem::path("/home/u/.cache/Korvane"));
    EXPECT_EQ(cache_root_for(nullptr, "/home/u"), std::filesystem::path("/home/u/.cache/Korvane"));
    // Relative locations are ignored, as the XDG rules say.
    EXPECT_EQ(cache_root_for("rel/cache", "/home/u"), std::filesystem::path("/home/u/.cache/Korvane"));
#endif
    // This case and the loop below stay outside the platform check, so they must hold on macOS
    // too.
    EXPECT_EQ(cache_root_for(nullptr, nullptr), std::filesystem::temp_directory_path() / "Korvane");
    // An empty or relative HOME counts as unset: never a folder under the current one.
    for (const char* home : {"", ".", "u"}) {
        SCOPED_TRACE(home);
        EXPECT_EQ(cache_root_for(nullptr, home), std::filesystem::temp_directory_path() / "Korvane");
        EXPECT_EQ(cache_root_for("", home), std::filesystem::temp_directory_path() / "Korvane");
        EXPECT_EQ(cache_root_for("rel", home), std::filesystem::temp_directory_path() / "Korvane");
    }
}

// cache_dir() is computed once per process, so each environment is tried in a child process.
TEST(NetCache, CacheDirIsCreatedFromTheEnvironmentOnce) {
#if !defined(__APPLE__)
    // The threadsafe style starts the test binary again for each child and runs this test from the
    // top. The child therefore begins without a computed cache_dir() and builds its own base and
    // want, which agree with each other.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const std::string base = dir.path().string();
    struct Case {
        // An empty optional means the variable is unset, which is a separate case from a variable
        // set to an empty string.
        std::optional<std::string> xdg, home;
        std::string want;
    };
    // Where neither variable is usable, the expected root is base itself, because the child points
    // TMPDIR there.
    const Case cases[] = {
        {base + "/xdg", base + "/home", base + "/xdg/Korvane"},
        {"", base + "/home", base + "/home/.cache/Korvane"},
        {std::nullopt, base + "/home", base + "/home/.cache/Korvane"},
        {base + "/xdg", std::nullopt, base + "/xdg/Korvane"},
        {std::nullopt, std::nullopt, base + "/Korvane"},
        {"rel/cache", "", base + "/Korvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The block runs in the child, and only its exit code reaches the parent, so the checks
        // are folded into one bool instead of separate expectations.
        EXPECT_EXIT(
            {
                ::setenv("TMPDIR", base.c_str(), 1);
                c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
                c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
                // The first calls race from several threads; all must see one path object.
                std::vector<const std::filesystem::path*> seen(8, nullptr);
                {
                    std::vector<std::thread> threads;
                    for (std::size_t i = 0; i < seen.size(); ++i) {
                        // Each thread writes its own element, so no lock is needed; i is captured
                        // by value because the loop goes on changing it.
                        threads.emplace_back([&seen, i] { seen[i] = &cache_dir(); });
                    }
                    for (auto& t : threads) {
                        // Joining makes the writes to seen visible before the pointers are
                        // compared.
                        t.join();
                    }
                }
                const std::filesystem::path& first = *seen[0];
                bool same = std::all_of(seen.begin(), seen.end(), [&](auto* p) { return p == &first; });
                ::setenv("HOME", "/nonexistent-elsewhere", 1);
                ::setenv("XDG_CACHE_HOME", "/nonexistent-elsewhere", 1);
                bool good = same && first == std::filesystem::path(c.want) &&
                            std::filesystem::is_directory(first) && cache_dir() == first;
                std::exit(good ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
#endif
}

TEST(NetCache, FileAge) {
    test::TempDir dir;
    // A missing file gives no value rather than an exception.
    EXPECT_FALSE(file_age(dir / "missing").has_value());
    test::write_file(dir / "fresh", "x");
    auto age = file_age(dir / "fresh");
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(*age, 0.0);
    // Ages are in seconds; five leaves room for a slow machine between the write and the query.
    EXPECT_LT(*age, 5.0);
    test::write_file(dir / "future", "x");
    // One hour ahead would give an age of about -3600 seconds, far beyond any rounding of file
    // times, and a negative age is reported as no value.
    std::filesystem::last_write_time(dir / "future",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(file_age(dir / "future").has_value());
}

}  // namespace
}  // namespace korvane::net

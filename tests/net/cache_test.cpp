// Cache folder location and file ages.
#include "net/cache.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::net {
namespace {

TEST(NetCache, RootFromEnvironment) {
#if !defined(__APPLE__)
    EXPECT_EQ(cache_root_for("/x/cache", "/home/u"), std::filesystem::path("/x/cache/Korvane"));
    EXPECT_EQ(cache_root_for("", "/home/u"), std::filesystem::path("/home/u/.cache/Korvane"));
    EXPECT_EQ(cache_root_for(nullptr, "/home/u"), std::filesystem::path("/home/u/.cache/Korvane"));
#endif
    EXPECT_EQ(cache_root_for(nullptr, nullptr), std::filesystem::temp_directory_path() / "Korvane");
}

TEST(NetCache, FileAge) {
    test::TempDir dir;
    EXPECT_FALSE(file_age(dir / "missing").has_value());
    test::write_file(dir / "fresh", "x");
    auto age = file_age(dir / "fresh");
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(*age, 0.0);
    EXPECT_LT(*age, 5.0);
    test::write_file(dir / "future", "x");
    std::filesystem::last_write_time(dir / "future",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(file_age(dir / "future").has_value());
}

}  // namespace
}  // namespace korvane::net

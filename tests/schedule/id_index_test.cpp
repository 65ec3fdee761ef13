// Finding records by their text ids through the index of their hashes.
#include "schedule/id_index.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::schedule {
namespace {

// Enough ids that many share a first slot and runs of slots wrap past the end: every id is found at
// its own position, and ids that are not held, prefixes and extensions of held ones among them, are
// not found.
TEST(ScheduleIdIndex, FindsEachIdAndNoOther) {
    std::vector<std::string> ids;
    for (int i = 0; i < 20'000; ++i) {
        ids.push_back("trip-" + std::to_string(i));
    }
    auto id_of = [&ids](std::uint32_t i) -> std::string_view { return ids[i]; };
    std::vector<std::uint64_t> hashes;
    for (const std::string& id : ids) {
        hashes.push_back(IdIndex::hash(id));
    }
    const IdIndex index(hashes);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(index.find(ids[i], id_of), static_cast<std::uint32_t>(i));
    }
    for (int i = 20'000; i < 40'000; ++i) {
        ASSERT_EQ(index.find("trip-" + std::to_string(i), id_of), std::nullopt) << i;
    }
    for (std::string_view missing : {"", "trip-", "trip-1 ", "TRIP-1"}) {
        EXPECT_EQ(index.find(missing, id_of), std::nullopt) << missing;
    }
    EXPECT_EQ(IdIndex().find("trip-1", id_of), std::nullopt);
    EXPECT_EQ(IdIndex(std::vector<std::uint64_t>{}).find("trip-1", id_of), std::nullopt);
}

}  // namespace
}  // namespace korvane::schedule

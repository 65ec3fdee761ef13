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

// Ids are hashed as views into the rows they are cut from: the hash of an id depends on its own bytes
// only, not on those around it nor on where it starts, and ids of every length up to a few words differ.
TEST(ScheduleIdIndex, HashReadsOnlyTheIdsBytes) {
    const std::string row = "xS1234567890123456789,08:00:00";
    for (std::size_t start = 1; start < 5; ++start) {
        for (std::size_t len = 0; start + len <= 21; ++len) {
            const std::string alone = row.substr(start, len);
            SCOPED_TRACE(alone);
            EXPECT_EQ(IdIndex::hash(std::string_view(row).substr(start, len)), IdIndex::hash(alone));
            if (len > 0) {
                // The last word is padded with zeros: an id ending in a zero byte is another id.
                EXPECT_NE(IdIndex::hash(alone), IdIndex::hash(alone.substr(0, len - 1)));
                EXPECT_NE(IdIndex::hash(alone), IdIndex::hash(alone + '\0'));
            }
        }
    }
}

}  // namespace
}  // namespace korvane::schedule

// Trips by id: a later put replaces, every id is found again through growth, copies read the same.
#include "gtfs/trip_table.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::gtfs {
namespace {

Trip trip_of(std::uint32_t n) {
    return Trip{TextId{n}, TextId{n + 1}, TextId{n + 2}};
}

TEST(GtfsTripTable, LaterPutReplacesAndOrderIsFirstPut) {
    using namespace std::string_literals;
    // Prefixes of one another, NUL bytes and bytes over 0x7F: each its own id.
    const std::vector<std::string> ids = {"T1", "T", "T10", "\0"s, "T1", "a\0b"s, "Été", "T", "\xFF"};
    TripTable table;
    EXPECT_EQ(table.find("T1"), nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        table.put(ids[i], trip_of(static_cast<std::uint32_t>(10 * i)));
    }
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table.at("T1"), trip_of(40));
    EXPECT_EQ(table.at("T"), trip_of(70));
    EXPECT_EQ(table.at("a\0b"s), trip_of(50));
    EXPECT_EQ(table.find("a"), nullptr);
    EXPECT_EQ(table.find("T100"), nullptr);
    EXPECT_THROW((void)table.at("absent"), std::out_of_range);
    std::vector<std::string> order;
    for (const auto& [id, trip] : table) {
        order.emplace_back(id);
        EXPECT_EQ(table.find(id), &trip);
    }
    const std::vector<std::string> want = {"T1", "T", "T10", "\0"s, "a\0b"s, "Été", "\xFF"};
    EXPECT_EQ(order, want);
}

TEST(GtfsTripTable, ManyIdsSurviveGrowthAndCopies) {
    TripTable table;
    constexpr std::uint32_t kIds = 100'000;
    for (std::uint32_t i = 0; i < kIds; ++i) {
        table.put("4962940-75_R_97_7501-" + std::to_string(i), trip_of(i));
    }
    // Every other id again, as a later row of the same table.
    for (std::uint32_t i = 0; i < kIds; i += 2) {
        const std::string id = "4962940-75_R_97_7501-" + std::to_string(i);
        table.put(id, TripTable::hash(id), trip_of(i + kIds));
    }
    ASSERT_EQ(table.size(), kIds);
    EXPECT_GE(table.slot_count(), 2 * table.size());
    const TripTable copy = table;
    TripTable moved = TripTable(copy);
    for (std::uint32_t i = 0; i < kIds; ++i) {
        const std::string id = "4962940-75_R_97_7501-" + std::to_string(i);
        const Trip want = trip_of(i % 2 == 0 ? i + kIds : i);
        for (const TripTable* t :
             {static_cast<const TripTable*>(&table), &copy, static_cast<const TripTable*>(&moved)}) {
            const Trip* got = t->find(id);
            ASSERT_NE(got, nullptr) << id;
            EXPECT_EQ(*got, want) << id;
        }
        EXPECT_EQ(table.find(id + "x"), nullptr);
    }
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.find("4962940-75_R_97_7501-0"), nullptr);
    EXPECT_EQ(copy.size(), kIds);
}

}  // namespace
}  // namespace korvane::gtfs

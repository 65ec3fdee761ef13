// Texts numbered once each: the same number for the same text, the text read back whole.
#include "gtfs/text_pool.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::gtfs {
namespace {

std::string numbered(std::string_view prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

TEST(GtfsTextPool, SameTextSameNumberReadBackWhole) {
    using namespace std::string_literals;
    // Prefixes of one another, a text of one NUL, bytes over 0x7F and one with a comma: each its own.
    const std::vector<std::string> texts = {"A",          "AB", "ABC", "A",    "\0"s, "a\0b"s, "a",
                                            "Gare, quai", "AB", "Été", "\xFF", "ABC", "\0"s};
    TextPool pool;
    std::vector<TextId> ids;
    for (const std::string& t : texts) {
        ids.push_back(pool.add(t));
    }
    EXPECT_EQ(pool.size(), 9u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(ids[i], TextId{});
        EXPECT_EQ(pool[ids[i]], texts[i]);
        for (std::size_t j = 0; j < texts.size(); ++j) {
            EXPECT_EQ(ids[i] == ids[j], texts[i] == texts[j]) << j;
        }
    }
}

TEST(GtfsTextPool, EmptyTextAndNumbersNeverGivenReadEmpty) {
    TextPool pool;
    EXPECT_EQ(pool[TextId{}], "");
    EXPECT_EQ(pool[TextId{1}], "");
    EXPECT_EQ(pool.add(""), TextId{});
    EXPECT_EQ(pool.size(), 0u);
    const TextId gare = pool.add("Gare");
    EXPECT_EQ(pool[TextId{}], "");
    EXPECT_EQ(pool[gare], "Gare");
    EXPECT_EQ(pool[TextId{static_cast<std::uint32_t>(gare) + 1}], "");
    EXPECT_EQ(pool[TextId{0xFFFFFFFFu}], "");
}

// Far more texts than the first table holds, in an order where most land next to one another: every
// growth must keep each text findable under its first number.
TEST(GtfsTextPool, NumbersHoldAsThePoolGrows) {
    TextPool pool;
    std::vector<TextId> ids;
    for (int i = 0; i < 50000; ++i) {
        ids.push_back(pool.add(numbered("S", i)));
    }
    ASSERT_EQ(pool.size(), 50000u);
    for (int i = 50000; i-- > 0;) {
        const std::string text = numbered("S", i);
        ASSERT_EQ(pool.add(text), ids[static_cast<std::size_t>(i)]) << text;
        ASSERT_EQ(pool[ids[static_cast<std::size_t>(i)]], text);
    }
    EXPECT_EQ(pool.size(), 50000u);
}

// A pool holds no view into itself that a copy or a move would leave behind.
TEST(GtfsTextPool, CopiesAndMovesReadAsTheOriginal) {
    auto filled = [] {
        TextPool p;
        for (int i = 0; i < 100; ++i) {
            p.add(numbered("ligne ", i));
        }
        return p;
    };
    auto expect_filled = [](TextPool& p) {
        ASSERT_EQ(p.size(), 100u);
        for (std::uint32_t n = 1; n <= 100; ++n) {
            const std::string text = numbered("ligne ", static_cast<int>(n) - 1);
            EXPECT_EQ(p[TextId{n}], text);
            EXPECT_EQ(p.add(text), TextId{n});
        }
    };
    auto original = std::make_unique<TextPool>(filled());
    TextPool copy = *original;
    TextPool assigned;
    assigned.add("autre");
    assigned = *original;
    for (int i = 0; i < 1000; ++i) {
        original->add(numbered("de plus ", i));  // moves the original's storage
    }
    original.reset();
    expect_filled(copy);
    expect_filled(assigned);
    TextPool moved = std::move(copy);
    expect_filled(moved);
}

}  // namespace
}  // namespace korvane::gtfs

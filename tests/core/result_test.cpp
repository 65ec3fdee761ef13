// Result: value or error text.
#include "core/result.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return Err{"pas un chiffre"};
    }
    // The check above leaves '0' to '9', which are contiguous, so '7' - '0' gives 7.
    return c - '0';
}

TEST(CoreResult, ValueAndError) {
    auto good = parse_digit('7');
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.value_or(0), 7);
    auto bad = parse_digit('x');
    // error() is read below, so the test stops here if the result unexpectedly holds a value.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "pas un chiffre");
    EXPECT_EQ(bad.value_or(-1), -1);
    Result<void> done = ok();
    EXPECT_TRUE(done.has_value());
    Result<void> failed = Err{"non"};
    EXPECT_EQ(failed.error(), "non");
}

}  // namespace
}  // namespace korvane

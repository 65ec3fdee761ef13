// Tests of the shortening of error texts for display.
#include "app/short_err.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For "é",
// stored as C3 A9, C3 counts and A9 does not.
std::size_t count_chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

TEST(AppShortErr, CutsAtNinetyCharactersAfterTrimming) {
    std::string ninety_one(91, 'x');
    std::string cut = short_err("  \t" + ninety_one + " \n");
    EXPECT_EQ(cut, std::string(90, 'x') + "…");

    std::string ninety(90, 'y');
    // Trimming comes before measuring: 96 characters with the spaces, but 90 without them, so
    // nothing is cut.
    EXPECT_EQ(short_err("   " + ninety + "   "), ninety);
}

TEST(AppShortErr, CountsCharactersNotBytes) {
    // 90 two-byte characters fit; a 91st is cut without splitting a character.
    std::string e90;
    for (int i = 0; i < 90; ++i) {
        e90 += "é";
    }
    EXPECT_EQ(short_err(e90), e90);
    std::string cut = short_err(e90 + "à");
    EXPECT_EQ(cut, e90 + "…");
    // The ellipsis comes on top of the limit: 90 kept characters plus one.
    EXPECT_EQ(count_chars(cut), 91u);
}

TEST(AppShortErr, ShortAndBlankTexts) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Blank text becomes empty without an ellipsis, and only the ends are trimmed, so the inner
    // newline stays.
    const Case cases[] = {{"", ""}, {"   ", ""}, {" délai dépassé ", "délai dépassé"}, {"a\nb", "a\nb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(short_err(c.in), c.want);
    }
}

}  // namespace
}  // namespace korvane::app

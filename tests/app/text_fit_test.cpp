// Tests of cutting and wrapping texts to a width, with made-up font metrics.
#include "app/text_fit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::app {
namespace {

// 6 points per character, 4 for "…" (characters counted by their UTF-8 first bytes).
float six_per_char(std::string_view text) {
    float w = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) {
            continue;
        }
        w += text.substr(i, 3) == kEllipsis ? 4.0f : 6.0f;
    }
    return w;
}

TEST(AppTextFit, CutsAtWholeCharactersFromTheKeptEnd) {
    struct Case {
        const char* name;
        std::string text;
        float max;
        TextKeep keep;
        std::string want;
    };
    const Case cases[] = {
        {"fits", "Jaude", 30.0f, TextKeep::Start, "Jaude"},
        {"empty", "", 0.0f, TextKeep::Start, ""},
        {"start kept", "Les Vergnes", 40.0f, TextKeep::Start, "Les Ve\u2026"},
        {"end kept", "11821953316814882", 40.0f, TextKeep::End, "\u2026814882"},
        {"two-byte characters stay whole", "àéèùçôîœ", 28.0f, TextKeep::Start, "àéèù\u2026"},
        {"three-byte characters stay whole", "日本語日本語", 28.0f, TextKeep::End, "\u2026語日本語"},
        {"blank before the mark dropped", "Gare de Royat", 34.0f, TextKeep::Start, "Gare\u2026"},
        {"blank after the mark dropped", "Place 1 Mai", 28.0f, TextKeep::End, "\u2026Mai"},
        {"only the mark", "ABCDEF", 4.0f, TextKeep::Start, "\u2026"},
        {"not even the mark", "ABCDEF", 1.0f, TextKeep::End, "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = fit_text(c.text, c.max, c.keep, six_per_char);
        EXPECT_EQ(got, c.want);
        if (c.max >= 4.0f) {
            EXPECT_LE(six_per_char(got), c.max);
        }
    }
}

TEST(AppTextFit, TakesTheLongestCutThatFits) {
    // Every width from 4 to the whole text: the result fits, and one more character would not.
    const std::string text = "Aubière Pl. des Ramacles";
    for (float max = 4.0f; max < six_per_char(text); max += 1.0f) {
        SCOPED_TRACE(max);
        std::string got = fit_text(text, max, TextKeep::Start, six_per_char);
        EXPECT_LE(six_per_char(got), max);
        // One more character would not fit (two when the cut fell after a blank, which is dropped).
        EXPECT_GT(six_per_char(got) + 12.0f, max);
    }
}

TEST(AppTextFit, InvalidUtf8IsCutWithoutLoss) {
    // Stray continuation bytes ride with the character before them; nothing is read past the end.
    std::string text =
        "ab\x80\x80"
        "cdefgh";
    std::string got = fit_text(text, 22.0f, TextKeep::Start, six_per_char);
    EXPECT_EQ(got,
              "ab\x80\x80"
              "c\u2026");
    EXPECT_EQ(fit_text("\x80\x80"
                       "abc",
                       10.0f, TextKeep::End, six_per_char),
              "\u2026c");
}

TEST(AppTextFit, WrapsInTwoAtTheBalancedBlank) {
    struct Case {
        const char* name;
        std::string text;
        float max;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"fits on one line", "EN DIRECT · il y a 3 s", 200.0f, {"EN DIRECT · il y a 3 s"}},
        {"balanced break", "aaaa bb cc dddd", 60.0f, {"aaaa bb", "cc dddd"}},
        // A no-break space holds a number to its unit.
        {"no-break space holds", "il y a 12\u00a0s", 40.0f, {"il y", "a 12\u00a0s"}},
        {"no blank: cut", "abcdefghijkl", 40.0f, {"abcdef\u2026"}},
        {"line still too wide: cut", "abcdefghijkl mn", 40.0f, {"abcdef\u2026", "mn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got = wrap_in_two(c.text, c.max, six_per_char);
        EXPECT_EQ(got, c.want);
        for (const std::string& line : got) {
            EXPECT_LE(six_per_char(line), c.max);
        }
    }
}

}  // namespace
}  // namespace korvane::app

// Tests of the extra letters collected from texts, and of fonts baked with them.
#include "app/glyph_set.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/fonts.hpp"

namespace korvane::app {
namespace {

TEST(AppGlyphSet, CollectsTheExtraBlocksOnly) {
    struct Case {
        const char* text;
        std::vector<char32_t> want;
    };
    const Case cases[] = {
        {"Clermont-Ferrand, Saint-Étienne, Œuvre, L'Haÿ-les-Roses", {}},  // baked always
        {"Łódź Kaliska", {U'Ł', U'ź'}},
        {"Timișoara, Brașov", {U'ș'}},
        {"Αθήνα", {U'Α', U'ή', U'θ', U'ν', U'α'}},
        {"Москва", {U'М', U'а', U'в', U'к', U'о', U'с'}},
        {"ǅemal, ȘTEFAN", {U'ǅ', U'Ș'}},
        {"→ − • … € ɐ", {}},                 // beyond the blocks
        {"bad \xC5 end \xC5\x41 \xC5", {}},  // truncated sequences
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GlyphSet g;
        std::vector<char32_t> want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(g.add_text(c.text), !want.empty());
        EXPECT_EQ(g.points(), want);
        EXPECT_EQ(g.version() != 0, !want.empty());
    }
}

TEST(AppGlyphSet, GrowsOnlyWithNewLettersAndStaysSorted) {
    GlyphSet g;
    EXPECT_TRUE(g.add_text("ż ą"));
    std::uint64_t v = g.version();
    EXPECT_FALSE(g.add_text("ąż żą"));
    EXPECT_EQ(g.version(), v);
    EXPECT_TRUE(g.add_text("ć Ж"));
    EXPECT_GT(g.version(), v);
    EXPECT_EQ(g.points(), (std::vector<char32_t>{U'ą', U'ć', U'ż', U'Ж'}));
}

// The data's letters reach exactly the fonts that draw data texts; a face that lacks some takes them
// from another installed face.
TEST(AppFonts, ExtraLettersInTheDataFontsOnly) {
    auto files = find_fonts();
    ASSERT_TRUE(files.has_value()) << files.error();
    GlyphSet g;
    g.add_text("Łódź Timișoara Αθήνα Москва");
    ImGuiContext* ctx = ImGui::CreateContext();
    ASSERT_TRUE(build_fonts(*ImGui::GetIO().Fonts, *files, 1.0f, g.points()).has_value());
    for (const FontStyle& style : kDataTextFonts) {
        SCOPED_TRACE(std::to_string(style.size_pt) + (style.strong ? " strong" : ""));
        ImFont* f = font(style.size_pt, style.strong);
        ASSERT_NE(f, nullptr);
        EXPECT_FLOAT_EQ(f->FontSize, style.size_pt);
        for (char32_t c : g.points()) {
            EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << static_cast<unsigned>(c);
        }
        EXPECT_NE(f->FindGlyphNoFallback(U'é'), nullptr);
    }
    // The heading size shows only the program's own texts.
    EXPECT_EQ(font(21.0f, true)->FindGlyphNoFallback(U'Ж'), nullptr);
    ImGui::DestroyContext(ctx);
}

TEST(AppFonts, FallbackFacesCoverWhatTheFaceLacks) {
    auto files = find_fonts();
    ASSERT_TRUE(files.has_value()) << files.error();
    const std::vector<char32_t> points = {U'ł', U'α', U'Ж', U'ю'};
    // The interface's face covers all four: nothing to add.
    EXPECT_TRUE(fallback_faces(files->regular, points, false).empty());
    // A mathematics face has Latin and Greek letters but no Cyrillic.
    const std::string math = "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
    if (!std::filesystem::is_regular_file(math)) {
        GTEST_SKIP() << "no face without Cyrillic installed";
    }
    std::vector<std::string> found = fallback_faces(math, points, false);
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.front(), math);

    ImGuiContext* ctx = ImGui::CreateContext();
    ASSERT_TRUE(build_fonts(*ImGui::GetIO().Fonts, FontFiles{math, files->strong}, 1.0f, points).has_value());
    ImFont* f = font(14.0f, false);
    ASSERT_NE(f, nullptr);
    for (char32_t c : points) {
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << static_cast<unsigned>(c);
    }
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace korvane::app

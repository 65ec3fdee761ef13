// Tests of font lookup and atlas building (no window: the atlas is built in memory).
#include "app/fonts.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

namespace korvane::app {
namespace {

TEST(AppFonts, FindsRegularAndStrongFacesCoveringFrench) {
    auto files = find_fonts();
    ASSERT_TRUE(files.has_value()) << files.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(files->regular));
    EXPECT_TRUE(std::filesystem::is_regular_file(files->strong));
    EXPECT_NE(files->regular, files->strong);
}

TEST(AppFonts, AtlasHoldsEverySizeWithFrenchGlyphs) {
    auto files = find_fonts();
    ASSERT_TRUE(files.has_value()) << files.error();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(build_fonts(atlas, *files, 2.0f).has_value());
    EXPECT_FLOAT_EQ(font_pixel_scale(), 2.0f);
    for (float size : {11.5f, 12.5f, 13.0f, 14.0f, 21.0f}) {
        for (bool strong : {false, true}) {
            ImFont* f = font(size, strong);
            ASSERT_NE(f, nullptr);
            EXPECT_FLOAT_EQ(f->FontSize, size * 2.0f);
            for (char32_t c : required_code_points()) {
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
                EXPECT_NE(g, nullptr) << static_cast<unsigned>(c);
            }
        }
    }
    EXPECT_NE(font(14.0f, false), font(14.0f, true));
    // Fonts of an atlas that is gone are never handed out.
    ImGui::DestroyContext(ctx);
    EXPECT_EQ(font(14.0f), nullptr);
    ImGuiContext* other_ctx = ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    EXPECT_EQ(font(14.0f), nullptr);
    // Missing files are an error, not a crash.
    ImFontAtlas other;
    EXPECT_FALSE(
        build_fonts(other, FontFiles{"/nonexistent.ttf", "/nonexistent-bold.ttf"}, 1.0f).has_value());
    EXPECT_EQ(font(14.0f), nullptr);
    ImGui::DestroyContext(other_ctx);
}

}  // namespace
}  // namespace korvane::app

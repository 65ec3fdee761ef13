// Tests of font lookup and atlas building (no window: the atlas is built in memory).
#include "app/fonts.hpp"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

namespace korvane::app {
namespace {

// Checks that the installed fonts can be found and that the atlas built from them holds the sizes,
// glyphs and marker shapes the program draws with. Building fills state that font() and
// marker_mask() read later, so the second test follows that state through building, the loss of
// its context and a failed build.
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
    // At scale 2 each font is baked at twice its point size, for example 11.5 points as 23 pixels.
    ASSERT_TRUE(build_fonts(atlas, *files, 2.0f).has_value());
    EXPECT_FLOAT_EQ(font_pixel_scale(), 2.0f);
    for (float size : {11.5f, 12.5f, 13.0f, 14.0f, 21.0f}) {
        for (bool strong : {false, true}) {
            ImFont* f = font(size, strong);
            ASSERT_NE(f, nullptr);
            EXPECT_FLOAT_EQ(f->FontSize, size * 2.0f);
            for (char32_t c : required_code_points()) {
                // The lookup without fallback returns null for a missing glyph; the ordinary one
                // would return a substitute and hide the gap.
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(c));
                EXPECT_NE(g, nullptr) << static_cast<unsigned>(c);
            }
        }
    }
    EXPECT_NE(font(14.0f, false), font(14.0f, true));
    // The markers' shapes are in the atlas too, each where its placement says, at the fonts' scale.
    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
    ASSERT_NE(pixels, nullptr);
    for (const MaskShape& shape : all_marker_shapes()) {
        SCOPED_TRACE(shape.half_h);
        const PlacedMask* m = marker_mask(shape);
        ASSERT_NE(m, nullptr);
        // Looking up the centre of the placed shape must lead back to the very same entry, hence
        // the pointer comparison.
        EXPECT_EQ(marker_mask_at((m->u[1] + m->u[2]) * 0.5f, (m->v0 + m->v1) * 0.5f), m);
        const MaskImage image = draw_mask(shape, 2.0f);
        EXPECT_NEAR((m->v1 - m->v0) * static_cast<float>(tex_h), static_cast<float>(image.height), 1e-3);
        // One factor of 2 turns half the height into the whole, the other turns points into
        // pixels: a half height of 7 points means 28 pixels.
        EXPECT_NEAR(m->half_height_pt * 2.0f * 2.0f, static_cast<float>(image.height), 1e-4);
        EXPECT_NEAR(m->margin_pt * 2.0f, image.left_px, 1e-4);
        // Texture coordinates are fractions of the atlas, so the product may fall just below a
        // whole pixel; truncating would shift the comparison by one.
        const int x0 = static_cast<int>(std::lround(m->u[0] * static_cast<float>(tex_w)));
        const int y0 = static_cast<int>(std::lround(m->v0 * static_cast<float>(tex_h)));
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                ASSERT_EQ(pixels[(y0 + y) * tex_w + x0 + x],
                          image.alpha[static_cast<std::size_t>(y * image.width + x)]);
            }
        }
    }
    EXPECT_EQ(marker_mask(MaskShape{99.0f, 1.0f, 0.0f}), nullptr);
    // Fonts of an atlas that is gone are never handed out.
    ImGui::DestroyContext(ctx);
    EXPECT_EQ(font(14.0f), nullptr);
    EXPECT_EQ(marker_mask(all_marker_shapes().front()), nullptr);
    ImGuiContext* other_ctx = ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    // Another context with a usable font is now current, yet it must not be taken for the atlas
    // that was built.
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

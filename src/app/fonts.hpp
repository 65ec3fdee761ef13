// Fonts: the proportional sans-serif (regular and strong) found through fontconfig, rasterised by
// FreeType at every size the interface uses.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

struct ImFont;
struct ImFontAtlas;

namespace korvane::app {

// Text styles of the interface, in points.
inline constexpr float kSmallPt = 11.5f;
inline constexpr float kBodyPt = 14.0f;
inline constexpr float kButtonPt = 14.0f;
inline constexpr float kHeadingPt = 21.0f;

// Font files of the regular and strong faces.
struct FontFiles {
    std::string regular;
    std::string strong;
};

// The code points every face must cover, for French texts and the symbols of the interface.
const std::vector<char32_t>& required_code_points();

// Asks fontconfig for DejaVu Sans, then Noto Sans, then any sans-serif, regular and bold, whose
// files exist and cover required_code_points(). Error text when no such face is installed.
Result<FontFiles> find_fonts();

// Adds every interface size of both faces to atlas, rasterised with FreeType at pixel_scale pixels
// per point, and builds it; the first font added (body, regular) is the atlas default. UI thread.
Result<void> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixel_scale);

// The baked font closest to size_pt (points) in the requested weight; null before build_fonts, and
// null unless the atlas they were built into is the current ImGui context's and still holds them.
// Drawing code passes size_pt itself as the font size so the text is exactly that size.
ImFont* font(float size_pt, bool strong = false);

// Pixels per point the fonts were rasterised at (1 before build_fonts).
float font_pixel_scale();

}  // namespace korvane::app

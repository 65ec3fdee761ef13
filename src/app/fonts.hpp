// Fonts: the proportional sans-serif (regular and strong) found through fontconfig, rasterised by
// FreeType at every size the interface uses.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/marker_masks.hpp"
#include "core/result.hpp"

struct ImFont;
struct ImFontAtlas;

namespace korvane::app {

// Text styles of the interface, in points.
inline constexpr float kSmallPt = 11.5f;
inline constexpr float kBodyPt = 14.0f;
inline constexpr float kButtonPt = 14.0f;
inline constexpr float kHeadingPt = 21.0f;

// One baked font: size in points and weight.
struct FontStyle {
    float size_pt;
    bool strong;
};

// The fonts that draw names taken from the data (networks, cities, lines, stops, headsigns, vehicle
// numbers) in the panels, the card and on the map: only they carry the extra letters of a GlyphSet, which
// keeps the atlas small and its build short. A drawing place that shows such names at another size must
// be added here.
inline constexpr FontStyle kDataTextFonts[] = {
    {10.5f, false},  // map badges of long labels
    {12.5f, false},  // map badges
    {13.0f, false},  // line badges, map tooltips
    {14.0f, false},  // network names, line names, stop names, fields, error texts, ImGui's own tooltips
    {14.0f, true},   // cities and letter headings of the picker
    {16.0f, true},   // the card's headsign
    {19.0f, true},   // the network card's city
};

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
// per point, and builds it; the first font added (body, regular) is the atlas default. The fonts of
// kDataTextFonts also get the code points of extra (sorted; those outside is_extra_code_point are
// ignored), from the face itself or, for those it lacks, from other installed faces that fontconfig
// finds for them. UI thread.
Result<void> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixel_scale,
                         std::span<const char32_t> extra = {});

// Installed font files, best first, that together cover the code points of points that the face in
// primary lacks, in the weight asked for; empty when it lacks none (or nothing installed has them). At
// most four files.
std::vector<std::string> fallback_faces(const std::string& primary, std::span<const char32_t> points,
                                        bool strong);

// The baked font closest to size_pt (points) in the requested weight; null before build_fonts, and
// null unless the atlas they were built into is the current ImGui context's and still holds them.
// Drawing code passes size_pt itself as the font size so the text is exactly that size.
ImFont* font(float size_pt, bool strong = false);

// Pixels per point the fonts were rasterised at (1 before build_fonts).
float font_pixel_scale();

// A marker shape (all_marker_shapes) as build_fonts drew it into the atlas: the texture coordinates of
// its image's columns 0, cap, cap + 1 and its right side, and of its top and bottom; how far (points) the
// image reaches beyond the shape's side and its corner region inside it, and half the image's height.
struct PlacedMask {
    float u[4] = {};
    float v0 = 0.0f;
    float v1 = 0.0f;
    float margin_pt = 0.0f;
    float radius_pt = 0.0f;
    float half_height_pt = 0.0f;
    float shape_half_h_pt = 0.0f;  // the shape's own, without the image's margin
};
// The placed mask of `shape`; null when the fonts were not built into the current context's atlas or
// the shape is not one of the markers'.
const PlacedMask* marker_mask(const MaskShape& shape);
// The placed mask whose image holds the texture point (u, v), if any: what reads drawn frames back
// tells the markers' strips apart from glyphs by it.
const PlacedMask* marker_mask_at(float u, float v);

}  // namespace korvane::app

// Painting of the map's own shapes (markers, route, tooltip) with an ImGui draw list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/camera.hpp"
#include "app/map_layout.hpp"
#include "app/map_model.hpp"
#include "app/text_fit.hpp"

namespace korvane::app::detail {

constexpr Rgba kMapBackground{242, 239, 233, 255};
constexpr Rgba kDarkText{32, 33, 36, 255};
constexpr Rgba kGreyText{95, 99, 104, 255};
constexpr Rgba kLightBorder{218, 220, 224, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kLiveRed{217, 48, 37, 255};

inline ImVec2 to_imvec(ScreenPoint p) {
    return {p.x, p.y};
}

// The painter's packed colour of a straight colour.
inline ImU32 to_imu32(Rgba c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// A straight colour at factor times its opacity, rounded as the premultiplied form is.
inline ImU32 faded_colour(Rgba c, float factor) {
    return to_imu32(unpremultiply(premultiplied_times(c, factor)));
}

// What a marker shows of its line.
struct MarkerPaint {
    Rgba color;
    Rgba text_color;
    bool square = false;  // tram, metro and rail are square, the rest round
    std::string_view label;
    // The label was taken from a route id: when too long for the badge, its end is kept.
    bool label_keeps_end = false;
    // A position from the timetable: white body, outline and text in the line colour (the text dark when
    // the line colour is too pale on white), so that it never passes for a live position.
    bool hollow = false;
};

// The two badge fonts, 12.5 points (labels of up to three characters) and 10.5 points.
struct BadgeFonts {
    ImFont* large = nullptr;
    ImFont* small = nullptr;
};

// Paints the markers of one frame. Markers of the same line look alike wherever they are, so the body of
// each look (shadow, badge, outline and text, or the dot) is tessellated once per frame and then copied
// to every position; halos and heading arrows are drawn for each marker. Lives for one frame.
class MarkerPainter {
public:
    MarkerPainter(bool badge, const BadgeFonts& fonts);
    MarkerPainter(const MarkerPainter&) = delete;
    MarkerPainter& operator=(const MarkerPainter&) = delete;
    MarkerPainter(MarkerPainter&&) = delete;
    MarkerPainter& operator=(MarkerPainter&&) = delete;
    ~MarkerPainter() = default;

    // Draws one marker centred at pos in the dot or badge form and returns its hit radius. look, when not
    // null, names m's appearance for this frame (the same look always comes with the same m), which
    // spares comparing the colours and label.
    float paint(ImDrawList& dl, const MarkerPaint& m, ScreenPoint pos, std::optional<float> bearing,
                bool faded, bool selected, const void* look = nullptr);

private:
    struct Stamp {
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        MarkerSize size;
        ImU32 fill = 0;
        ImU32 outline = 0;
        ImU32 halo = 0;
    };
    const Stamp& stamp(const MarkerPaint& m, bool faded, const void* look);
    void build(Stamp& out, const MarkerPaint& m, bool faded);

    bool badge_;
    BadgeFonts fonts_;
    ImDrawListSharedData shared_;
    ImDrawList scratch_;
    std::string key_;
    std::unordered_map<std::string, Stamp> stamps_;
    std::unordered_map<const void*, const Stamp*> by_look_[2];  // not faded, faded
};

// Draws the route of the selected vehicle: white casing 8 points wide, then the line colour 4.5 points wide.
void paint_route(ImDrawList& dl, std::span<const ImVec2> points, Rgba color);

// Draws the marker tooltip laid out by tooltip_layout, in font at 13 points.
void paint_tooltip(ImDrawList& dl, const TooltipLayout& tooltip, ImFont* font);

// The live banner in its box (from bottom_band), one or two lines, its dot pulsing with time_secs; font
// at 12.5 points.
void paint_banner(ImDrawList& dl, const ScreenRect& box, const std::vector<std::string>& lines, ImFont* font,
                  double time_secs);

// The banner of a network shown from its timetable, in its box from bottom_band: the same box and lines,
// without the pulsing dot of live positions, its text centred.
void paint_schedule_banner(ImDrawList& dl, const ScreenRect& box, const std::vector<std::string>& lines,
                           ImFont* font);

// The legend of marker shapes in its box; font at 13 points. With a note (timetable networks), the shapes
// are hollow and the note, in note_font at 11 points, says what they mean on a row above them.
void paint_legend(ImDrawList& dl, const ScreenRect& box, ImFont* font, std::string_view note = {},
                  ImFont* note_font = nullptr);

// The attribution in its box; font at 11 points.
void paint_attribution(ImDrawList& dl, const ScreenRect& box, std::string_view text, ImFont* font);

// The note shown while tiles fail, in its rectangle; font at 12 points.
void paint_tile_note(ImDrawList& dl, const ScreenRect& rect, std::string_view text, ImFont* font);

// Marks the last reported position of the selected vehicle when it is drawn elsewhere: a thin dotted line
// from there to where the vehicle is drawn (under the markers), and a small grey ring there (over them).
inline constexpr float kFixRingPt = 5.0f;
void paint_fix_line(ImDrawList& dl, ScreenPoint reported, ScreenPoint drawn);
void paint_fix_ring(ImDrawList& dl, ScreenPoint reported);

// Measures text in font at size_pt, for the layouts (a font always; null measures nothing).
TextWidth font_width(ImFont* font, float size_pt);

// The heading arrow of an opaque marker: its outline 1.5 points wide, the outer half under the fill's inner
// part, anti-aliased as a convex fill is; the same picture as the two triangles offset_convex gives,
// filled, at a fraction of the work.
void paint_opaque_arrow(ImDrawList& dl, const Arrow& arrow, ImU32 fill, ImU32 outline);

// A convex polygon (clockwise on screen) with every edge moved outwards by d points (inwards when negative).
void offset_convex(std::span<const ImVec2> in, float d, std::span<ImVec2> out);

// A rectangle outline of thickness t lying wholly inside (inset) or outside the rectangle [min, max].
void stroke_inside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 col, float rounding, float t);
void stroke_outside(ImDrawList& dl, ImVec2 min, ImVec2 max, ImU32 col, float rounding, float t);

// Size of text laid out on one line in font at size_pt.
ImVec2 text_size(ImFont* font, float size_pt, std::string_view text);

}  // namespace korvane::app::detail

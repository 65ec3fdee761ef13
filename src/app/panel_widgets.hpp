// Small drawing pieces shared by the side panel, the lines list and the vehicle card.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "app/line_badge.hpp"

namespace korvane::app::detail {

// Text at size_pt points in the given weight and colour, in the flow of the layout; wrapped at the
// right edge of the content region when wrap is set (inside a box, always at the box's inner edge).
void panel_text(std::string_view text, float size_pt, bool strong, Rgb color, bool wrap = false);

// A tooltip with text (wrapped at 420 points) while the pointer is over the last item; nothing when text
// is empty.
void hover_tooltip(std::string_view text);

// Extra vertical space of h points before the next item, on top of the usual item spacing.
void space(float h);

// Width and height in points of text at size_pt.
ImVec2 panel_text_size(std::string_view text, float size_pt, bool strong = false);

// A framed box laid out around its content: begin_box splits the draw list so the fill and border can be
// drawn behind content whose height is only known at end_box. Boxes do not nest.
struct Box {
    ImVec2 min;
    float width = 0.0f;
    ImVec2 pad;
};
Box begin_box(float width, ImVec2 pad);
// Draws the box (fill, 1-point border unless border is null, corner radius) behind its content, then
// claims its rectangle: as a button under id when id is not null (returns true on a click, hand cursor
// while hovered), as plain space otherwise. Returns the rectangle in max_out when given.
bool end_box(const Box& box, Rgb fill, const Rgb* border, float radius, const char* id = nullptr,
             ImVec2* max_out = nullptr);

// A full-width single-line text field editing value, with inner margin pad and a grey hint. Returns true
// when Enter was pressed in it.
bool text_field(const char* id, const char* hint, std::string& value, ImVec2 pad);

}  // namespace korvane::app::detail

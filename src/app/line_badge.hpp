// The line badge and the other small drawing pieces shared by the panels and the map, drawn with ImGui;
// the style rules they draw are in line_style.hpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/camera.hpp"
#include "app/line_style.hpp"
#include "app/text_fit.hpp"

struct ImDrawList;

namespace korvane::app {

// Packs an opaque colour for ImGui (alpha in 0..255).
std::uint32_t im_color(Rgb c, std::uint8_t alpha = 255);

// Measures text in the interface font of size_pt points and the given weight (the default font before
// the fonts are built). UI thread; the function must not outlive the current ImGui context.
TextWidth text_width(float size_pt, bool strong = false);

// Draws one line badge in the flow of the current ImGui layout (22 points high, 28 to 90 points wide,
// the label cut by badge_label to fit 78 points). Returns true when the label was cut, so the caller can
// offer the whole of it.
bool line_badge(const LineStyle& style);

// Draws a boxed note centred in the rectangle (min_x, min_y)-(max_x, max_y), text wrapped at 360 points;
// while the pointer is over the box, tooltip (when not empty) shows beside it. Returns the box drawn.
ScreenRect centered_note(ImDrawList* painter, float min_x, float min_y, float max_x, float max_y,
                         std::string_view text, std::string_view tooltip = {});

// One row of the vehicle card: grey label, then dark value, body size.
void info_row(std::string_view label, std::string_view value);

}  // namespace korvane::app

// Where the map's overlays go so that none covers another at any window size: the bottom band (legend,
// live banner, attribution, tile note) and the marker tooltip. Plain geometry over measured texts; the
// painters draw into the rectangles given here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/camera.hpp"
#include "app/text_fit.hpp"

namespace korvane::app {

// Text sizes of the band, in points; a line of text is as high as its size.
inline constexpr float kBannerTextPt = 12.5f;
inline constexpr float kLegendTextPt = 13.0f;
inline constexpr float kAttributionTextPt = 11.0f;
inline constexpr float kTileNoteTextPt = 12.0f;
inline constexpr float kTooltipTextPt = 13.0f;
// Room kept between two overlays side by side, and between two stacked ones.
inline constexpr float kOverlayGapPt = 8.0f;
inline constexpr float kOverlayStackGapPt = 6.0f;
// Space between the two lines of a wrapped banner.
inline constexpr float kBannerLineGapPt = 2.0f;
// The legend's row of shapes, and the note row a timetable network's legend adds above it.
inline constexpr float kLegendShapesRowPt = 32.0f;
inline constexpr float kLegendNoteTextPt = 11.0f;
inline constexpr float kLegendNoteRowPt = 18.0f;
inline constexpr float kLegendNotePadPt = 8.0f;

// One overlay drawn over the map in a frame: what it is ("banner", "legend", …) and what it covered.
struct OverlayRect {
    std::string_view what;
    ScreenRect rect;
};

// Whether a and b overlap once a is widened by gap_x on its left and right.
bool rects_meet(const ScreenRect& a, const ScreenRect& b, float gap_x = 0.0f);

// The texts that may be shown in the band; a banner or note left out is not shown.
struct BandTexts {
    std::optional<std::string_view> banner;
    std::string_view attribution;        // the whole attribution
    std::string_view attribution_short;  // the one used where the whole one would meet the legend
    std::optional<std::string_view> tile_note;
    // A row the legend adds above its shapes (timetable networks: what the hollow shapes mean).
    std::optional<std::string_view> legend_note{};
};

// Measures of the band's fonts: banner, attribution and tile note.
struct BandFonts {
    TextWidth banner;
    TextWidth attribution;
    TextWidth tile_note;
    TextWidth legend_note{};  // needed only with a legend note
};

// The band laid out: every rectangle is what its overlay covers, and no two of them meet.
struct BandLayout {
    ScreenRect legend;
    ScreenRect attribution;
    std::string attribution_text;
    std::optional<ScreenRect> banner;
    std::vector<std::string> banner_lines;  // one or two lines
    std::optional<ScreenRect> tile_note;
    std::string tile_note_text;
};

// Lays out the band over the map area:
// - legend: fixed, 156 x 32 points, 14 points from the left and bottom edges; with a note, 18 points
//   higher and as wide as the note needs (its text + 16, never wider than the area less 28 points);
// - attribution: in the bottom-right corner, text + (12, 6); the short text when the whole one would come
//   within 8 points of the legend (cut with "…" when even that does not fit);
// - banner: text + (38, 12), centred, its middle 30 points above the bottom; on two lines when wider than
//   the area less 28 points; moved above the legend (6 points above it) when it would come within 8 points
//   of the legend or cover the attribution;
// - tile note: 14 points from the left, its top 70 points above the bottom; above the banner when it would
//   meet it.
BandLayout bottom_band(const ScreenRect& area, const BandTexts& texts, const BandFonts& fonts);

// The marker tooltip: its box and the text it shows.
struct TooltipLayout {
    ScreenRect box;
    std::string text;  // cut with "…" when the whole text is wider than the area allows
};

// Places the tooltip of text beside the pointer: the box (text + (16, 10), 13-point text) has its
// top-left corner at pointer + (14, -30), flips to the left of the pointer when it would pass the area's
// right edge, goes below the pointer when it would pass the top edge, and always stays inside the area.
TooltipLayout tooltip_layout(ScreenPoint pointer, std::string_view text, const ScreenRect& area,
                             const TextWidth& width);

}  // namespace korvane::app

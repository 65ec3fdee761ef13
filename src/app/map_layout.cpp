// The bottom band of the map and the marker tooltip, laid out so that no overlay covers another.
#include "app/map_layout.hpp"

#include <algorithm>

namespace korvane::app {

namespace {

// Places rectangles from an area and callbacks that measure text, and draws nothing. bottom_band
// settles its overlays in a fixed order: the legend, the attribution tested against the legend,
// the banner tested against both, then the tile note tested against the banner. Each step moves
// only its own box and relies on the boxes before it, so swapping steps would test against a
// rectangle not yet set. tooltip_layout is independent of the band.
constexpr float kEdgePt = 14.0f;
constexpr float kLegendWidthPt = 156.0f;
constexpr float kLegendHeightPt = 32.0f;
constexpr float kAttributionPadX = 12.0f;
constexpr float kAttributionPadY = 6.0f;
constexpr float kBannerPadX = 38.0f;
constexpr float kBannerPadY = 12.0f;
constexpr float kBannerMiddleAbovePt = 30.0f;
constexpr float kBannerMarginPt = 28.0f;
constexpr float kTileNoteTopAbovePt = 70.0f;
constexpr float kTooltipPadX = 16.0f;
constexpr float kTooltipPadY = 10.0f;
constexpr float kTooltipOffsetX = 14.0f;
constexpr float kTooltipOffsetY = -30.0f;
// Below the pointer, clear of the arrow cursor.
constexpr float kTooltipBelowPt = 20.0f;

}  // namespace

bool rects_meet(const ScreenRect& a, const ScreenRect& b, float gap_x) {
    // The comparisons are strict, so boxes that only touch do not meet. With a gap of 8, a
    // starting at 208 and b ending at 200 give 200 < 200, which is false. The gap never applies
    // vertically.
    return a.left - gap_x < b.right && b.left < a.right + gap_x && a.top < b.bottom && b.top < a.bottom;
}

BandLayout bottom_band(const ScreenRect& area, const BandTexts& texts, const BandFonts& fonts) {
    BandLayout out;
    out.legend = {area.left + kEdgePt, area.bottom - kEdgePt - kLegendHeightPt,
                  area.left + kEdgePt + kLegendWidthPt, area.bottom - kEdgePt};
    if (texts.legend_note && fonts.legend_note) {
        float wide = fonts.legend_note(*texts.legend_note) + 2.0f * kLegendNotePadPt;
        // The cap never falls below the fixed width, so in an area narrower than 184 points the
        // legend still keeps its 156.
        float most = std::max(area.width() - 2.0f * kEdgePt, kLegendWidthPt);
        out.legend.right = std::max(out.legend.right, out.legend.left + std::min(wide, most));
        out.legend.top -= kLegendNoteRowPt;
    }

    auto attribution_box = [&](std::string_view text) {
        float w = fonts.attribution(text) + kAttributionPadX;
        return ScreenRect{area.right - w, area.bottom - kAttributionTextPt - kAttributionPadY, area.right,
                          area.bottom};
    };
    out.attribution_text = std::string(texts.attribution);
    out.attribution = attribution_box(out.attribution_text);
    if (rects_meet(out.attribution, out.legend, kOverlayGapPt)) {
        // In an area from 0 to 300 with the legend ending at 170, the room is 300 - 178 - 12 =
        // 110. A text that wide makes a box starting at 178, exactly one gap from the legend.
        float room = area.right - (out.legend.right + kOverlayGapPt) - kAttributionPadX;
        out.attribution_text = fit_text(texts.attribution_short, room, TextKeep::Start, fonts.attribution);
        out.attribution = attribution_box(out.attribution_text);
    }

    if (texts.banner) {
        float room = area.width() - kBannerMarginPt;
        out.banner_lines = wrap_in_two(*texts.banner, room - kBannerPadX, fonts.banner);
        float text_w = 0.0f;
        for (const std::string& line : out.banner_lines) {
            text_w = std::max(text_w, fonts.banner(line));
        }
        auto lines = static_cast<float>(out.banner_lines.size());
        float w = text_w + kBannerPadX;
        float h = lines * kBannerTextPt + (lines - 1.0f) * kBannerLineGapPt + kBannerPadY;
        float cx = area.center().x;
        float cy = area.bottom - kBannerMiddleAbovePt;
        ScreenRect box{cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f};
        // One line is 24.5 points high and stops 17.75 above the bottom, clear of the 17-point
        // attribution. Two lines are 39 high and reach down to 10.5, so they can meet it.
        if (rects_meet(box, out.legend, kOverlayGapPt) || rects_meet(box, out.attribution)) {
            float bottom = out.legend.top - kOverlayStackGapPt;
            box.top = bottom - h;
            box.bottom = bottom;
        }
        out.banner = box;
    }

    if (texts.tile_note) {
        float room = area.width() - 2.0f * kEdgePt;
        out.tile_note_text = fit_text(*texts.tile_note, room, TextKeep::Start, fonts.tile_note);
        float w = fonts.tile_note(out.tile_note_text);
        float top = area.bottom - kTileNoteTopAbovePt;
        ScreenRect note{area.left + kEdgePt, top, area.left + kEdgePt + w, top + kTileNoteTextPt};
        // An unraised banner reaches at most 49.5 points above the bottom and the note starts at
        // 58, so only a raised banner can meet it.
        if (out.banner && rects_meet(note, *out.banner, kOverlayGapPt)) {
            note.bottom = out.banner->top - kOverlayStackGapPt;
            note.top = note.bottom - kTileNoteTextPt;
        }
        out.tile_note = note;
    }
    return out;
}

TooltipLayout tooltip_layout(ScreenPoint pointer, std::string_view text, const ScreenRect& area,
                             const TextWidth& width) {
    TooltipLayout out;
    out.text = fit_text(text, std::max(area.width() - kTooltipPadX, 0.0f), TextKeep::Start, width);
    float w = width(out.text) + kTooltipPadX;
    float h = kTooltipTextPt + kTooltipPadY;
    float left = pointer.x + kTooltipOffsetX;
    if (left + w > area.right) {
        left = pointer.x - kTooltipOffsetX - w;
    }
    // A flipped box may pass the left edge, hence the second clamp. The max comes last, so a box
    // wider than the area starts at its left edge.
    left = std::max(std::min(left, area.right - w), area.left);
    float top = pointer.y + kTooltipOffsetY;
    if (top < area.top) {
        top = pointer.y + kTooltipBelowPt;
    }
    top = std::max(std::min(top, area.bottom - h), area.top);
    out.box = {left, top, left + w, top + h};
    return out;
}

}  // namespace korvane::app

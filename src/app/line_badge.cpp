// The line badge, the centred note and the card row, drawn with ImGui.
#include "app/line_badge.hpp"

#include <cfloat>
#include <string>

#include <imgui.h>

#include "app/fonts.hpp"

namespace korvane::app {

namespace {

// Draws small text pieces with ImGui, measuring the text first and deriving the badge and note
// boxes from that size. A badge takes its cut label and width from the line style rules, reserves
// that space in the window's layout and paints over it; the note is painted at coordinates given
// by the caller and takes no layout space. Measuring and drawing share one font fallback, so the
// boxes fit their text.
constexpr float kBadgeHeightPt = 22.0f;
constexpr float kNoteTextPt = 14.0f;
constexpr float kNoteWrapPt = 360.0f;

// Falls back to ImGui's current font when font() has none, so callers may dereference the result.
ImFont* font_or_default(float size_pt, bool strong = false) {
    ImFont* f = font(size_pt, strong);
    return f != nullptr ? f : ImGui::GetFont();
}

ImVec2 text_size(float size_pt, std::string_view text, float wrap = -1.0f) {
    return font_or_default(size_pt)->CalcTextSizeA(size_pt, FLT_MAX, wrap, text.data(),
                                                   text.data() + text.size());
}

}  // namespace

std::uint32_t im_color(Rgb c, std::uint8_t alpha) {
    return IM_COL32(c.r, c.g, c.b, alpha);
}

TextWidth text_width(float size_pt, bool strong) {
    ImFont* f = font_or_default(size_pt, strong);
    return [f, size_pt](std::string_view text) {
        return f->CalcTextSizeA(size_pt, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    };
}

bool line_badge(const LineStyle& style) {
    std::string label = badge_label(style, kBadgeMaxTextPt, text_width(kBadgeTextPt));
    ImVec2 text = text_size(kBadgeTextPt, label);
    float width = badge_width(text.x);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + width, min.y + kBadgeHeightPt);
    // Reserves the badge in the layout and moves the cursor, so min has to be read before it.
    ImGui::Dummy(ImVec2(width, kBadgeHeightPt));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // 11 is half the badge height and gives fully rounded ends.
    float radius = style.kind == RouteKind::Tram ? 4.0f : 11.0f;
    dl->AddRectFilled(min, max, im_color(style.color), radius);
    // Centres the text: one 10 points wide sits in the minimum width of 28 and starts 9 points in.
    ImVec2 pos(min.x + (width - text.x) * 0.5f, min.y + (kBadgeHeightPt - text.y) * 0.5f);
    dl->AddText(font_or_default(kBadgeTextPt), kBadgeTextPt, pos, im_color(style.text_color), label.data(),
                label.data() + label.size());
    return label != style.label;
}

ScreenRect centered_note(ImDrawList* painter, float min_x, float min_y, float max_x, float max_y,
                         std::string_view text, std::string_view tooltip) {
    ImVec2 size = text_size(kNoteTextPt, text, kNoteWrapPt);
    // The 28 and 18 added here are twice the 14 and 9 point offsets of the text below.
    float w = size.x + 28.0f;
    float h = size.y + 18.0f;
    float cx = (min_x + max_x) * 0.5f;
    float cy = (min_y + max_y) * 0.5f;
    ImVec2 bmin(cx - w * 0.5f, cy - h * 0.5f);
    ImVec2 bmax(cx + w * 0.5f, cy + h * 0.5f);
    painter->AddRectFilled(bmin, bmax, im_color(kWhite), 10.0f);
    painter->AddRect(bmin, bmax, im_color(kBorder), 10.0f, 0, 1.0f);
    // Needs the wrap width used for measuring, or the lines could break differently and leave the
    // box.
    painter->AddText(font_or_default(kNoteTextPt), kNoteTextPt, ImVec2(bmin.x + 14.0f, bmin.y + 9.0f),
                     im_color(kDarkText), text.data(), text.data() + text.size(), kNoteWrapPt);
    // The note is no ImGui item, so hovering is tested on its rectangle.
    if (!tooltip.empty() && ImGui::IsMouseHoveringRect(bmin, bmax)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420.0f);
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    return {bmin.x, bmin.y, bmax.x, bmax.y};
}

void info_row(std::string_view label, std::string_view value) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kGreyText));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kDarkText));
    ImGui::TextUnformatted(value.data(), value.data() + value.size());
    ImGui::PopStyleColor();
}

}  // namespace korvane::app

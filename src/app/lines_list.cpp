// The lines in service, with their text filter, under the display controls of the side panel.
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/line_badge.hpp"
#include "app/panel_widgets.hpp"
#include "app/panels_model.hpp"
#include "app/texts.hpp"
#include "core/text.hpp"

namespace korvane::app {

// Draws the list of lines and turns input into selected_line. From top to bottom come the heading
// with a link that clears the selection, the search field, and a scrolling child with one row per
// entry that passes the filter. Enter in the field selects the first line shown before the rows
// are drawn, while a click on a row is remembered and applied after the loop. ImGui's pushes and
// pops must stay paired, and an item query must come before the next item is submitted.
void App::lines_list(const std::vector<LineEntry>& entries) {
    detail::panel_text(texts::kLinesInService, kBodyPt, true, kDarkText);
    if (selected_line) {
        // Measured before it is drawn, so that the link can end at the right edge of the content.
        ImVec2 link = detail::panel_text_size(texts::kAllLines, kBodyPt);
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - link.x);
        ImGui::PushFont(font(kBodyPt));
        ImGui::PushStyleColor(ImGuiCol_Text, im_color(kAccent));
        ImGui::TextUnformatted(texts::kAllLines);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImVec2 lo = ImGui::GetItemRectMin();
            ImVec2 hi = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 1.0f), ImVec2(hi.x, hi.y - 1.0f),
                                                im_color(kAccent), 1.0f);
        }
        if (ImGui::IsItemClicked()) {
            selected_line.reset();
        }
    }
    if (focus_request == FocusField::Line) {
        // Cleared at once so that focus is requested a single time; the call below applies to the
        // next widget, so text_field must follow it.
        focus_request = FocusField::None;
        ImGui::SetKeyboardFocusHere();
    }
    bool enter = detail::text_field("##lines", texts::kLineHint, line_search, ImVec2(10.0f, 6.0f));
    detail::space(4.0f);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, im_color(kWhite, 0));
    // A size of 0 by 0 takes the rest of the panel. EndChild is due whatever BeginChild returns.
    ImGui::BeginChild("lines", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoNavInputs);
    if (entries.empty()) {
        detail::panel_text(texts::kLinesPlaceholder, kBodyPt, false, kGreyText, true);
    }
    LineFilter filter{show_tram, show_bus, show_other, line_search};
    std::optional<std::string> clicked;
    if (enter) {
        if (std::optional<std::string> first = first_shown_line(entries, filter)) {
            selected_line = std::move(first);
        }
    }
    float row_width = ImGui::GetContentRegionAvail().x;
    TextWidth badge_font = text_width(kBadgeTextPt);
    TextWidth body_font = text_width(kBodyPt);
    // Measured over the whole list, filtered-out lines included, so the column does not shift with
    // the filter.
    float count_column = count_column_width(entries, body_font);
    ImFont* f = font(kBodyPt);
    if (f == nullptr) {
        f = ImGui::GetFont();
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 2.0f));
    for (const LineEntry& e : entries) {
        if (!line_shown(e, filter)) {
            continue;
        }
        // The rows share the id "row", and the line id keeps them apart. This comes after the
        // filter's continue, which would skip the PopID.
        ImGui::PushID(e.style.id.c_str());
        bool is_selected = selected_line && *selected_line == e.style.id;
        detail::Box box = detail::begin_box(row_width, ImVec2(8.0f, 4.0f));
        ImVec2 row_min = ImGui::GetCursorScreenPos();
        // The 16 points are the box's 8-point side inset, taken twice.
        LineRow row =
            line_row(e, row_min.x, row_min.x + row_width - 16.0f, count_column, badge_font, body_font);
        bool label_cut = line_badge(e.style);
        float text_y = row_min.y + (22.0f - kBodyPt) * 0.5f;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddText(f, kBodyPt, ImVec2(row.name_left, text_y), im_color(kDarkText), row.name.data(),
                    row.name.data() + row.name.size());
        dl->AddText(f, kBodyPt, ImVec2(row.count_left, text_y), im_color(kGreyText), row.count.data(),
                    row.count.data() + row.count.size());
        if (detail::end_box(box, is_selected ? kLightAccent : kWhite, nullptr, 8.0f, "row")) {
            clicked = e.style.id;
        }
        if ((row.name_cut || label_cut) && ImGui::IsItemHovered()) {
            std::string whole = label_cut
                                    ? core::fill_all(texts::kLineWhole, e.style.label, line_name(e.style))
                                    : line_name(e.style);
            // Passed through "%s" so that a percent sign in a line name is not read as a format.
            ImGui::SetTooltip("%s", whole.c_str());
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    if (clicked) {
        selected_line = toggle_line(selected_line, *clicked);
    }
}

}  // namespace korvane::app

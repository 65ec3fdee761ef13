// The card of the selected vehicle: its line, direction, stop, occupancy, speed, number and the age of
// its position, with the controls to close it and to centre the map on it.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/line_badge.hpp"
#include "app/panel_widgets.hpp"
#include "app/panels_model.hpp"
#include "app/texts.hpp"

namespace korvane::app {

namespace {

constexpr float kCardPadPt = 14.0f;
constexpr float kCardContentPt = 292.0f;
constexpr float kCardRadiusPt = 12.0f;
constexpr float kDirectionPt = 16.0f;
constexpr float kClosePt = 20.0f;

// A soft shadow: stacked rounded rectangles whose alphas add up to the shadow's alpha well inside and
// fade out over the blur distance around the edge.
void shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float offset_y, float blur, int alpha) {
    constexpr int kLayers = 10;
    int step = alpha / kLayers;
    for (int i = 0; i < kLayers; ++i) {
        float grow = blur * 0.5f - blur * static_cast<float>(i) / static_cast<float>(kLayers);
        ImVec2 lo(min.x - grow, min.y + offset_y - grow);
        ImVec2 hi(max.x + grow, max.y + offset_y + grow);
        dl->AddRectFilled(lo, hi, im_color({0, 0, 0}, static_cast<std::uint8_t>(step)),
                          std::max(0.0f, kCardRadiusPt + grow));
    }
}

}  // namespace

CardResult App::vehicle_card(const CardSnapshot& snapshot, double now) {
    CardResult result;
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = kCardContentPt + 2.0f * kCardPadPt;

    CardContent content = card_content(snapshot, now);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kCardPadPt, origin.y + kCardPadPt));
    ImGui::BeginGroup();
    float left = origin.x + kCardPadPt;
    float wrap_x = left + kCardContentPt - ImGui::GetWindowPos().x;
    ImGui::PushTextWrapPos(wrap_x);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));

    // Title row.
    ImVec2 row = ImGui::GetCursorScreenPos();
    if (line_badge(snapshot.style) && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", snapshot.style.label.c_str());
    }
    ImGui::SameLine();
    ImVec2 kind_size = detail::panel_text_size(content.kind, kBodyPt);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row.y + (22.0f - kind_size.y) * 0.5f));
    detail::panel_text(content.kind, kBodyPt, false, kGreyText);
    ImVec2 close_size = detail::panel_text_size("\u00d7", kClosePt);
    ImGui::SetCursorScreenPos(
        ImVec2(left + kCardContentPt - close_size.x - 4.0f, row.y + (22.0f - close_size.y - 4.0f) * 0.5f));
    ImGui::PushFont(font(kClosePt));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, im_color(kWhite, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_color({241, 243, 244}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_color({232, 234, 237}));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kGreyText));
    result.close = ImGui::Button("\u00d7##close");
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", texts::kClose);
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(left, std::max(row.y + 22.0f, ImGui::GetItemRectMax().y)));
    detail::space(4.0f);

    // One line: a long headsign is cut with "…" and shown whole in a tooltip.
    FittedText direction = fit_direction(content.direction, kCardContentPt, text_width(kDirectionPt, true));
    detail::panel_text(direction.text, kDirectionPt, true, kDarkText);
    if (direction.cut && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", content.direction.c_str());
    }
    detail::space(4.0f);
    ImGui::PushFont(font(kBodyPt));
    for (const CardRow& r : content.rows) {
        info_row(r.label, r.value);
    }
    ImGui::PopFont();
    detail::space(6.0f);

    ImGui::PushFont(font(kButtonPt, true));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, im_color(kAccent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_color({23, 103, 208}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_color({21, 92, 186}));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kWhite));
    result.centre = ImGui::Button(texts::kCentreOnVehicle, ImVec2(kCardContentPt, 32.0f));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();

    // "Suivre", or while following a lit button that says so and stops it.
    bool on = snapshot.following;
    ImGui::PushFont(font(kButtonPt, on));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, im_color(on ? kLightAccent : kWhite));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_color(on ? Rgb{210, 227, 252} : Rgb{241, 243, 244}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_color(on ? Rgb{198, 218, 250} : Rgb{232, 234, 237}));
    ImGui::PushStyleColor(ImGuiCol_Border, im_color(on ? kAccent : kAccentBorder));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kAccent));
    std::string follow_label = std::string(on ? texts::kFollowing : texts::kFollow) + "##follow";
    result.follow = ImGui::Button(follow_label.c_str(), ImVec2(kCardContentPt, 32.0f));
    if (on) {
        // A dot before the label, as the live banner has, says the camera is tied to the vehicle.
        ImVec2 lo = ImGui::GetItemRectMin();
        ImVec2 hi = ImGui::GetItemRectMax();
        ImVec2 label = detail::panel_text_size(texts::kFollowing, kButtonPt, true);
        ImVec2 dot((lo.x + hi.x - label.x) * 0.5f - 10.0f, (lo.y + hi.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddCircleFilled(dot, 4.0f, im_color(kAccent), 16);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", on ? texts::kFollowingHover : texts::kFollowHover);
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();

    ImGui::PopStyleVar();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    float bottom = ImGui::GetItemRectMax().y + kCardPadPt;
    ImVec2 max(origin.x + width, bottom);
    dl->ChannelsSetCurrent(0);
    shadow(dl, origin, max, 2.0f, 10.0f, 40);
    dl->AddRectFilled(origin, max, im_color(kWhite), kCardRadiusPt);
    dl->AddRect(origin, max, im_color(kBorder), kCardRadiusPt, 0, 1.0f);
    dl->ChannelsMerge();
    result.rect = ScreenRect{origin.x, origin.y, max.x, max.y};
    // Presses, drags and the wheel anywhere on the card are the card's, not the map's beneath, from the
    // frame it opens: claimed after its controls, which keep theirs.
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton("card-bg", ImVec2(max.x - origin.x, max.y - origin.y));
    return result;
}

}  // namespace korvane::app

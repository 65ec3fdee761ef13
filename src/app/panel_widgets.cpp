// Drawing pieces shared by the panels.
#include "app/panel_widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/fonts.hpp"

namespace korvane::app::detail {

namespace {

// Gives a usable font even when font() has none for this size and weight, so callers can use the
// pointer without a null check. The fallback is ImGui's current font.
ImFont* font_or_default(float size_pt, bool strong) {
    ImFont* f = font(size_pt, strong);
    return f != nullptr ? f : ImGui::GetFont();
}

}  // namespace

void space(float h) {
    // A dummy item brings its own spacing after it; take it out of the cursor move so the gap is h plus
    // one spacing, as between any two items.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + h - ImGui::GetStyle().ItemSpacing.y);
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Measures with the same font choice as panel_text. The 10000-point limit and the wrap width of 0
// mean the text is not wrapped, so the result grows past one line just where the text holds line
// breaks.
ImVec2 panel_text_size(std::string_view text, float size_pt, bool strong) {
    return font_or_default(size_pt, strong)
        ->CalcTextSizeA(size_pt, 10000.0f, 0.0f, text.data(), text.data() + text.size());
}

void panel_text(std::string_view text, float size_pt, bool strong, Rgb color, bool wrap) {
    ImFont* f = font_or_default(size_pt, strong);
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(color));
    // Inside a box the box's own wrap position already applies.
    bool push = wrap && ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
    // push is remembered because the pop below must happen exactly when this push did, or ImGui's
    // wrap stack becomes unbalanced.
    if (push) {
        ImGui::PushTextWrapPos(0.0f);
    }
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (push) {
        ImGui::PopTextWrapPos();
    }
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void hover_tooltip(std::string_view text) {
    // IsItemHovered refers to the item submitted last, so this must be called directly after the
    // item it explains.
    if (text.empty() || !ImGui::IsItemHovered()) {
        return;
    }
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

Box begin_box(float width, ImVec2 pad) {
    Box b{ImGui::GetCursorScreenPos(), width, pad};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Content goes to channel 1 while channel 0 stays free for the background. end_box must follow
    // in the same window, since it closes the channels, the group and the wrap position opened
    // here.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(b.min.x + pad.x, b.min.y + pad.y));
    ImGui::BeginGroup();
    // The wrap position is in window coordinates, unlike the screen coordinates kept in the box.
    // The cursor is already past the left padding, so a width of 200 with padding 12 wraps 176
    // points further right.
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + width - 2.0f * pad.x);
    return b;
}

bool end_box(const Box& box, Rgb fill, const Rgb* border, float radius, const char* id, ImVec2* max_out) {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the whole group counts as the last item, so its lower edge gives the content
    // height that begin_box could not know.
    ImVec2 content_max = ImGui::GetItemRectMax();
    ImVec2 max(box.min.x + box.width, content_max.y + box.pad.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(box.min, max, im_color(fill), radius);
    if (border != nullptr) {
        dl->AddRect(box.min, max, im_color(*border), radius, 0, 1.0f);
    }
    // Merging puts channel 0 first, so the fill and border painted last end up beneath the
    // content.
    dl->ChannelsMerge();
    // Going back to the corner lets one item cover the full rectangle, padding included, and the
    // layout then continues below the box.
    ImGui::SetCursorScreenPos(box.min);
    ImVec2 size(box.width, max.y - box.min.y);
    bool clicked = false;
    if (id != nullptr) {
        clicked = ImGui::InvisibleButton(id, size);
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
    } else {
        ImGui::Dummy(size);
    }
    if (max_out != nullptr) {
        *max_out = max;
    }
    return clicked;
}

bool text_field(const char* id, const char* hint, std::string& value, ImVec2 pad) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pad);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, im_color(kWhite));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, im_color(kWhite));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, im_color(kWhite));
    ImGui::PushStyleColor(ImGuiCol_Border, im_color(kBorder));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kDarkText));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, im_color(kGreyText));
    ImGui::SetNextItemWidth(-1.0f);
    // The return value reports Enter, not edits: value also changes while typing with a false
    // result.
    bool enter = ImGui::InputTextWithHint(id, hint, &value, ImGuiInputTextFlags_EnterReturnsTrue);
    // These counts must match the six colours and three style variables pushed above, otherwise
    // the styling leaks into later widgets.
    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(3);
    return enter;
}

}  // namespace korvane::app::detail

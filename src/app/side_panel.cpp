// The side panel: header, network card with the live status, and the city picker.
#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/line_style.hpp"
#include "app/short_err.hpp"
#include "app/texts.hpp"
#include "core/text.hpp"

namespace korvane::app {

void App::side_panel() {
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    ImGui::PushFont(font(kHeadingPt, true));
    ImGui::TextUnformatted(texts::kAppName);
    ImGui::PopFont();
    ImGui::PushFont(font(kSmallPt));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(kGreyText));
    ImGui::TextUnformatted(texts::kTagline);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));

    if (const catalog::Network* n = selected_network()) {
        ImGui::PushFont(font(19.0f, true));
        ImGui::TextUnformatted(n->city.c_str());
        ImGui::PopFont();
        ImGui::TextWrapped("%s", n->title.c_str());
    }
    if (catalog_status.is_failed()) {
        ImGui::TextWrapped("%s",
                           core::fill(texts::kListUnavailable, short_err(catalog_status.error)).c_str());
    }
    if (live_status.is_failed()) {
        ImGui::TextWrapped("%s", core::fill(texts::kFeedUnavailable, short_err(live_status.error)).c_str());
    } else if (live_status.is_ready()) {
        ImGui::Text("%zu", vehicles.size());
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    ImGui::BeginChild("networks");
    for (const catalog::Network& n : networks) {
        ImGui::PushID(n.id.c_str());
        bool selected = network && *network == n.id;
        std::string label = n.city.empty() ? n.title : n.city + " · " + n.short_name();
        if (ImGui::Selectable(label.c_str(), selected)) {
            select_network(n.id, MonoClock::now());
            show_picker = false;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

}  // namespace korvane::app

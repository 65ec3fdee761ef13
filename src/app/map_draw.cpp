// The map: the central area with the vehicles of the selected network.
#include <imgui.h>

#include "app/app.hpp"
#include "app/line_style.hpp"

namespace korvane::app {

void App::map() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    ImVec2 max(min.x + size.x, min.y + size.y);
    dl->AddRectFilled(min, max, IM_COL32(242, 239, 233, 255));
    View view{center, zoom};
    ScreenRect area{min.x, min.y, max.x, max.y};
    double now = wall_now();
    for (const auto& [key, vehicle] : vehicles) {
        motion::Pose pose = vehicle.position(*paths, now);
        ScreenPoint p = world_to_screen(pose.point, view, area);
        LineStyle style = style_for(vehicle);
        dl->AddCircleFilled(ImVec2(p.x, p.y), 6.0f, im_color(style.color));
    }
}

}  // namespace korvane::app

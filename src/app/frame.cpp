// The per-frame update: messages, tiles, polling, the side panel, the map and capture mode.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <imgui.h>

#include "app/app.hpp"
#include "app/line_badge.hpp"

namespace korvane::app {

namespace {

constexpr float kSideMarginPt = 16.0f;

}  // namespace

void App::idle(const ShellHandle& frame_ctx) {
    ctx = frame_ctx;
    MonoTime now_mono = MonoClock::now();
    drain(now_mono, wall_now());
    poll_if_due(now_mono);
}

void App::ui(const ShellHandle& frame_ctx) {
    ctx = frame_ctx;
    MonoTime now_mono = MonoClock::now();
    double now_wall = wall_now();
    drain(now_mono, now_wall);
    styles.trim();
    if (tiles) {
        tiles->begin_frame(mono_secs(now_mono));
    }
    poll_if_due(now_mono);
    // What the user types is shown too (the fonts follow from the next frame).
    data_glyphs.add_text(search);
    data_glyphs.add_text(line_search);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 origin = viewport->WorkPos;
    ImVec2 size = viewport->WorkSize;
    // Shortcuts act before the panels are laid out, so that a field they focus or a panel they open shows
    // in this frame; the map area is where the central panel goes below.
    ScreenRect map_area{origin.x + kSidePanelWidthPt, origin.y,
                        origin.x + std::max(size.x, kSidePanelWidthPt), origin.y + size.y};
    keyboard(map_area, now_wall);

    // Tab belongs to the vehicle shortcuts: the toolkit's own Tab, which would give the first field of the
    // focused panel the keyboard, is left out.
    constexpr ImGuiWindowFlags kPanelFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavInputs;

    ImGui::SetNextWindowPos(origin);
    ImGui::SetNextWindowSize(ImVec2(kSidePanelWidthPt, size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kSideMarginPt, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_color(kWhite));
    if (ImGui::Begin("side", nullptr, kPanelFlags)) {
        side_panel();
    }
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + kSidePanelWidthPt - 0.5f, origin.y),
                                        ImVec2(origin.x + kSidePanelWidthPt - 0.5f, origin.y + size.y),
                                        im_color(kBorder), 1.0f);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    ImGui::SetNextWindowPos(ImVec2(origin.x + kSidePanelWidthPt, origin.y));
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, size.x - kSidePanelWidthPt), size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("map", nullptr,
                     kPanelFlags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse)) {
        map();
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    if (tiles) {
        tiles->wake_workers();
    }

    // A focus asked for a field that was not laid out (no network for the line search) lapses.
    focus_request = FocusField::None;

    std::size_t pending = tiles ? tiles->pending_count() : 0;
    if (screenshot) {
        if (screenshot_step(pending, MonoClock::now()) == CaptureAction::Abort) {
            // The window never delivered the image: give up rather than hang an unattended run.
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    ctx.request_repaint_after(kRepaintFallbackSecs);
}

}  // namespace korvane::app

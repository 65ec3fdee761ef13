// What lies over the map: zoom buttons, live banner, legend, attribution, tile note, centred notes and
// the card of the selected vehicle.
#include <algorithm>
#include <chrono>
#include <string>

#include <imgui.h>

#include "app/app.hpp"
#include "app/error_texts.hpp"
#include "app/fonts.hpp"
#include "app/map_model.hpp"
#include "app/map_paint.hpp"
#include "app/map_view.hpp"
#include "app/texts.hpp"
#include "catalog/catalog.hpp"
#include "core/text.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {

namespace {

struct ZoomButton {
    const char* label;
    const char* hover;
    float font_pt;
    float width;
    float top;
};
constexpr ZoomButton kZoomButtons[] = {
    {texts::kZoomIn, texts::kZoomInHover, 22.0f, 40.0f, 16.0f},
    {texts::kZoomOut, texts::kZoomOutHover, 22.0f, 40.0f, 60.0f},
    {texts::kZoomAll, texts::kZoomAllHover, 12.5f, 52.0f, 112.0f},
};

ImFont* font_at(float size_pt) {
    ImFont* f = font(size_pt);
    return f != nullptr ? f : ImGui::GetFont();
}

ImVec4 colour4(Rgba c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
            static_cast<float>(c.b) / 255.0f, static_cast<float>(c.a) / 255.0f};
}

LiveState live_state(const Status& s) {
    switch (s.kind) {
        case StatusKind::Idle:
            return LiveState::Idle;
        case StatusKind::Loading:
            return LiveState::Loading;
        case StatusKind::Ready:
            return LiveState::Ready;
        case StatusKind::Failed:
            return LiveState::Failed;
    }
    return LiveState::Idle;
}

void zoom_buttons(App& app, const ScreenRect& area) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, colour4(detail::kWhite));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour4({241, 243, 244, 255}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour4({232, 234, 237, 255}));
    ImGui::PushStyleColor(ImGuiCol_Border, colour4(detail::kLightBorder));
    ImGui::PushStyleColor(ImGuiCol_Text, colour4(detail::kDarkText));
    std::vector<ScreenRect> rects = detail::zoom_button_rects(area);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ZoomButton& b = kZoomButtons[i];
        ImGui::SetCursorScreenPos({rects[i].left, rects[i].top});
        ImGui::PushFont(font_at(b.font_pt));
        bool clicked = ImGui::Button(b.label, {b.width, 40.0f});
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", b.hover);
        }
        if (!clicked) {
            continue;
        }
        if (i == 0 || i == 1) {
            View v = zoom_about(View{app.center, app.zoom}, 0.0, 0.0, i == 0 ? 1.0 : -1.0);
            app.center = v.center;
            app.zoom = v.zoom;
        } else {
            app.fit_to_vehicles(area);
        }
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
}

void banner(App& app, ImDrawList& dl, const ScreenRect& area) {
    BannerState s;
    s.network = app.network.has_value();
    s.ready = app.live_status.is_ready();
    if (!s.network || !s.ready) {
        app.debug_show("bandeau", "");
        return;
    }
    if (app.last_update) {
        auto age =
            std::chrono::duration_cast<std::chrono::seconds>(MonoClock::now() - *app.last_update).count();
        s.age_secs = age > 0 ? static_cast<std::uint64_t>(age) : 0;
    }
    s.failures = app.failures;
    s.fetching = app.fetching;
    s.refresh_secs = app.refresh_secs;
    std::optional<std::string> text = banner_text(s);
    app.debug_show("bandeau", text.value_or(""));
    if (!text) {
        return;
    }
    detail::paint_banner(dl, area, *text, font_at(12.5f), ImGui::GetTime());
    app.ctx.request_repaint_after(0.05);
}

void notes(App& app, ImDrawList& dl, const ScreenRect& area) {
    Err err = app.live_status.err();
    std::string reason = app.live_status.is_failed() ? french_reason(err) : std::string();
    NoteState s{app.network.has_value(), live_state(app.live_status), reason, app.vehicles.empty()};
    std::optional<std::string> text = note_text(s);
    app.debug_show("note", text.value_or(""));
    if (text) {
        centered_note(&dl, area.left, area.top, area.right, area.bottom, *text,
                      app.live_status.is_failed() ? error_detail(err) : std::string());
    }
}

// The card of the selected vehicle at the top-left corner, growing downwards with its content.
void vehicle_card(App& app, const ScreenRect& area, double now) {
    if (!app.selected_vehicle) {
        return;
    }
    auto it = app.vehicles.find(*app.selected_vehicle);
    if (it == app.vehicles.end()) {
        return;
    }
    const motion::Vehicle& v = it->second;
    CardSnapshot snapshot;
    snapshot.style = app.style_for(v);
    snapshot.headsign = app.headsign(v.report);
    if (app.static_data) {
        auto stop = app.static_data->stop_names.find(v.report.stop_id);
        if (stop != app.static_data->stop_names.end() && !stop->second.empty()) {
            snapshot.stop_name = stop->second;
        }
    }
    snapshot.report = v.report;
    snapshot.previous_rect = app.card_rect;
    ImGui::SetCursorScreenPos({area.left + 16.0f, area.top + 16.0f});
    CardResult card = app.vehicle_card(snapshot, now);
    app.card_rect = card.rect;
    if (card.close) {
        app.selected_vehicle.reset();
    }
    if (card.centre) {
        app.center_on_selected(now);
    }
}

}  // namespace

namespace detail {

std::vector<ScreenRect> zoom_button_rects(const ScreenRect& area) {
    std::vector<ScreenRect> out;
    for (const ZoomButton& b : kZoomButtons) {
        float right = area.right - 14.0f;
        out.push_back({right - b.width, area.top + b.top, right, area.top + b.top + 40.0f});
    }
    return out;
}

void draw_overlays(App& app, ImDrawList& dl, const ScreenRect& area, double now) {
    zoom_buttons(app, area);
    banner(app, dl, area);
    paint_legend(dl, area, font_at(13.0f));
    paint_attribution(dl, area, attribution_text(catalog::access_point_host()), font_at(11.0f));
    if (app.tiles && app.tiles->last_failed()) {
        paint_tile_note(dl, area, texts::kTileNote, font_at(12.0f));
    }
    notes(app, dl, area);
    vehicle_card(app, area, now);
}

}  // namespace detail
}  // namespace korvane::app

// What lies over the map: zoom buttons, live banner, legend, attribution, tile note, centred notes, the
// card of the selected vehicle and the list of keyboard shortcuts.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app.hpp"
#include "app/error_texts.hpp"
#include "app/fonts.hpp"
#include "app/line_badge.hpp"
#include "app/map_model.hpp"
#include "app/map_paint.hpp"
#include "app/map_view.hpp"
#include "app/shortcuts.hpp"
#include "app/texts.hpp"
#include "catalog/catalog.hpp"
#include "core/text.hpp"
#include "tiles/tiles.hpp"

namespace korvane::app {

namespace {

// Draws the controls and panels over the map each frame and records the rectangle of each one in
// app.overlay_rects. draw_overlays drives everything: it empties that list, submits the zoom
// buttons, paints the bottom band and the notes, lays pointer shields over those passive parts,
// then adds the vehicle card and, on request, the shortcut list. The order matters, because the
// shield loop covers exactly what is in the list when it runs. Text and layout come from helpers
// fed with small state structs filled from App, while clicks write back to App's view, selection
// and following.
struct ZoomButton {
    const char* label;
    const char* hover;
    float font_pt;
    float width;
    // Offset from the top of the map area, not a screen position; zoom_button_rects adds area.top.
    float top;
};
// The order is meaningful: zoom_buttons treats index 0 as zoom in, 1 as zoom out and anything
// after as fit to vehicles. With buttons 40 points high, the first two span 16 to 56 and 60 to
// 100, and the third starts at 112, so it stands 12 points apart instead of 4.
constexpr ZoomButton kZoomButtons[] = {
    {texts::kZoomIn, texts::kZoomInHover, 22.0f, 40.0f, 16.0f},
    {texts::kZoomOut, texts::kZoomOutHover, 22.0f, 40.0f, 60.0f},
    {texts::kZoomAll, texts::kZoomAllHover, 12.5f, 52.0f, 112.0f},
};

// Falls back to ImGui's current font when font() has none for this size, so callers can use the
// result without a null check.
ImFont* font_at(float size_pt) {
    ImFont* f = font(size_pt);
    return f != nullptr ? f : ImGui::GetFont();
}

// ImGui's style colours are floats from 0 to 1, so each byte is divided by 255: 241 becomes about
// 0.945 and 255 becomes 1.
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
    // Reached only if kind holds a value outside the four cases. Leaving out a default case lets
    // compilers warn when a new kind is not handled above.
    return LiveState::Idle;
}

void zoom_buttons(App& app, const ScreenRect& area) {
    // The two style variables and five colours pushed here must match the counts popped at the
    // end, or the style leaks into whatever is drawn next.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, colour4(detail::kWhite));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour4({241, 243, 244, 255}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour4({232, 234, 237, 255}));
    ImGui::PushStyleColor(ImGuiCol_Border, colour4(detail::kLightBorder));
    ImGui::PushStyleColor(ImGuiCol_Text, colour4(detail::kDarkText));
    std::vector<ScreenRect> rects = detail::zoom_button_rects(area);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // rects is built by walking kZoomButtons in order, so the same index fits both.
        const ZoomButton& b = kZoomButtons[i];
        ImGui::SetCursorScreenPos({rects[i].left, rects[i].top});
        ImGui::PushFont(font_at(b.font_pt));
        bool clicked = ImGui::Button(b.label, {b.width, 40.0f});
        ImGui::PopFont();
        // Refers to the last submitted item, so it has to stay between this button and the next
        // one.
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", b.hover);
        }
        if (!clicked) {
            continue;
        }
        if (i == 0 || i == 1) {
            // Both buttons share one call and differ only in the sign of the step: +1 for index 0,
            // -1 for index 1. The view comes back as a whole, so centre and zoom are stored
            // together.
            View v = zoom_about(View{app.center, app.zoom}, 0.0, 0.0, i == 0 ? 1.0 : -1.0);
            app.center = v.center;
            app.zoom = v.zoom;
        } else {
            // Following ends before the view is fitted, so the fit does not start with a vehicle
            // still followed.
            app.followed.reset();
            app.fit_to_vehicles(area);
        }
    }
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
}

// Claims a rectangle of an overlay for the pointer: hover, clicks, drags and the wheel there are the
// overlay's, never the map's beneath. Submitted after the overlay's own controls, which keep theirs.
void shield(const char* id, const ScreenRect& r) {
    // InvisibleButton asserts on a zero size, so an empty rectangle claims nothing. The negated
    // comparison also turns away NaN, which a plain <= 0 test would let through.
    if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) {
        return;
    }
    ImGui::SetCursorScreenPos({r.left, r.top});
    ImGui::InvisibleButton(id, {r.width(), r.height()});
}

// The banner text of this frame, or nothing; asks for the dot's next frame while one is shown.
std::optional<std::string> banner(App& app) {
    // Without a network a timetable map falls through to the live path, which then returns
    // nothing.
    if (app.timetable_positions && app.network) {
        // Always shown for such a network: its positions are never live. No dot, so no repaint timer.
        ScheduleBannerState ss;
        if (app.last_delays) {
            auto age =
                std::chrono::duration_cast<std::chrono::seconds>(MonoClock::now() - *app.last_delays).count();
            ss.delays_known = true;
            // Clamped before the unsigned cast, since a negative age would turn into a huge one:
            // -3 gives 0, 42 stays 42.
            ss.delays_age_secs = age > 0 ? static_cast<std::uint64_t>(age) : 0;
        }
        ss.delays_failed = app.delay_status.is_failed();
        std::string text = schedule_banner_text(ss);
        app.debug_show("bandeau", text);
        return text;
    }
    BannerState s;
    s.network = app.network.has_value();
    s.ready = app.live_status.is_ready();
    if (!s.network || !s.ready) {
        // The empty value replaces the text shown by an earlier frame.
        app.debug_show("bandeau", "");
        return std::nullopt;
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
    if (text) {
        app.ctx.request_repaint_after(0.05);
    }
    return text;
}

// Legend, banner, attribution and tile note, laid out together so that none covers another.
void bottom_band(App& app, ImDrawList& dl, const ScreenRect& area) {
    std::optional<std::string> banner_line = banner(app);
    std::string host = catalog::access_point_host();
    std::string whole = attribution_text(host);
    std::string short_text = attribution_short_text(host);
    // The layout gets both lengths of the attribution and hands back the one to paint in
    // band.attribution_text.
    BandTexts texts{std::nullopt, whole, short_text, std::nullopt};
    if (banner_line) {
        texts.banner = *banner_line;
    }
    if (app.tiles && app.tiles->last_failed()) {
        texts.tile_note = texts::kTileNote;
    }
    if (app.timetable_positions) {
        texts.legend_note = texts::kLegendScheduled;
    }
    // The fonts and sizes measured here are the ones used for painting below; if they differed,
    // the text would no longer fit the boxes computed for it.
    ImFont* legend_note_font = font_at(kLegendNoteTextPt);
    ImFont* banner_font = font_at(kBannerTextPt);
    ImFont* attribution_font = font_at(kAttributionTextPt);
    ImFont* note_font = font_at(kTileNoteTextPt);
    // The qualified name selects the layout function of app, not this function of the same name.
    BandLayout band = app::bottom_band(area, texts,
                                       BandFonts{detail::font_width(banner_font, kBannerTextPt),
                                                 detail::font_width(attribution_font, kAttributionTextPt),
                                                 detail::font_width(note_font, kTileNoteTextPt),
                                                 detail::font_width(legend_note_font, kLegendNoteTextPt)});
    if (band.banner) {
        // A banner in timetable mode is always the schedule one, because banner() returns no text
        // there without a network.
        if (app.timetable_positions) {
            detail::paint_schedule_banner(dl, *band.banner, band.banner_lines, banner_font);
        } else {
            detail::paint_banner(dl, *band.banner, band.banner_lines, banner_font, ImGui::GetTime());
        }
        app.overlay_rects.push_back({"banner", *band.banner});
    }
    // A non-empty note also makes paint_legend draw hollow shapes and move their row to the bottom
    // of the box. The condition must stay the same as for texts.legend_note, which tells the
    // layout about the note.
    detail::paint_legend(dl, band.legend, font_at(kLegendTextPt),
                         app.timetable_positions ? texts::kLegendScheduled : "", legend_note_font);
    app.overlay_rects.push_back({"legend", band.legend});
    detail::paint_attribution(dl, band.attribution, band.attribution_text, attribution_font);
    app.overlay_rects.push_back({"attribution", band.attribution});
    if (band.tile_note) {
        detail::paint_tile_note(dl, *band.tile_note, band.tile_note_text, note_font);
        app.overlay_rects.push_back({"tile note", *band.tile_note});
    }
}

void notes(App& app, ImDrawList& dl, const ScreenRect& area) {
    Err err = app.live_status.err();
    std::string reason = app.live_status.is_failed() ? french_reason(err) : std::string();
    if (app.timetable_positions && app.network) {
        // A failure takes precedence and puts its reason into the message; otherwise the calendar,
        // readiness and the absence of vehicles decide whether there is a note.
        std::optional<std::string> text =
            app.live_status.is_failed()
                ? std::optional<std::string>(core::fill(texts::kScheduleUnavailable, reason))
                : schedule_note_text(app.calendar_uncovered, app.live_status.is_ready(),
                                     app.vehicles.empty());
        app.debug_show("note", text.value_or(""));
        if (text) {
            app.overlay_rects.push_back(
                {"note", centered_note(&dl, area.left, area.top, area.right, area.bottom, *text,
                                       app.live_status.is_failed() ? error_detail(err) : std::string())});
        }
        // Keeps the live note below from being drawn over the schedule one.
        return;
    }
    NoteState s{app.network.has_value(), live_state(app.live_status), reason, app.vehicles.empty()};
    std::optional<std::string> text = note_text(s);
    app.debug_show("note", text.value_or(""));
    if (text) {
        app.overlay_rects.push_back(
            {"note", centered_note(&dl, area.left, area.top, area.right, area.bottom, *text,
                                   app.live_status.is_failed() ? error_detail(err) : std::string())});
    }
}

// The card of the selected vehicle at the top-left corner, growing downwards with its content.
void vehicle_card(App& app, const ScreenRect& area, double now) {
    // No selection and a selected vehicle absent from app.vehicles both end up at end(). The
    // selection itself is left alone in the second case, so the card returns if that vehicle
    // reappears.
    auto it = app.selected_vehicle ? app.vehicles.find(*app.selected_vehicle) : app.vehicles.end();
    if (it == app.vehicles.end()) {
        app.card_rect.reset();
        app.debug_show("fiche", "");
        app.debug_show("suivi", "");
        return;
    }
    const motion::Vehicle& v = it->second;
    CardSnapshot snapshot;
    snapshot.style = app.line_style(v);
    snapshot.headsign = app.headsign(v.report);
    if (app.static_data) {
        auto stop = app.static_data->stop_names.find(v.report.stop_id);
        // An unknown stop and one with an empty name are treated alike: stop_name stays unset.
        if (stop != app.static_data->stop_names.end() && !stop->second.empty()) {
            snapshot.stop_name = stop->second;
        }
    }
    snapshot.report = v.report;
    // Still the rectangle of the previous frame; it has to be read before card.rect overwrites it
    // below.
    snapshot.previous_rect = app.card_rect;
    // Distance between the vehicle's pos and the position computed for now, taken at the reported
    // latitude. app.paths must be set whenever a vehicle is selected.
    snapshot.drawn_offset_m = ground_distance_m(v.pos, v.position(*app.paths, now).point, v.report.lat);
    snapshot.timetable = app.timetable_positions;
    snapshot.following = app.following();
    // Computed here for the debug values; the card is drawn from the same snapshot and time, so
    // both describe the same moment.
    CardContent shown = card_content(snapshot, now);
    app.debug_show("fiche", shown.direction);
    if (snapshot.timetable) {
        for (const CardRow& row : shown.rows) {
            if (row.label == texts::kScheduledPosition) {
                app.debug_show("position", row.value);
            }
        }
    }
    app.debug_show("suivi", snapshot.following ? texts::kFollowing : "");
    ImGui::SetCursorScreenPos({area.left + 16.0f, area.top + 16.0f});
    // The card claims its own rectangle behind its controls.
    CardResult card = app.vehicle_card(snapshot, now);
    app.card_rect = card.rect;
    app.overlay_rects.push_back({"card", card.rect});
    // Closing wins over following within a frame, and it ends following as well as the selection.
    if (card.close) {
        app.selected_vehicle.reset();
        app.followed.reset();
    } else if (card.follow) {
        app.toggle_follow(now);
    }
    if (card.centre) {
        app.center_on_selected(now);
    }
}

// The list of keyboard shortcuts, centred on the map.
ScreenRect help_overlay(ImDrawList& dl, const ScreenRect& area) {
    constexpr float kTitlePt = 17.0f;
    constexpr float kRowPt = 13.0f;
    constexpr float kPadPt = 18.0f;
    constexpr float kRowGapPt = 7.0f;
    constexpr float kColumnGapPt = 16.0f;
    std::vector<HelpRow> rows = help_rows();
    // font_at passes no second argument to font(), so these two fonts get their null fallback
    // here.
    ImFont* title_font = font(kTitlePt, true);
    ImFont* keys_font = font(kRowPt, true);
    ImFont* row_font = font_at(kRowPt);
    if (title_font == nullptr) {
        title_font = ImGui::GetFont();
    }
    if (keys_font == nullptr) {
        keys_font = ImGui::GetFont();
    }
    float keys_w = 0.0f;
    for (const HelpRow& r : rows) {
        // The widest key text sets the column, so that all actions start at the same x.
        keys_w = std::max(keys_w, detail::text_size(keys_font, kRowPt, r.keys).x);
    }
    // As wide as the map allows, up to 460 points; actions wrap in what is left beside the keys.
    float width = std::min(460.0f, area.width() - 24.0f);
    // With a width of 460 and keys 100 wide, 460 - 36 - 100 - 16 leaves 308. The floor of 80 keeps
    // the value positive, since ImGui takes a wrap width of 0 as no wrapping.
    float action_w = std::max(80.0f, width - 2.0f * kPadPt - keys_w - kColumnGapPt);
    float title_h = detail::text_size(title_font, kTitlePt, texts::kHelpTitle).y;
    float height = kPadPt + title_h + 12.0f;
    std::vector<float> heights;
    for (const HelpRow& r : rows) {
        // Measured with the same wrap width as the drawing below, so a wrapped action pushes the
        // next row down by its real height.
        float h = row_font->CalcTextSizeA(kRowPt, FLT_MAX, action_w, r.action).y;
        heights.push_back(h);
        height += h + kRowGapPt;
    }
    // The sum must mirror the steps of y below. With a 17-point title, three single-line rows and
    // a 13-point footer: 18 + 17 + 12, plus 3 * 20, plus 6 + 13 + 18, makes 144.
    height += 6.0f + detail::text_size(row_font, kRowPt, texts::kHelpFooter).y + kPadPt;
    ScreenPoint c = area.center();
    // Centred, but never less than 12 points below the top of the area: in an area 600 high
    // starting at 0, a height of 144 gives 228, while 700 would give -50 and becomes 12. A long
    // list therefore keeps its title in view and grows downwards.
    ImVec2 lo{c.x - width * 0.5f, std::max(area.top + 12.0f, c.y - height * 0.5f)};
    ImVec2 hi{lo.x + width, lo.y + height};
    // The shadow is the same box moved down 2 points, drawn first so that only its lower edge
    // shows.
    dl.AddRectFilled({lo.x, lo.y + 2.0f}, {hi.x, hi.y + 2.0f}, IM_COL32(0, 0, 0, 30), 12.0f);
    dl.AddRectFilled(lo, hi, detail::to_imu32(detail::kWhite), 12.0f);
    detail::stroke_inside(dl, lo, hi, detail::to_imu32(detail::kLightBorder), 12.0f, 1.0f);
    float y = lo.y + kPadPt;
    dl.AddText(title_font, kTitlePt, {lo.x + kPadPt, y}, detail::to_imu32(detail::kDarkText),
               texts::kHelpTitle);
    y += title_h + 12.0f;
    float action_x = lo.x + kPadPt + keys_w + kColumnGapPt;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dl.AddText(keys_font, kRowPt, {lo.x + kPadPt, y}, detail::to_imu32(detail::kDarkText), rows[i].keys);
        dl.AddText(row_font, kRowPt, {action_x, y}, detail::to_imu32(detail::kDarkText), rows[i].action,
                   nullptr, action_w);
        y += heights[i] + kRowGapPt;
    }
    dl.AddText(row_font, kRowPt, {lo.x + kPadPt, y + 6.0f}, detail::to_imu32(detail::kGreyText),
               texts::kHelpFooter);
    // The shadow is left out, so the shield and the recorded rectangle cover the white box alone.
    return {lo.x, lo.y, hi.x, hi.y};
}

}  // namespace

namespace detail {

std::vector<ScreenRect> zoom_button_rects(const ScreenRect& area) {
    std::vector<ScreenRect> out;
    for (const ZoomButton& b : kZoomButtons) {
        float right = area.right - 14.0f;
        // The right edges line up 14 points from the area's edge and width extends to the left:
        // with area.right at 1000, a 40-point button spans 946 to 986 and the 52-point one 934 to
        // 986. The height of 40 must match the one given to ImGui::Button.
        out.push_back({right - b.width, area.top + b.top, right, area.top + b.top + 40.0f});
    }
    return out;
}

void draw_overlays(App& app, ImDrawList& dl, const ScreenRect& area, double now) {
    app.overlay_rects.clear();
    zoom_buttons(app, area);
    for (const ScreenRect& r : zoom_button_rects(area)) {
        // The shield loop compares against this exact name, so both have to change together.
        app.overlay_rects.push_back({"zoom button", r});
    }
    bottom_band(app, dl, area);
    notes(app, dl, area);
    // The passive overlays so far take the pointer through a shield each; the buttons and the card, which
    // claims its rectangle itself, have their own controls.
    for (const OverlayRect& o : app.overlay_rects) {
        if (o.what != "zoom button") {
            // Every shield uses the same button id, so the overlay's name is pushed to keep the
            // ImGui ids distinct.
            ImGui::PushID(o.what.data(), o.what.data() + o.what.size());
            shield("overlay-bg", o.rect);
            ImGui::PopID();
        }
    }
    vehicle_card(app, area, now);
    app.debug_show("aide", app.show_help ? texts::kHelpTitle : "");
    if (app.show_help) {
        // Painted last, so it covers what was drawn into dl before it. It joins the list after the
        // shield loop has run and therefore needs its own shield.
        ScreenRect help = help_overlay(dl, area);
        shield("help-bg", help);
        app.overlay_rects.push_back({"help", help});
    }
}

}  // namespace detail
}  // namespace korvane::app

// The side panel: header, network card with the live status, city picker, and the display controls
// above the lines list.
#include <chrono>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/app.hpp"
#include "app/error_texts.hpp"
#include "app/fonts.hpp"
#include "app/line_badge.hpp"
#include "app/panel_widgets.hpp"
#include "app/panels_model.hpp"
#include "app/texts.hpp"
#include "catalog/network.hpp"
#include "core/text.hpp"

namespace korvane::app {

namespace {

using detail::space;

// Draws the side panel anew each frame with ImGui and writes clicks straight into the App's state.
// side_panel() lays out the header and the network card, then shows either the city picker or the
// display controls with the lines list. The free functions above the App methods only draw and
// report clicks; the methods decide what a click changes. The live and timetable networks share
// one numbering, live ones first, which the picker uses both to mark the selected row and to hand
// a choice to select_network().
constexpr float kCityPt = 19.0f;
constexpr float kPickerTitlePt = 17.0f;
constexpr float kChipPt = 13.5f;

ImVec2 add(ImVec2 a, float x, float y) {
    return ImVec2(a.x + x, a.y + y);
}

// Draws straight into the draw list, which does not move the layout cursor, so header() has to
// reserve the same 34 by 34 square itself.
void logo(ImDrawList* dl, ImVec2 min) {
    constexpr float kSide = 34.0f;
    dl->AddRectFilled(min, add(min, kSide, kSide), im_color(kAccent), 9.0f);
    ImVec2 c = add(min, kSide * 0.5f, kSide * 0.5f);
    ImVec2 white = add(c, -6.0f, 2.0f);
    ImVec2 amber = add(c, 6.0f, -4.0f);
    // The line goes first so that the two dots cover its ends.
    dl->AddLine(white, amber, im_color(kWhite), 2.0f);
    dl->AddCircleFilled(white, 4.0f, im_color(kWhite), 16);
    dl->AddCircleFilled(amber, 4.0f, im_color(kLogoAmber), 16);
}

void header() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetCursorScreenPos();
    logo(dl, min);
    ImGui::Dummy(ImVec2(34.0f, 34.0f));
    ImGui::SameLine(0.0f, 10.0f);
    // The group makes the two lines of text a single item, so that both stand to the right of the
    // logo instead of the second falling below it.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    detail::panel_text(texts::kAppName, kHeadingPt, true, kDarkText);
    detail::panel_text(texts::kTagline, kSmallPt, false, kGreyText);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

// A rotating three-quarter ring, for work whose duration is unknown.
void spinner(float radius) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The extra 2 leaves room for the stroke, which is 2 thick and reaches 1 beyond the radius: a
    // radius of 7 takes a square of 16.
    float size = radius * 2.0f + 2.0f;
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 c = add(min, size * 0.5f, size * 0.5f);
    // The angle comes from the clock and not from a frame count, so the speed does not depend on
    // the frame rate: 6 radians per second is about one turn a second. The ring moves only if
    // frames keep coming, which the caller has to ask for.
    float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    dl->PathArcTo(c, radius, start, start + 4.7f, 24);
    dl->PathStroke(im_color(kAccent), 0, 2.0f);
}

// A rounded button of the panel; filled buttons have no border.
bool rounded_button(const char* label, ImVec2 size, float radius, Rgb fill, Rgb text, const Rgb* border,
                    bool strong) {
    ImGui::PushFont(font(kButtonPt, strong));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, border != nullptr ? 1.0f : 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, im_color(fill));
    // Hovered and pressed states keep the fill colour and only lower its opacity, from full to 225
    // and then 200, so a caller gives a single fill.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, im_color(fill, 225));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, im_color(fill, 200));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(text));
    ImGui::PushStyleColor(ImGuiCol_Border, im_color(border != nullptr ? *border : fill));
    bool clicked = ImGui::Button(label, size);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The counts must match the pushes above, five colours and two style variables; a mismatch
    // would leak styles into the widgets drawn next or unbalance ImGui's stacks.
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    return clicked;
}

// One mode chip; returns true on a click.
bool chip(const Chip& c, bool on) {
    ImVec2 text = detail::panel_text_size(c.text, kChipPt);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The width is the text plus 40: the text starts at 28, after the symbol centred at 16, and
    // leaves 12 on the right. A text 50 wide makes a chip of 90.
    ImVec2 size(text.x + 40.0f, 32.0f);
    // All chips use the same button label, so the filter value is what gives each its own ImGui
    // identity.
    ImGui::PushID(static_cast<int>(c.filter));
    // The invisible button only takes the click and the layout space. It moves the cursor, which
    // is why min is read before it and the shapes are then drawn from min.
    bool clicked = ImGui::InvisibleButton("chip", size);
    ImGui::PopID();
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 max = add(min, size.x, size.y);
    dl->AddRectFilled(min, max, im_color(on ? kLightAccent : kWhite), 16.0f);
    dl->AddRect(min, max, im_color(on ? kAccentBorder : kBorder), 16.0f, 0, 1.0f);
    Rgb symbol = kChipOffSymbol;
    if (on) {
        symbol = c.kind == RouteKind::Tram ? kTramChip : c.kind == RouteKind::Bus ? kAccent : kGreyText;
    }
    ImVec2 centre = add(min, 16.0f, size.y * 0.5f);
    std::uint32_t col = im_color(symbol);
    switch (c.kind) {
        case RouteKind::Tram:
            dl->AddRectFilled(add(centre, -6.0f, -6.0f), add(centre, 6.0f, 6.0f), col, 3.0f);
            break;
        case RouteKind::Bus:
            dl->AddCircleFilled(centre, 6.0f, col, 20);
            break;
        default:
            dl->AddTriangleFilled(add(centre, 0.0f, -7.0f), add(centre, 6.5f, 5.0f), add(centre, -6.5f, 5.0f),
                                  col);
            break;
    }
    ImFont* f = font(kChipPt);
    // Passing the end pointer bounds the text by its size, so it needs no terminator. The current
    // ImGui font stands in when the wanted one is null.
    dl->AddText(f != nullptr ? f : ImGui::GetFont(), kChipPt, add(min, 28.0f, (size.y - text.y) * 0.5f),
                im_color(on ? kDarkText : kGreyText), c.text.data(), c.text.data() + c.text.size());
    return clicked;
}

std::uint64_t whole_secs_since(const std::optional<MonoTime>& t, MonoTime now) {
    if (!t) {
        return 0;
    }
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *t).count();
    // A time later than now would give a negative count, which would wrap to a huge value once
    // unsigned, so it becomes 0. Part seconds are dropped: 2.9 s counts as 2.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace

void App::status_line(std::string_view text, Rgb color) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10.0f, 16.0f));
    // The dot is centred in the 10 by 16 space just reserved, and the text follows on the same
    // line.
    ImGui::GetWindowDrawList()->AddCircleFilled(add(min, 5.0f, 8.0f), 4.5f, im_color(color), 16);
    ImGui::SameLine(0.0f, 6.0f);
    detail::panel_text(text, kBodyPt, false, kGreyText, true);
}

void App::side_panel() {
    MonoTime now_mono = MonoClock::now();
    float width = ImGui::GetContentRegionAvail().x;
    space(14.0f);
    header();
    space(12.0f);

    // The network card.
    const catalog::Network* selected = selected_network();
    detail::Box card = detail::begin_box(width, ImVec2(12.0f, 12.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 2.0f));
    detail::panel_text(texts::kCity, kSmallPt, false, kGreyText);
    if (selected == nullptr) {
        detail::panel_text(texts::kNoCityChosen, kCityPt, false, kDarkText, true);
    } else {
        detail::panel_text(network_heading(*selected), kCityPt, true, kDarkText, true);
        if (std::string subtitle = network_subtitle(*selected); !subtitle.empty()) {
            detail::panel_text(subtitle, kBodyPt, false, kGreyText, true);
        }
    }
    space(4.0f);
    // With timetable positions, an absent last_delays stays absent, so that "never received" is
    // not mistaken for "received 0 seconds ago". The live row gets a plain number, which is 0
    // before the first update.
    StatusRow row =
        timetable_positions
            ? schedule_status_row(catalog_status, live_status, delay_status, vehicles.size(),
                                  last_delays
                                      ? std::optional<std::uint64_t>(whole_secs_since(last_delays, now_mono))
                                      : std::nullopt)
            : live_status_row(catalog_status, live_status, vehicles.size(),
                              whole_secs_since(last_update, now_mono));
    status_line(row.text, row.color);
    detail::hover_tooltip(row.tooltip);
    // Points into static_data and is used within this call only; null while there is no static
    // data.
    const gtfs::ArchiveNotice* notice = static_data ? &static_data->notice : nullptr;
    std::optional<std::string> note = static_note(static_status, notice, download_progress);
    debug_show("horaires", note.value_or(""));
    if (note) {
        detail::panel_text(*note, kSmallPt, false, kGreyText, true);
        // A failed load explains itself first. The notice is read only when the load has not
        // failed and a notice exists, so the null test has to stay in this condition.
        detail::hover_tooltip(static_status.is_failed() || notice == nullptr ? failure_tooltip(static_status)
                                                                             : error_detail(notice->reason));
    }
    space(6.0f);
    bool toggle = false;
    // Takes off the card's padding of 12 on each side: a panel 300 wide leaves 276 for the button.
    float inner = width - 24.0f;
    if (show_picker) {
        toggle = rounded_button(texts::kCloseCityList, ImVec2(inner, 32.0f), 16.0f, kWhite, kAccent, &kBorder,
                                false);
    } else {
        toggle =
            rounded_button(texts::kChooseCity, ImVec2(inner, 32.0f), 16.0f, kAccent, kWhite, nullptr, true);
    }
    ImGui::PopStyleVar();
    detail::end_box(card, kCardFill, &kBorder, 12.0f);
    // The click is applied only once the card is closed, and before picker is worked out below, so
    // the lower half of the panel already follows it in this frame.
    if (toggle) {
        toggle_picker(show_picker, search);
        picker_autofocus = true;
    }
    space(10.0f);

    // The picker also opens by itself while no network is loaded, provided there is at least one
    // live or timetable network to offer.
    bool picker = show_picker || (!network && (!networks.empty() || !timetables.empty()));
    debug_show("liste des villes", picker ? texts::kChooseCity : "");
    if (picker) {
        city_picker(now_mono);
    } else {
        // Both the chips and the list count the same entries, kept from frame to frame.
        const std::vector<LineEntry>& entries = line_entries();
        display_controls(entries, now_mono);
        space(10.0f);
        lines_list(entries);
    }
}

void App::city_picker(MonoTime now_mono) {
    detail::panel_text(texts::kChooseCity, kPickerTitlePt, true, kDarkText);
    detail::panel_text(network_count_text(networks.size()), kSmallPt, false, kGreyText, true);
    space(4.0f);
    // SetKeyboardFocusHere() acts on the next widget, so this block must stay right before the
    // search field. A focus request is cleared as it is served and acts once. The automatic focus
    // is tried again in each frame while the search is empty, but not when another item is active
    // or a screenshot is under way.
    if (focus_request == FocusField::City) {
        focus_request = FocusField::None;
        ImGui::SetKeyboardFocusHere();
    } else if (picker_autofocus && !screenshot && search.empty() && !ImGui::IsAnyItemActive()) {
        ImGui::SetKeyboardFocusHere();
    }
    bool enter = detail::text_field("##search", texts::kCityHint, search, ImVec2(10.0f, 8.0f));
    space(6.0f);
    // The spinner is for an empty list only: when networks are already known, they stay on screen
    // without it during a reload.
    if (catalog_status.is_loading() && networks.empty()) {
        spinner(7.0f);
        ImGui::SameLine();
        detail::panel_text(texts::kLoading, kBodyPt, false, kGreyText);
        // Without input the frame loop may wait, so the spinner asks for its own next frame, at
        // most 0.05 s away, or about 20 frames a second.
        ctx.request_repaint_after(0.05);
    }
    // The error does not end the method: networks that are already known are still listed under
    // it.
    if (catalog_status.is_failed()) {
        Err err = catalog_status.err();
        detail::panel_text(core::fill(texts::kListUnavailable, french_reason(err)), kBodyPt, false, kErrorRed,
                           true);
        detail::hover_tooltip(error_detail(err));
    }

    // Filtered after the text field has run, so the rows and the Enter key follow what was typed
    // in this very frame.
    std::vector<PickerEntry> entries = picker_entries(networks, search);
    std::vector<PickerEntry> timetable_entries = picker_entries(timetables, search);
    // Choices are entry positions: the live networks, then the timetable networks after them.
    std::optional<std::size_t> chosen;
    // Enter prefers the live networks and turns to the timetables only when those offer no choice.
    // With 40 live networks, timetable entry 3 becomes position 43.
    if (enter) {
        if (auto first = picker_enter_choice(entries)) {
            chosen = *first;
        } else if (auto first_timetable = picker_enter_choice(timetable_entries)) {
            chosen = networks.size() + *first_timetable;
        }
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, im_color(kWhite, 0));
    // A size of zero fills what is left of the panel, so the rows scroll while the title and the
    // search field stay put.
    ImGui::BeginChild("results", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoNavInputs);
    float row_width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
    auto rows = [&](const std::vector<catalog::Network>& list, const std::vector<PickerEntry>& listed,
                    bool timetable) {
        // Both lists number their rows from 0, so each needs its own identity scope; otherwise row
        // 3 of one would clash with row 3 of the other.
        ImGui::PushID(timetable ? "timetables" : "live");
        const std::size_t first_position = timetable ? networks.size() : 0;
        for (const PickerEntry& e : listed) {
            const catalog::Network& n = list[e.index];
            if (!e.heading.empty()) {
                space(4.0f);
                detail::panel_text(e.heading, kBodyPt, true, kAccent);
            }
            // Identifiers may be missing from the listing or shared by several entries: rows are told apart
            // by their catalog position.
            const std::size_t position = first_position + e.index;
            ImGui::PushID(static_cast<int>(e.index));
            bool is_selected = network_index == position;
            detail::Box box = detail::begin_box(row_width, ImVec2(10.0f, 6.0f));
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 1.0f));
            detail::panel_text(network_heading(n), kBodyPt, true, kDarkText, true);
            if (std::string subtitle = network_subtitle(n); !subtitle.empty()) {
                detail::panel_text(subtitle, kBodyPt, false, kGreyText, true);
            }
            if (timetable) {
                detail::panel_text(timetable_kind_text(n), kSmallPt, false, kGreyText, true);
            }
            ImGui::PopStyleVar();
            // A click is only noted here. Selecting at once would change the App's state while the
            // rows are still being drawn from its lists.
            if (detail::end_box(box, is_selected ? kLightAccent : kWhite, nullptr, 8.0f, "row")) {
                chosen = position;
            }
            ImGui::PopID();
        }
        ImGui::PopID();
    };
    rows(networks, entries, false);
    if (!timetable_entries.empty()) {
        space(10.0f);
        detail::panel_text(texts::kTimetablesHeading, kPickerTitlePt, true, kDarkText);
        rows(timetables, timetable_entries, true);
    }
    // The message needs both lists to come up empty, as a match among the timetables alone is
    // still a match.
    if (picker_shows_no_match(networks, search, entries) && timetable_entries.empty()) {
        space(6.0f);
        detail::panel_text(texts::kNoCityFound, kBodyPt, false, kGreyText, true);
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // Runs after the child window is closed and the styles are popped. Clearing the search makes
    // the picker start from the full list the next time it opens.
    if (chosen) {
        select_network(*chosen, now_mono);
        show_picker = false;
        search.clear();
    }
}

void App::display_controls(const std::vector<LineEntry>& entries, MonoTime now_mono) {
    ModeCounts counts = mode_counts(entries);
    detail::panel_text(texts::kShow, kBodyPt, true, kDarkText);
    bool first = true;
    for (const Chip& c : mode_chips(counts)) {
        // A reference to the App's own flag, so the click below flips the filter itself; a filter
        // that is neither tram nor bus falls to show_other.
        bool& flag = c.filter == ModeFilter::Tram  ? show_tram
                     : c.filter == ModeFilter::Bus ? show_bus
                                                   : show_other;
        // Called before each chip but the first, never after one, so the last chip does not pull
        // the next item onto its line.
        if (!first) {
            ImGui::SameLine(0.0f, 8.0f);
        }
        first = false;
        if (chip(c, flag)) {
            flag = !flag;
        }
    }
    space(6.0f);

    // Lowers the label by the frame padding so that it lines up with the text inside the buttons
    // beside it.
    ImGui::AlignTextToFramePadding();
    detail::panel_text(texts::kRefreshEvery, kBodyPt, false, kDarkText);
    for (std::uint64_t secs : kRefreshChoices) {
        ImGui::SameLine(0.0f, 6.0f);
        std::string label = core::fill(texts::kRefreshPeriod, std::to_string(secs));
        bool current = secs == refresh_secs;
        ImGui::PushID(static_cast<int>(secs));
        bool clicked = current ? rounded_button(label.c_str(), ImVec2(0.0f, 0.0f), 12.0f, kAccent, kWhite,
                                                &kAccent, false)
                               : rounded_button(label.c_str(), ImVec2(0.0f, 0.0f), 12.0f, kWhite, kDarkText,
                                                &kBorder, false);
        ImGui::PopID();
        if (clicked) {
            // The period and the time of the next poll are worked out together and must be stored
            // together, or the new period would run with a poll time planned for the old one. The
            // clicked button keeps its old colours until the next frame, because current was read
            // before the click.
            RefreshPlan plan = choose_refresh({refresh_secs, next_poll}, secs, now_mono);
            refresh_secs = plan.secs;
            next_poll = plan.next_poll;
        }
    }
}

}  // namespace korvane::app

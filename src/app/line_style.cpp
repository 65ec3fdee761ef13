// Line styles, line order and the shared badge, note and card-row drawing.
#include "app/line_style.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include <imgui.h>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/texts.hpp"

namespace korvane::app {

namespace {

constexpr std::array<const char*, 7> kKindNames = {texts::kKindTram, texts::kKindMetro, texts::kKindRail,
                                                   texts::kKindBus,  texts::kKindFerry, texts::kKindCable,
                                                   texts::kKindOther};
constexpr std::array<Rgb, 7> kKindColors = {Rgb{142, 36, 170}, Rgb{217, 48, 37}, Rgb{48, 63, 159},
                                            Rgb{26, 115, 232}, Rgb{95, 99, 104}, Rgb{95, 99, 104},
                                            Rgb{95, 99, 104}};
constexpr std::array<int, 7> kKindRanks = {0, 1, 2, 3, 4, 4, 4};

std::size_t kind_index(RouteKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? i : kKindNames.size() - 1;
}

constexpr float kBadgeHeightPt = 22.0f;
constexpr float kBadgeTextPt = 13.0f;
constexpr float kNoteTextPt = 14.0f;
constexpr float kNoteWrapPt = 360.0f;

ImVec2 text_size(float size_pt, std::string_view text, float wrap = -1.0f) {
    ImFont* f = font(size_pt);
    if (f == nullptr) {
        f = ImGui::GetFont();
    }
    return f->CalcTextSizeA(size_pt, FLT_MAX, wrap, text.data(), text.data() + text.size());
}

}  // namespace

const char* kind_name(RouteKind kind) {
    return kKindNames[kind_index(kind)];
}
Rgb kind_color(RouteKind kind) {
    return kKindColors[kind_index(kind)];
}
int kind_rank(RouteKind kind) {
    return kKindRanks[kind_index(kind)];
}

Rgb text_color_for(Rgb background) {
    float brightness = 0.299f * static_cast<float>(background.r) + 0.587f * static_cast<float>(background.g) +
                       0.114f * static_cast<float>(background.b);
    return brightness > kTextBrightnessLimit ? kDarkText : kWhite;
}

LineStyle style_for_report(const gtfs::StaticData* data, const gtfsrt::VehicleReport& report) {
    if (data != nullptr) {
        if (const gtfs::Route* route = data->route(report.route_id, report.trip_id)) {
            LineStyle s;
            s.color = (route->color && *route->color != kWhite) ? *route->color : kind_color(route->kind);
            s.text_color = (route->text_color && *route->text_color != s.color) ? *route->text_color
                                                                                : text_color_for(s.color);
            s.id = route->id;
            s.label = route->short_name.empty() ? route->id : route->short_name;
            s.long_name = route->long_name;
            s.kind = route->kind;
            return s;
        }
    }
    LineStyle s;
    s.id = report.route_id.empty() ? std::string("?") : report.route_id;
    auto colon = s.id.rfind(':');
    s.label = colon == std::string::npos ? s.id : s.id.substr(colon + 1);
    s.long_name = texts::kUnknownLine;
    s.color = kFallbackColor;
    s.text_color = kWhite;
    s.kind = RouteKind::Bus;
    return s;
}

std::pair<std::optional<std::uint64_t>, std::string> natural_key(std::string_view label) {
    std::size_t digits = 0;
    while (digits < label.size() && label[digits] >= '0' && label[digits] <= '9') {
        ++digits;
    }
    std::optional<std::uint64_t> number;
    if (digits > 0) {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(label.data(), label.data() + digits, value);
        if (ec == std::errc() && end == label.data() + digits) {
            number = value;
        }
    }
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return {number, std::move(lower)};
}

bool line_before(const LineStyle& a, const LineStyle& b) {
    int ra = kind_rank(a.kind);
    int rb = kind_rank(b.kind);
    if (ra != rb) {
        return ra < rb;
    }
    auto ka = natural_key(a.label);
    auto kb = natural_key(b.label);
    if (ka.first != kb.first) {
        // std::optional orders "no number" before any number, and numbers by value.
        return ka.first < kb.first;
    }
    return ka.second < kb.second;
}

float badge_width(float text_width_pt) {
    return std::clamp(text_width_pt + 12.0f, 28.0f, 90.0f);
}

std::uint32_t im_color(Rgb c, std::uint8_t alpha) {
    return IM_COL32(c.r, c.g, c.b, alpha);
}

void line_badge(const LineStyle& style) {
    ImVec2 text = text_size(kBadgeTextPt, style.label);
    float width = badge_width(text.x);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + width, min.y + kBadgeHeightPt);
    ImGui::Dummy(ImVec2(width, kBadgeHeightPt));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float radius = style.kind == RouteKind::Tram ? 4.0f : 11.0f;
    dl->AddRectFilled(min, max, im_color(style.color), radius);
    ImFont* f = font(kBadgeTextPt);
    ImVec2 pos(min.x + (width - text.x) * 0.5f, min.y + (kBadgeHeightPt - text.y) * 0.5f);
    dl->AddText(f != nullptr ? f : ImGui::GetFont(), kBadgeTextPt, pos, im_color(style.text_color),
                style.label.data(), style.label.data() + style.label.size());
}

void centered_note(ImDrawList* painter, float min_x, float min_y, float max_x, float max_y,
                   std::string_view text, std::string_view tooltip) {
    ImVec2 size = text_size(kNoteTextPt, text, kNoteWrapPt);
    float w = size.x + 28.0f;
    float h = size.y + 18.0f;
    float cx = (min_x + max_x) * 0.5f;
    float cy = (min_y + max_y) * 0.5f;
    ImVec2 bmin(cx - w * 0.5f, cy - h * 0.5f);
    ImVec2 bmax(cx + w * 0.5f, cy + h * 0.5f);
    painter->AddRectFilled(bmin, bmax, im_color(kWhite), 10.0f);
    painter->AddRect(bmin, bmax, im_color(kBorder), 10.0f, 0, 1.0f);
    ImFont* f = font(kNoteTextPt);
    painter->AddText(f != nullptr ? f : ImGui::GetFont(), kNoteTextPt, ImVec2(bmin.x + 14.0f, bmin.y + 9.0f),
                     im_color(kDarkText), text.data(), text.data() + text.size(), kNoteWrapPt);
    if (!tooltip.empty() && ImGui::IsMouseHoveringRect(bmin, bmax)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420.0f);
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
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

LineStyle App::style_for(const motion::Vehicle& vehicle) const {
    return style_for_report(static_data.get(), vehicle.report);
}

std::optional<std::string> App::headsign(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    auto it = static_data->trips.find(report.trip_id);
    if (it == static_data->trips.end() || it->second.headsign.empty()) {
        return std::nullopt;
    }
    return it->second.headsign;
}

std::optional<std::string> App::shape_id(const gtfsrt::VehicleReport& report) const {
    if (!static_data) {
        return std::nullopt;
    }
    auto it = static_data->trips.find(report.trip_id);
    if (it == static_data->trips.end() || it->second.shape_id.empty()) {
        return std::nullopt;
    }
    if (!paths || paths->find(it->second.shape_id) == paths->end()) {
        return std::nullopt;
    }
    return it->second.shape_id;
}

}  // namespace korvane::app

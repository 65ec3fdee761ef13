// Line styles, the readable text colour of a badge and the order of lines.
#include "app/line_style.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "app/texts.hpp"

namespace korvane::app {

namespace {

// Decides how a line looks and where it sorts, without drawing anything. style_for_report takes
// colours and label from the route, or builds a fallback from the report's id, and passes the text
// colour through the contrast check last. The three tables here share one index and must keep the
// order of RouteKind's values. line_before compares kinds first, then the keys natural_key builds
// from the labels, while badge_label and badge_width fit a label to its badge.
constexpr std::array<const char*, 7> kKindNames = {texts::kKindTram, texts::kKindMetro, texts::kKindRail,
                                                   texts::kKindBus,  texts::kKindFerry, texts::kKindCable,
                                                   texts::kKindOther};
constexpr std::array<Rgb, 7> kKindColors = {Rgb{142, 36, 170}, Rgb{217, 48, 37}, Rgb{48, 63, 159},
                                            Rgb{26, 115, 232}, Rgb{95, 99, 104}, Rgb{95, 99, 104},
                                            Rgb{95, 99, 104}};
constexpr std::array<int, 7> kKindRanks = {0, 1, 2, 3, 4, 4, 4};

// A value past the tables maps to their last entry, so an unexpected kind cannot read out of
// bounds.
std::size_t kind_index(RouteKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? i : kKindNames.size() - 1;
}

// Relative luminance of an sRGB colour (WCAG 2): the linear channels weighted 0.2126, 0.7152, 0.0722.
double luminance(Rgb c) {
    auto linear = [](std::uint8_t v) {
        double s = static_cast<double>(v) / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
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
    // Bus blue (26, 115, 232) has a brightness of about 101.7 and gets white; exactly 160 gets
    // white too.
    return brightness > kTextBrightnessLimit ? kDarkText : kWhite;
}

double contrast_ratio(Rgb a, Rgb b) {
    double la = luminance(a);
    double lb = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb readable_text_color(Rgb background, Rgb text) {
    if (contrast_ratio(background, text) >= kMinTextContrast) {
        return text;
    }
    return contrast_ratio(background, kDarkText) >= contrast_ratio(background, kWhite) ? kDarkText : kWhite;
}

LineStyle style_for_report(const gtfs::StaticData* data, const gtfsrt::VehicleReport& report) {
    if (data != nullptr) {
        if (const gtfs::Route* route = data->route(report.route_id, report.trip_id)) {
            LineStyle s;
            // White counts as no colour, and the kind's colour stands in for it.
            s.color = (route->color && *route->color != kWhite) ? *route->color : kind_color(route->kind);
            // A text colour equal to the fill is dropped, so the fill must be settled first.
            s.text_color = (route->text_color && *route->text_color != s.color) ? *route->text_color
                                                                                : text_color_for(s.color);
            s.text_color = readable_text_color(s.color, s.text_color);
            s.id = route->id;
            // A route without a short name shows its id, yet label_from_id stays false, so a cut
            // keeps the start.
            s.label = route->short_name.empty() ? route->id : route->short_name;
            s.long_name = route->long_name;
            s.kind = route->kind;
            return s;
        }
    }
    LineStyle s;
    s.id = report.route_id.empty() ? std::string("?") : report.route_id;
    auto colon = s.id.rfind(':');
    // Keeps what follows the last colon: "a:b:814882" gives "814882".
    s.label = colon == std::string::npos ? s.id : s.id.substr(colon + 1);
    s.long_name = texts::kUnknownLine;
    s.color = kFallbackColor;
    s.text_color = readable_text_color(kFallbackColor, kWhite);
    s.kind = RouteKind::Bus;
    s.label_from_id = true;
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
        // A run too large for 64 bits fails here and leaves number empty, so the label sorts with
        // the unnumbered ones.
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
    // With equal numbers the text decides: "10" comes before "10a". "A1" and "a1" have equal keys,
    // so neither comes before the other.
    return ka.second < kb.second;
}

float badge_width(float text_width_pt) {
    // Text 10 points wide gives 22, raised to 28; text of 78 gives exactly the upper limit of 90.
    return std::clamp(text_width_pt + 12.0f, 28.0f, 90.0f);
}

std::string badge_label(const LineStyle& style, float max_text_pt, const TextWidth& width) {
    return fit_text(style.label, max_text_pt, style.label_from_id ? TextKeep::End : TextKeep::Start, width);
}

}  // namespace korvane::app

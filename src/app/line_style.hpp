// Line styles: what every view shows of a vehicle's line (badge text, colours, name, mode), the rule
// that keeps badge text readable on its fill, and the order of lines. No drawing here: the badge painter
// is in line_badge.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/text_fit.hpp"
#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"

namespace korvane::app {

using gtfs::Rgb;
using gtfs::RouteKind;

inline constexpr Rgb kDarkText{32, 33, 36};
inline constexpr Rgb kGreyText{95, 99, 104};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBorder{218, 220, 224};
inline constexpr Rgb kAccent{26, 115, 232};
inline constexpr Rgb kFallbackColor{70, 111, 180};
inline constexpr float kTextBrightnessLimit = 160.0f;

// What is shown of one line. Built on demand, never cached.
struct LineStyle {
    std::string id;         // route_id of the route found, else the report's route_id or "?"
    std::string label;      // badge text, whole; shortened only where a badge is drawn
    std::string long_name;  // full name, "Ligne inconnue" without a route
    Rgb color;              // badge and marker fill
    Rgb text_color;         // badge text
    RouteKind kind = RouteKind::Bus;
    // The label was taken from a report's route id (no route found): a shortened label keeps its end,
    // where such ids differ, rather than its start.
    bool label_from_id = false;
    friend bool operator==(const LineStyle&, const LineStyle&) = default;
};

// Per-kind tables, indexed by the numeric value of the kind.
const char* kind_name(RouteKind kind);
Rgb kind_color(RouteKind kind);
int kind_rank(RouteKind kind);

// Dark text above brightness 160 (0.299 r + 0.587 g + 0.114 b in single precision), white otherwise.
// The pair may still be hard to read: readable_text_color has the last word.
Rgb text_color_for(Rgb background);

// Least contrast ratio between badge text and its fill.
inline constexpr double kMinTextContrast = 3.0;

// WCAG 2 contrast ratio of two opaque sRGB colours: (L1 + 0.05) / (L2 + 0.05) with L the relative
// luminance of the lighter and the darker colour; from 1 (equal) to 21 (black on white). Symmetric.
double contrast_ratio(Rgb a, Rgb b);

// The text colour to draw on background: text itself when their contrast ratio is at least 3, else
// dark text (32, 33, 36) or white, whichever contrasts more with background. Every badge, marker and
// chip that writes on a line colour goes through this.
Rgb readable_text_color(Rgb background, Rgb text);

// The style of a report's line: from its route in data when there is one (data may be null), else the
// fallback built from the report's route_id. The text colour is always readable on the fill.
LineStyle style_for_report(const gtfs::StaticData* data, const gtfsrt::VehicleReport& report);

// (number of the longest leading run of decimal digits when it fits 64 bits, lower-cased label).
std::pair<std::optional<std::uint64_t>, std::string> natural_key(std::string_view label);

// The line order: kind rank, then labels without number before numbered ones, numbers by value, then
// lower-cased labels byte by byte. A strict weak order, for std::stable_sort.
bool line_before(const LineStyle& a, const LineStyle& b);

// Width in points of a badge whose text is text_width_pt wide: text + 12, clamped to 28..90.
float badge_width(float text_width_pt);

// Widest text a panel badge holds: 90 points less its margins.
inline constexpr float kBadgeMaxTextPt = 78.0f;
// Text size of a panel badge.
inline constexpr float kBadgeTextPt = 13.0f;

// The label as a badge shows it within max_text_pt points measured by width: whole when it fits, else cut
// with "…", keeping the end of a label taken from a route id ("…814882") and the start of the others.
std::string badge_label(const LineStyle& style, float max_text_pt, const TextWidth& width);

}  // namespace korvane::app

// Line styles: what every view shows of a vehicle's line (badge text, colours, name, mode), the order
// of lines, and the small drawing pieces shared by the panels and the map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gtfs/static_data.hpp"
#include "gtfsrt/vehicle_report.hpp"

struct ImDrawList;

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
    std::string label;      // badge text
    std::string long_name;  // full name, "Ligne inconnue" without a route
    Rgb color;              // badge and marker fill
    Rgb text_color;         // badge text
    RouteKind kind = RouteKind::Bus;
    friend bool operator==(const LineStyle&, const LineStyle&) = default;
};

// Per-kind tables, indexed by the numeric value of the kind.
const char* kind_name(RouteKind kind);
Rgb kind_color(RouteKind kind);
int kind_rank(RouteKind kind);

// Dark text above brightness 160 (0.299 r + 0.587 g + 0.114 b in single precision), white otherwise.
Rgb text_color_for(Rgb background);

// The style of a report's line: from its route in data when there is one (data may be null), else the
// fallback built from the report's route_id.
LineStyle style_for_report(const gtfs::StaticData* data, const gtfsrt::VehicleReport& report);

// (number of the longest leading run of decimal digits when it fits 64 bits, lower-cased label).
std::pair<std::optional<std::uint64_t>, std::string> natural_key(std::string_view label);

// The line order: kind rank, then labels without number before numbered ones, numbers by value, then
// lower-cased labels byte by byte. A strict weak order, for std::stable_sort.
bool line_before(const LineStyle& a, const LineStyle& b);

// Width in points of a badge whose text is text_width_pt wide: text + 12, clamped to 28..90.
float badge_width(float text_width_pt);

// Draws one line badge in the flow of the current ImGui layout (22 points high).
void line_badge(const LineStyle& style);

// Draws a boxed note centred in the rectangle (min_x, min_y)-(max_x, max_y), text wrapped at 360 points;
// while the pointer is over the box, tooltip (when not empty) shows beside it.
void centered_note(ImDrawList* painter, float min_x, float min_y, float max_x, float max_y,
                   std::string_view text, std::string_view tooltip = {});

// One row of the vehicle card: grey label, then dark value, body size.
void info_row(std::string_view label, std::string_view value);

// Packs an opaque colour for ImGui (alpha in 0..255).
std::uint32_t im_color(Rgb c, std::uint8_t alpha = 255);

}  // namespace korvane::app

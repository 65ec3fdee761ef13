// Map camera rules; everything here is pure so that the map's feel is tested without a window.
#include "app/camera.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane::app {

// Turns map positions into screen points and back, and computes the view that results from a drag,
// zoom, pan or fit. The conversions share this scale, in points per world unit, which doubles with
// each zoom level. Camera changes take a View and return a new one, so the caller decides when to
// store it; MapPress::track alone updates its own object. Dragging, panning and zooming about a
// point can leave the centre outside the 0 to 1 world square, and normalise brings it back.
double map_scale(double zoom) {
    return kTileSizePt * std::exp2(zoom);
}

ScreenPoint world_to_screen(geo::World p, const View& view, const ScreenRect& area) {
    return ScreenMapping(view, area)(p);
}

geo::World screen_to_world(ScreenPoint p, const View& view, const ScreenRect& area) {
    double scale = map_scale(view.zoom);
    ScreenPoint c = area.center();
    return {view.center.x + static_cast<double>(p.x - c.x) / scale,
            view.center.y + static_cast<double>(p.y - c.y) / scale};
}

// Returns true only on the call where the drag begins. Distance is measured from the press point,
// so slow movement adds up, and dragging is not cleared here.
bool MapPress::track(ScreenPoint pointer) {
    if (dragging) {
        return false;
    }
    float dx = pointer.x - at.x;
    float dy = pointer.y - at.y;
    dragging = dx * dx + dy * dy >= kClickSlopPt * kClickSlopPt;
    return dragging;
}

// Solves screen_to_world for the centre, so the grabbed point lands under the pointer. Working
// from that fixed point, not from successive moves, keeps rounding errors from building up.
View drag_view(const View& view, geo::World grabbed, ScreenPoint pointer, const ScreenRect& area) {
    double scale = map_scale(view.zoom);
    ScreenPoint c = area.center();
    View out = view;
    out.center = {grabbed.x - static_cast<double>(pointer.x - c.x) / scale,
                  grabbed.y - static_cast<double>(pointer.y - c.y) / scale};
    return out;
}

// The offsets are in points from the area's centre, and the world point there stays put. If off_x
// / s0 is 0.1 and dz is 1, the scale doubles and the centre moves by 0.1 - 0.05 = 0.05.
View zoom_about(const View& view, double off_x, double off_y, double dz) {
    double z1 = std::clamp(view.zoom + dz, kMinZoom, kMaxZoom);
    if (z1 == view.zoom) {
        return view;
    }
    double s0 = map_scale(view.zoom);
    double s1 = map_scale(z1);
    View out;
    out.zoom = z1;
    out.center = {view.center.x + off_x / s0 - off_x / s1, view.center.y + off_y / s0 - off_y / s1};
    return out;
}

// The centre moves against the gesture, so the map content follows it.
View pan(const View& view, double dx_pt, double dy_pt) {
    double s = map_scale(view.zoom);
    View out = view;
    out.center.x -= dx_pt / s;
    out.center.y -= dy_pt / s;
    return out;
}

// The inputs add up in zoom levels: a factor of 2 gives +1, a factor of 0.5 gives -1.
double input_zoom_delta(double scroll_y_pt, double zoom_factor, bool double_click) {
    double dz = scroll_y_pt / kScrollPtPerLevel;
    if (zoom_factor != 1.0) {
        dz += std::log2(zoom_factor);
    }
    if (double_click) {
        dz += 1.0;
    }
    return dz;
}

// x wraps around the globe while y stops at the edges: x = -0.25 becomes 0.75, and 1.25 becomes
// 0.25.
View normalise(const View& view) {
    View out = view;
    out.center.y = std::clamp(view.center.y, 0.0, 1.0);
    double x = std::fmod(view.center.x, 1.0);
    if (x < 0.0) {
        x += 1.0;
    }
    // A tiny negative remainder rounds up to exactly 1.0 when shifted; that is the same meridian as 0.
    if (x >= 1.0) {
        x = 0.0;
    }
    out.center.x = x;
    return out;
}

std::optional<View> fit_view(std::span<const geo::World> positions, float width, float height) {
    if (positions.empty()) {
        return std::nullopt;
    }
    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(positions.size());
    ys.reserve(positions.size());
    for (const geo::World& p : positions) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    // A plain < is not a valid ordering for std::sort once a NaN is present; strong_order ranks
    // every double.
    auto total_less = [](double a, double b) { return std::strong_order(a, b) < 0; };
    std::sort(xs.begin(), xs.end(), total_less);
    std::sort(ys.begin(), ys.end(), total_less);
    std::size_t n = positions.size();
    // Trims outliers on each axis separately: with 100 positions k is 2, so indices 2 and 97 are
    // the bounds. Below 50 positions nothing is trimmed.
    std::size_t k = n / 50;
    double x0 = xs[k], x1 = xs[n - 1 - k];
    double y0 = ys[k], y1 = ys[n - 1 - k];

    auto level = [](double size_pt, double extent) {
        double available = std::max(size_pt - 80.0, 100.0);
        // The floor avoids dividing by zero when positions coincide. std::max returns its first
        // argument when that is NaN, so a NaN extent reaches the checks below.
        double span = std::max(extent, 0.000001);
        return std::log2(available / (span * kTileSizePt));
    };
    double lx = level(static_cast<double>(width), x1 - x0);
    double ly = level(static_cast<double>(height), y1 - y0);
    double z;
    if (std::isnan(lx)) {
        z = ly;
    } else if (std::isnan(ly)) {
        z = lx;
    } else {
        // The smaller level is the one at which both extents fit.
        z = std::min(lx, ly);
    }
    View out;
    out.center = {(x0 + x1) / 2.0, (y0 + y1) / 2.0};
    // Both levels can only be NaN with NaN positions; keep the zoom finite whatever comes in.
    out.zoom = std::isnan(z) ? kMinZoom : std::clamp(z, kMinZoom, kMaxFitZoom);
    return out;
}

std::optional<double> parse_start_zoom(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const char* first = value;
    const char* last = value + std::strlen(value);
    // from_chars refuses a leading plus sign, which an ordinary decimal number may carry.
    if (first != last && *first == '+') {
        ++first;
        // Without this check "+-5" would pass, since from_chars accepts the minus sign.
        if (first != last && (*first == '+' || *first == '-')) {
            return std::nullopt;
        }
    }
    if (first == last) {
        return std::nullopt;
    }
    double z = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, z, std::chars_format::general);
    // Rejects trailing text such as "12px", and also input with no number, where ptr stays at
    // first.
    if (ptr != last) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // The syntax is valid but the magnitude is not representable: strtod gives the infinity or the
        // zero that the number stands for.
        z = std::strtod(first, nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // from_chars accepts "nan", which std::clamp would let through.
    if (std::isnan(z)) {
        return std::nullopt;
    }
    return std::clamp(z, kMinZoom, kMaxZoom);
}

std::optional<std::size_t> nearest_index(std::span<const geo::World> candidates, geo::World target) {
    std::optional<std::size_t> best;
    double best_d2 = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double dx = candidates[i].x - target.x;
        double dy = candidates[i].y - target.y;
        double d2 = dx * dx + dy * dy;
        // The strict comparison keeps the earliest candidate on a tie.
        if (!best || d2 < best_d2) {
            best = i;
            best_d2 = d2;
        }
    }
    return best;
}

}  // namespace korvane::app

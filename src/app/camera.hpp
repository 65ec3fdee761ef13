// Map camera: world-to-screen mapping, pointer-driven zoom and pan, and framing of the vehicles.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "geo/world.hpp"

namespace korvane::app {

constexpr double kTileSizePt = 256.0;
constexpr double kMinZoom = 3.0;
constexpr double kMaxZoom = 19.0;
constexpr double kMaxFitZoom = 16.0;
constexpr double kCentreOnVehicleZoom = 15.0;
constexpr double kScrollPtPerLevel = 240.0;
constexpr geo::World kInitialCenter{0.5066666666666667, 0.35334936730911937};
constexpr double kInitialZoom = 5.6;
// A press on the map stays a click until the pointer has moved this far with the button held.
constexpr float kClickSlopPt = 4.0f;

// A point on screen, in GUI points.
struct ScreenPoint {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(ScreenPoint a, ScreenPoint b) = default;
};

// An axis-aligned screen rectangle in GUI points.
struct ScreenRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
    ScreenPoint center() const { return {(left + right) * 0.5f, (top + bottom) * 0.5f}; }
    bool contains(ScreenPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    friend bool operator==(const ScreenRect& a, const ScreenRect& b) = default;
};

// What the camera shows: the world point at the centre of the map area and the fractional zoom level.
struct View {
    geo::World center = kInitialCenter;
    double zoom = kInitialZoom;
};

// Screen points per world unit at a zoom level: 256 x 2^zoom.
double map_scale(double zoom);

// Maps a world point to the screen for a map area; x is taken on the copy of the world nearest to the
// view centre, y never wraps.
ScreenPoint world_to_screen(geo::World p, const View& view, const ScreenRect& area);

// world_to_screen for one view and area, worked out once for the many points of a frame: the same
// results.
class ScreenMapping {
public:
    ScreenMapping(const View& view, const ScreenRect& area)
        : scale_(map_scale(view.zoom)), center_(view.center), origin_(area.center()) {}

    ScreenPoint operator()(geo::World p) const {
        double dx = p.x - center_.x;
        if (dx > 0.5) {
            dx -= 1.0;
        } else if (dx < -0.5) {
            dx += 1.0;
        }
        const double sx = static_cast<double>(origin_.x) + dx * scale_;
        const double sy = static_cast<double>(origin_.y) + (p.y - center_.y) * scale_;
        return {static_cast<float>(sx), static_cast<float>(sy)};
    }

private:
    double scale_;
    geo::World center_;
    ScreenPoint origin_;
};

// The world point under a screen point (the inverse of world_to_screen, without wrapping x).
geo::World screen_to_world(ScreenPoint p, const View& view, const ScreenRect& area);

// A press of the primary button on the map. It is a click until the pointer has gone kClickSlopPt points
// from where it was pressed; from then on it drags, and the world point grabbed at the press stays under
// the pointer.
struct MapPress {
    ScreenPoint at;      // where the button went down
    geo::World grabbed;  // the world point under `at` then
    bool dragging = false;

    // Follows the pointer while the button is held; returns true in the movement that turns it into a drag.
    bool track(ScreenPoint pointer);
};

// The view that puts the grabbed world point under the pointer, at the view's zoom.
View drag_view(const View& view, geo::World grabbed, ScreenPoint pointer, const ScreenRect& area);

// Zooms by dz (clamped to [3, 19]) keeping the world point at offset off_x, off_y (points from the
// area centre) under the same screen point. At a limit the view does not move.
View zoom_about(const View& view, double off_x, double off_y, double dz);

// Moves the view by a pointer drag of dx, dy points (the world follows the pointer).
View pan(const View& view, double dx_pt, double dy_pt);

// Zoom change of one frame of pointer input: scroll of scroll_y points (positive upwards, 240 a level),
// the toolkit's multiplicative zoom factor, and one level for the second click of a double-click.
double input_zoom_delta(double scroll_y_pt, double zoom_factor, bool double_click);

// Brings y into [0, 1] and x into [0, 1) (Euclidean remainder), so panning wraps around the antimeridian.
View normalise(const View& view);

// The view framing positions in an area of width x height points, ignoring the 2 % most extreme values
// on each side from 50 positions on; zoom in [3, 16]. Nothing when there is no position.
std::optional<View> fit_view(std::span<const geo::World> positions, float width, float height);

// The start zoom given by the value of KVN_START_ZOOM: the whole text must be a decimal number; the result
// is clamped to [3, 19], infinities give the limits. Unset, unparsable or not-a-number values give nothing.
std::optional<double> parse_start_zoom(const char* value);

// Index of the candidate nearest to target (squared distance; the first one wins ties), or nothing.
std::optional<std::size_t> nearest_index(std::span<const geo::World> candidates, geo::World target);

}  // namespace korvane::app

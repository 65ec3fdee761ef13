// The pieces of App::map shared between its files and its benchmark: the label tuples of one frame, the
// vehicle pass that builds them, and the overlays drawn over the map.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/camera.hpp"
#include "app/line_style.hpp"

struct ImDrawList;

namespace korvane::app {

class App;

namespace detail {

// One marker to draw this frame. key points into App::vehicles, style into App::styles; both live for the
// frame only.
struct LabelTuple {
    std::uint8_t order = 0;
    std::string_view key;
    ScreenPoint position;
    const LineStyle* style = nullptr;
    std::optional<float> bearing;
    bool faded = false;
};

// The markers of one frame, in vehicle order, whether anything that passed the filters moves, and how
// fast the markers on screen move.
struct VehiclePass {
    std::vector<LabelTuple> labels;
    bool animating = false;
    // The most points a second any moving marker of labels goes, measured over the next
    // kMotionProbeSecs; measuring stops once it reaches kMotionFullRatePtPerSec.
    double fastest_pt_per_sec = 0.0;
};

// Runs the vehicle pass at wall-clock now for the camera view and map area: filters, motion, the
// on-screen jump check of capture mode, and one label tuple per marker within 30 points of the area.
VehiclePass vehicle_pass(App& app, double now, const View& view, const ScreenRect& area);

// Sorts label tuples by order, keeping the vehicle pass order among equals.
void sort_labels(std::vector<LabelTuple>& labels);

// Draws the markers in order and returns the index of the label under the pointer, when the map is
// hovered (pointer given).
std::optional<std::size_t> draw_markers(ImDrawList& dl, const std::vector<LabelTuple>& labels, double zoom,
                                        const std::optional<std::string>& selected,
                                        std::optional<ScreenPoint> pointer, bool hollow = false);

// Zoom buttons, live banner, legend, attribution, tile note, centred notes, the vehicle card and the
// shortcuts' help, over the map area; changes the camera and the selection on the user's request. Drawn
// before the map takes its input, so the rectangles they cover (App::overlay_rects), where the pointer
// belongs to an overlay, hold for this very frame (a card that opens included).
void draw_overlays(App& app, ImDrawList& dl, const ScreenRect& area, double now);

// The screen rectangles of the "+", "−" and "Tout" buttons.
std::vector<ScreenRect> zoom_button_rects(const ScreenRect& area);

}  // namespace detail
}  // namespace korvane::app

// The shapes of the map's markers as coverage masks: each rounded rectangle a marker is made of (shadow,
// white underlay, body, outline) is drawn once into the font atlas, and every marker then lays it as a
// textured strip of three quads (two end caps and a stretched middle) instead of a tessellated outline.
#pragma once

#include <cstdint>
#include <vector>

#include "app/map_model.hpp"

namespace korvane::app {

// A rounded rectangle of any width, half_h points from its centre to its top and bottom, its corners
// `radius` points round (at most half_h); with a ring, only the band that wide inside its edge.
struct MaskShape {
    float half_h = 0.0f;
    float radius = 0.0f;
    float ring = 0.0f;  // points; 0: filled
    friend bool operator==(const MaskShape&, const MaskShape&) = default;
};

// The layers of one marker form. A marker of that form is drawn as the shadow (badges only), then either
// the white underlay and the body (opaque) or the faded body and the outline ring (faded), each centred
// on the marker, as wide as the marker's body plus what the layer adds on each side (`grow`).
struct MarkerMasks {
    struct Layer {
        MaskShape shape;
        float grow = 0.0f;  // points added to the body's half width
        float dy = 0.0f;    // points the layer lies below the marker's centre
    };
    bool has_shadow = false;
    Layer shadow;
    Layer underlay;
    Layer body;
    Layer faded_body;
    Layer ring;
};

// The layers of markers of size s (marker_size(badge, square, ...)), hollow or not.
MarkerMasks marker_masks(const MarkerSize& s, bool badge, bool hollow);

// Every shape the markers use, once each.
std::vector<MaskShape> all_marker_shapes();

// A mask as drawn at pixel_scale pixels per point: width x height coverage values (row by row), the
// shape's left edge `left_px` pixels in from the image's left side and vertically centred. Its corner
// region ends at column `cap`, whose pixels the middle of any wider rectangle repeats: the image is
// 2 * cap + 1 pixels wide, symmetric.
struct MaskImage {
    int width = 0;
    int height = 0;
    int cap = 0;
    float left_px = 0.0f;
    std::vector<std::uint8_t> alpha;
};
MaskImage draw_mask(const MaskShape& shape, float pixel_scale);

}  // namespace korvane::app
